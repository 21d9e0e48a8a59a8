/*
 * Bit-level helpers shared by the fax row decoders: a reader over the coded
 * strip that never touches bytes past the strip's data (they read as 0), the
 * black-run writer and the reference-row scan.
 */
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace fax {

// A position in coded data, counted in bits from data.
struct CodedBits {
    const uint8_t* data;
    size_t totalBits;  // 8 x bytes of coded data
    size_t pos;        // next bit to read, at most totalBits
};

// Eight bytes as a number, the first byte most significant. WebAssembly
// has no byte swap instruction: there a vector shuffle reverses the bytes.
inline uint64_t Load64(const uint8_t* p) {
#if defined(__wasm_simd128__)
    const v128_t v = wasm_v128_load64_zero(p);
    return uint64_t(wasm_i64x2_extract_lane(wasm_i8x16_shuffle(v, v, 7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15), 0));
#else
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
#endif
}

inline void Store64(uint8_t* p, uint64_t v) {
#if defined(__wasm_simd128__)
    const v128_t x = wasm_i64x2_splat(int64_t(v));
    wasm_v128_store64_lane(p, wasm_i8x16_shuffle(x, x, 7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15), 0);
#else
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
#endif
}

// The 32 bits starting at bit position pos, most significant first; bits at
// or past totalBits read as 0.
inline uint32_t Peek32(const CodedBits& c, size_t pos) {
    const size_t byte = pos >> 3;
    const size_t bytes = c.totalBits >> 3;
    uint64_t v;
    if (byte + 8 <= bytes) {
        v = Load64(c.data + byte);
    } else {
        v = 0;
        for (size_t i = 0; i < 5; ++i) {
            v <<= 8;
            if (byte + i < bytes) v |= c.data[byte + i];
        }
        v <<= 24;
    }
    return uint32_t((v << (pos & 7)) >> 32);
}

// The bits from a position on, held in a register: at least 32 of them
// valid whenever they are looked at, refilled with one 8-byte load while the
// strip has 8 bytes left at the position, bit by bit as Peek32 reads them
// near its end (bits past the data read as 0).
struct BitWindow {
    const CodedBits& c;
    size_t p;
    uint64_t buf = 0;
    uint32_t valid = 0;

    uint32_t peek() {
        if (valid < 32) {
            const size_t byte = p >> 3;
            if (byte + 8 <= c.totalBits >> 3) {
                buf = Load64(c.data + byte) << (p & 7);
                valid = 64 - uint32_t(p & 7);
            } else {
                buf = uint64_t(Peek32(c, p)) << 32;
                valid = 32;
            }
        }
        return uint32_t(buf >> 32);
    }
    void skip(uint32_t n) {  // n <= 32, after a peek
        p += n;
        buf <<= n;
        valid -= n;
    }
};

// Sets count bits to 1 from bit position start (most significant bit first).
inline void SetBlack(uint8_t* row, uint32_t start, uint32_t count) {
    if (count == 0) return;
    uint8_t* q = row + (start >> 3);
    const uint32_t b = start & 7;
    if (b + count <= 64) {
        // One 8-byte read-modify-write; bytes past the run keep their value
        // (the row buffer has spare bytes after the row for this).
        const uint64_t mask = (~uint64_t(0) >> b) & ~(count + b == 64 ? 0 : ~uint64_t(0) >> (b + count));
        Store64(q, Load64(q) | mask);
        return;
    }
    if (b + count <= 8) {
        *q |= uint8_t((0xFFu >> b) & ~(0xFFu >> (b + count)));
        return;
    }
    *q++ |= uint8_t(0xFFu >> b);
    count -= 8 - b;
    std::memset(q, 0xFF, count >> 3);
    q += count >> 3;
    count &= 7;
    if (count) *q |= uint8_t(~(0xFFu >> count));
}

// Paints a row from its changing elements (increasing, below width; the
// pixel before the first counts as white), one 8-byte word at a time, taken
// at multiples of 8 bytes from the row's start: the elements inside a word
// set its toggle bits, and a prefix exclusive-or turns them into the word's
// pixels, the colour at the end of one word carrying into the next. Black
// pixels are or-ed into the row; bits past width, and the up to 7 bytes the
// last word may reach past the row's pixels, keep their value.
inline void PaintSpans(uint8_t* row, const uint16_t* changes, uint32_t count, uint32_t width) {
    const uint32_t words = (width + 63) / 64;
    uint64_t carry = 0;  // all ones when the pixel before the word is black
    uint32_t i = 0;
    for (uint32_t k = 0; k < words; ++k) {
        if (i == count && carry == 0) break;  // white to the end
        const uint32_t end = (k + 1) * 64;
        uint64_t t = 0;
        for (; i < count && changes[i] < end; ++i) t ^= (uint64_t(1) << 63) >> (changes[i] & 63);
        t ^= t >> 1;
        t ^= t >> 2;
        t ^= t >> 4;
        t ^= t >> 8;
        t ^= t >> 16;
        t ^= t >> 32;
        t ^= carry;
        carry = 0 - (t & 1);
        if (end > width) t &= ~uint64_t(0) << (end - width);
        if (t) Store64(row + 8 * size_t(k), Load64(row + 8 * size_t(k)) | t);
    }
}

// First position at or after pos (and below width) whose bit equals black;
// width when there is none.  Reads only the bytes holding pixels below width.
inline uint32_t FindColour(const uint8_t* row, uint32_t pos, uint32_t width, bool black) {
    const uint8_t flip = black ? 0x00 : 0xFF;
    while (pos < width) {
        uint32_t byte = uint8_t(row[pos >> 3] ^ flip) & (0xFFu >> (pos & 7));
        if (byte) {
            const uint32_t x = (pos & ~7u) + uint32_t(__builtin_clz(byte) - 24);
            return x < width ? x : width;
        }
        pos = (pos & ~7u) + 8;
        // Whole bytes of the other colour: 64 pixels, then 8 pixels at a time.
        const uint64_t flip64 = black ? 0 : ~uint64_t(0);
        while (pos + 64 <= width) {
            uint64_t word;
            std::memcpy(&word, row + (pos >> 3), 8);
            if (word != flip64) break;
            pos += 64;
        }
        while (pos + 8 <= width && row[pos >> 3] == flip) pos += 8;
    }
    return width;
}

// True when a failed lookup at position p is only a code cut off by the end
// of the data: the bits left there begin some code of the lookup table.
inline bool CodeCutOff(const CodedBits& c, size_t p, const uint16_t* lookup, uint32_t window,
                       uint32_t lookupBits) {
    if (p + lookupBits <= c.totalBits) return false;
    if (p >= c.totalBits) return true;
    const uint32_t missing = uint32_t(p + lookupBits - c.totalBits);
    const uint32_t first = (window >> missing) << missing;
    for (uint32_t k = 0; k < (1u << missing); ++k)
        if ((lookup[first + k] & 0xFF) != 0xFF) return true;
    return false;
}

// The changing elements of a row: the positions where the colour differs from
// the pixel before (the pixel before pixel 0 counts as white), in order, so
// even entries turn black and odd entries turn white; then three entries of
// width.  Returns their count.  Reads only the bytes holding pixels below width.
inline uint32_t ListChanges(const uint8_t* row, uint32_t width, uint16_t* out) {
    uint32_t n = 0;
    uint64_t carry = 0;  // the pixel before the word
    const uint32_t bytes = (width + 7) / 8;
    for (uint32_t base = 0; base < width; base += 64) {
        const uint32_t first = base >> 3;
        uint64_t w = 0;
        if (first + 8 <= bytes) {
            w = Load64(row + first);
        } else {
            for (uint32_t i = 0; i < 8; ++i) w = (w << 8) | (first + i < bytes ? row[first + i] : 0);
        }
        uint64_t d = w ^ ((w >> 1) | (carry << 63));
        if (width - base < 64) d &= ~uint64_t(0) << (64 - (width - base));  // pixels past width
        carry = w & 1;
        while (d) {
            const uint32_t k = uint32_t(__builtin_clzll(d));
            out[n++] = uint16_t(base + k);
            d &= ~(uint64_t(1) << (63 - k));
        }
    }
    out[n] = out[n + 1] = out[n + 2] = uint16_t(width);
    return n;
}

// True when the row's bytes are all 0 (all white).
inline bool AllWhite(const uint8_t* row, size_t bytes) {
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, row + i, 8);
        any |= w;
    }
    for (; i < bytes; ++i) any |= row[i];
    return any == 0;
}

/*
 * The two-dimensional decoder's memory of the row it decoded last: a copy of
 * that row's bytes and its changing elements, which it gathers while painting
 * the row. The next row's reference row is normally that very row; when its
 * bytes equal the copy, the changing elements are taken from memory instead
 * of being listed again from the bits. The comparison makes the memory a pure
 * short cut: any other reference row (a strip's white first row, a row
 * decoded one-dimensionally, a row after a position was returned to) is
 * listed from its bits as before.
 *
 * Layout, in 16-bit entries: [0] which list holds the remembered row's
 * elements (0: nothing remembered, 1 or 2), [1] the width it was decoded at,
 * then two lists of width + 3 entries, then the row's bytes.
 */
constexpr size_t kRowMemoryHeader = 2;

inline size_t RowMemoryEntries(uint32_t width) {
    return kRowMemoryHeader + 2 * (size_t(width) + 3) + (size_t(width) + 7) / 8 / 2 + 1;
}

struct RowMemory {
    uint16_t* base;  // RowMemoryEntries(width) entries; base[0] = 0 when fresh
    uint32_t width;

    uint16_t* list(uint16_t which) const { return base + kRowMemoryHeader + (which - 1u) * (size_t(width) + 3); }
    uint8_t* rowCopy() const { return reinterpret_cast<uint8_t*>(base + kRowMemoryHeader + 2 * (size_t(width) + 3)); }
    size_t rowBytes() const { return (size_t(width) + 7) / 8; }
    // Where the elements of a row about to be decoded into `row` are
    // gathered (the list not in use, given the recalled one, null when none
    // is), or null when the row is not white: then its painted spans would
    // not be all its black pixels.
    uint16_t* gatherInto(const uint8_t* row, const uint16_t* recalled) const {
        if (!AllWhite(row, rowBytes())) return nullptr;
        return list(recalled == list(1) ? 2 : 1);
    }
    // After the row was decoded: remembers it when its elements were gathered.
    void remember(const uint8_t* row, uint16_t* gathered, uint32_t count) {
        if (gathered == nullptr) {
            base[0] = 0;
            return;
        }
        gathered[count] = gathered[count + 1] = gathered[count + 2] = uint16_t(width);
        std::memcpy(rowCopy(), row, rowBytes());
        base[0] = gathered == list(1) ? 1 : 2;
        base[1] = uint16_t(width);
    }
    // The remembered elements when ref holds the remembered row, else null.
    const uint16_t* recall(const uint8_t* ref) const {
        const uint16_t which = base[0];
        if ((which != 1 && which != 2) || base[1] != uint16_t(width)) return nullptr;
        return std::memcmp(ref, rowCopy(), rowBytes()) == 0 ? list(which) : nullptr;
    }
};

// Gathers a row's changing elements from its black spans, painted left to
// right and never overlapping: a span that starts where the last one ended
// joins it.
struct ChangeRecorder {
    uint16_t* out = nullptr;  // null: not gathering
    uint32_t n = 0;
    void span(uint32_t start, uint32_t end, uint32_t width) {
        if (out == nullptr) return;
        if (n > 0 && out[n - 1] == start) --n;
        else out[n++] = uint16_t(start);
        if (end < width) out[n++] = uint16_t(end);
    }
};

}  // namespace fax

namespace fax {

// Two runs by one look-up: indexed by the next 12 coded bits, for the first
// colour white (kRunPairs[0]) or black ([1]), a terminating code of that
// colour followed by a terminating code of the other, when both lie within
// the 12 bits: the first run in bits 0-5, the second in 6-11, the first
// code's length in 12-15, both codes' length in 16-20; 0 when the bits do
// not start with two such codes (then the codes are taken one at a time).
constexpr uint32_t kRunPairBits = 12;
struct RunPairs {
    uint32_t entry[1u << kRunPairBits];
};
extern const RunPairs kRunPairs[2];

// Make-up sums are held at most this large: any larger run fails the same way.
constexpr uint32_t kRunCap = 0x40000;

// Row decoders on a CodedBits position (see ccitt.h for the statuses).  A row
// whose codes run past the end of the coded data reports 34, keeps what was
// decoded and leaves the position at the end of the data.
// memory (optional): the two-dimensional decoder's row memory, which then
// remembers this row.
int16_t DecodeMhRow(CodedBits& c, const uint16_t* whiteLookup, const uint16_t* blackLookup,
                    uint8_t* row, uint32_t width, uint16_t* memory = nullptr);
// memory: RowMemoryEntries(width) entries of row memory (see RowMemory), the
// first 0 when new; it also holds the reference row's changing elements.
int16_t Decode2dRow(CodedBits& c, const uint16_t* whiteLookup, const uint16_t* blackLookup,
                    uint8_t* row, uint32_t width, const uint8_t* ref, uint16_t* memory,
                    uint16_t* endOfPage);
// Searches for an EOL (eleven 0 bits and a 1) from the position.  0: none
// (position unchanged); 1: at the position; 2: after skipped bits.  On 1 and
// 2 the position is moved past the EOL.
int16_t FindEol(CodedBits& c);

}  // namespace fax
