/*
 * TIFF LZW decoding. The first pass (LzwExpandCodes) unpacks the 9- to
 * 12-bit codes, most significant bit first, following the encoder's width
 * changes (one code early, as TIFF LZW does); the second pass
 * (LzwDecodeChunk) rebuilds the strings through the string table. Each
 * entry names where its string (less the last byte) already stands in the
 * strip's output, so a string is one forward copy of earlier output; copies
 * go 16 bytes at a time while the strip has room for the overrun, exactly
 * near its end.
 */
#include "codecs/lzw.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "base/status.h"

uint32_t LzwCodeCapacity(uint32_t maxCodedBytes) {
    // Codes start below bit 8 x maxCodedBytes and are at least 9 bits wide;
    // one more code may straddle the end, one EOI may be appended.
    return static_cast<uint32_t>((uint64_t{maxCodedBytes} * 8u) / 9u + 3u);
}

uint32_t LzwMaxDecodedBytes(uint32_t codedBytes) {
    // A full table generation (Clear, then 3839 codes of growing width, about
    // 5410 bytes) yields at most 1 + 2 + ... + 3840 bytes, a ratio below
    // 1364; a partial generation yields less per coded byte.
    const uint64_t bound = (uint64_t{codedBytes} + 8u) * 1364u;
    return bound > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bound);
}

int16_t LzwDeOpen(uint32_t codeCapacity, LzwEntry** table, uint16_t** codes) {
    *table = nullptr;
    *codes = nullptr;
    auto* t = static_cast<LzwEntry*>(std::calloc(kLzwTableEntries, sizeof(LzwEntry)));
    if (t == nullptr) return kStatusNoMemory;
    auto* c = static_cast<uint16_t*>(std::calloc(codeCapacity == 0 ? 1 : codeCapacity,
                                                 sizeof(uint16_t)));
    if (c == nullptr) {
        std::free(t);
        return kStatusNoMemory;
    }
    // Literals are strings of one byte; Clear and EOI keep length 0 (calloc)
    // so the decoder tells them from strings with the same table load.
    for (uint16_t i = 0; i < 256; ++i) {
        const auto b = static_cast<uint8_t>(i);
        t[i] = LzwEntry{0, 1, b, b};
    }
    *table = t;
    *codes = c;
    return 0;
}

int16_t LzwDeClose(LzwEntry* table, uint16_t* codes) {
    std::free(table);
    std::free(codes);
    return 0;
}

int16_t LzwDeChunk(const uint8_t* source, uint32_t codedBytes, uint16_t* codes,
                   uint32_t codeCapacity, LzwEntry* table, uint32_t decodedBytes,
                   uint8_t* output, uint32_t* produced) {
    return LzwDePChunk(source, codedBytes, codes, codeCapacity, table, decodedBytes, output,
                       produced);
}

int16_t LzwDePChunk(const uint8_t* source, uint32_t codedBytes, uint16_t* codes,
                    uint32_t codeCapacity, LzwEntry* table, uint32_t decodedBytes,
                    uint8_t* output, uint32_t* produced) {
    if (produced != nullptr) *produced = 0;
    uint32_t codeCount = 0;
    int16_t status =
        LzwIsOldStyle(source, codedBytes)
            ? LzwExpandCodesOldStyle(source, codedBytes, &codeCount, codes, codeCapacity)
            : LzwExpandCodes(source, codedBytes, &codeCount, codes, codeCapacity);
    if (status != 0) return status;
    return LzwDecodeChunk(codes, table, codeCount, output, decodedBytes, produced);
}

namespace {

// The width bits at bit position pos, most significant bit first. Loads the
// 8 bytes from pos / 8 on (the source has kLzwSourceSlack spare bytes).
inline uint16_t PeekCode(const uint8_t* source, uint64_t pos, uint16_t width, uint16_t mask) {
    uint64_t v;
    std::memcpy(&v, source + (pos >> 3), 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return static_cast<uint16_t>((v >> (64u - (pos & 7u) - width)) & mask);
}

// Copies n bytes of earlier output forward; source + n <= destination, so
// no byte the copy needs is one it has written. The wide form copies whole
// 16-byte pieces (at least one), each loaded before it is stored, and may
// write up to 16 bytes past n: the caller has the room, and later strings
// overwrite them.
inline void CopyWide(uint8_t* destination, const uint8_t* source, uint32_t n) {
    uint64_t v[2];
    std::memcpy(v, source, 16);
    std::memcpy(destination, v, 16);
    for (uint32_t k = 16; k < n; k += 16) {
        std::memcpy(v, source + k, 16);
        std::memcpy(destination + k, v, 16);
    }
}

inline void CopyExact(uint8_t* destination, const uint8_t* source, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) destination[k] = source[k];
}

}  // namespace

int16_t LzwExpandCodes(const uint8_t* source, uint32_t codedBytes, uint32_t* codeCount,
                       uint16_t* codes, uint32_t codeCapacity) {
    // The stream is taken as 16-bit units; the pass ends once the whole
    // units of the strip are consumed. A code that straddles past them is
    // still read from the bytes that follow.
    const uint64_t stopUnits = codedBytes / 2u;
    uint64_t bitPos = 0;
    uint32_t count = 0;
    uint16_t width = 9;
    uint16_t next = kLzwFirstFree;
    uint16_t limit = 512;
    uint16_t mask = GetMask(9);
    // Before this bit position neither the end of the strip nor the repair
    // rule below can apply to a code.
    const uint64_t safeEnd = stopUnits >= 2u ? 16u * (stopUnits - 1u) : 0u;

    while (count < codeCapacity) {
        // Fast run over codes that meet no width switch, no end rule and no
        // capacity limit; a Clear or EOI leaves it for the step below.
        if (bitPos + width < safeEnd) {
            const uint16_t toLimit = static_cast<uint16_t>(limit - next);
            uint64_t run = (toLimit == 0 ? 65536u : toLimit) - 1u;
            run = std::min<uint64_t>(run, (safeEnd - bitPos - 1u) / width);
            run = std::min<uint64_t>(run, codeCapacity - count);
            for (; run > 0; --run) {
                const uint16_t code = PeekCode(source, bitPos, width, mask);
                if (code == kLzwClear || code == kLzwEoi) break;
                bitPos += width;
                codes[count++] = code;
                ++next;
            }
            if (count >= codeCapacity) break;
        }

        const uint16_t code = PeekCode(source, bitPos, width, mask);
        bitPos += width;
        codes[count++] = code;

        if (code == kLzwClear) {
            width = 9;
            next = kLzwFirstFree;
            limit = 512;
            mask = GetMask(9);
        } else {
            ++next;
            if (next == limit) {
                // Some encoders write EOI at the old width right at the
                // switch, filling the rest of a 16-bit unit, as the strip's
                // last code. Only at the strip's end: inside the data the
                // same bits are an ordinary code at the new width.
                const uint16_t unread = static_cast<uint16_t>(16u - (bitPos & 15u));
                if (unread == width && (bitPos + width) / 16u + 1u >= stopUnits &&
                    PeekCode(source, bitPos, width, mask) == kLzwEoi) {
                    if (count < codeCapacity) codes[count++] = kLzwEoi;
                    break;
                }
                if (width < 12) {
                    ++width;
                    limit = static_cast<uint16_t>(limit * 2u);
                    mask = GetMask(width);
                }
                // At 12 bits the width stays until the next Clear.
            }
        }
        if (code == kLzwEoi) break;
        const uint64_t consumed = bitPos / 16u;
        if (consumed >= stopUnits) break;
        // Repair of one encoder's ending: a stray 1028 in the last unit at a
        // particular code count stands for a halved code followed by EOI.
        if (code == 1028 && count >= 2 && consumed + 1u == stopUnits &&
            static_cast<uint16_t>(2u * count + 510u) == limit) {
            codes[count - 1] = kLzwEoi;
            codes[count - 2] = static_cast<uint16_t>(codes[count - 2] >> 1);
            break;
        }
    }
    *codeCount = count;
    return 0;
}

bool LzwIsOldStyle(const uint8_t* source, uint32_t codedBytes) {
    // Clear (256) in 9 bits from the least significant bit: eight zero bits,
    // then a one. Packed from the most significant bit, a strip that begins
    // with Clear has 0x80 as its first byte.
    return codedBytes >= 2 && source[0] == 0 && (source[1] & 1u) != 0;
}

int16_t LzwExpandCodesOldStyle(const uint8_t* source, uint32_t codedBytes, uint32_t* codeCount,
                               uint16_t* codes, uint32_t codeCapacity) {
    const uint64_t totalBits = uint64_t{codedBytes} * 8u;
    uint64_t bitPos = 0;
    uint32_t count = 0;
    uint16_t width = 9;
    uint16_t next = kLzwFirstFree;
    uint16_t mask = GetMask(9);
    while (count < codeCapacity && bitPos + width <= totalBits) {
        // 8 bytes from bitPos / 8 on, least significant byte first (the
        // source has kLzwSourceSlack spare bytes).
        uint64_t v;
        std::memcpy(&v, source + (bitPos >> 3), 8);
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
        const auto code = static_cast<uint16_t>((v >> (bitPos & 7u)) & mask);
        bitPos += width;
        codes[count++] = code;
        if (code == kLzwEoi) break;
        if (code == kLzwClear) {
            width = 9;
            next = kLzwFirstFree;
            mask = GetMask(9);
            continue;
        }
        // The encoder widens its codes once its next free entry exceeds the
        // widest code of the width: one code after the current style does.
        ++next;
        if (width < 12 && next == mask + 2u) {
            ++width;
            mask = GetMask(width);
        }
    }
    *codeCount = count;
    return 0;
}

namespace {

// The second pass; pos ends as the number of output bytes decoded.
int16_t DecodeCodes(const uint16_t* codes, LzwEntry* table, uint32_t codeCount, uint8_t* output,
                    uint32_t decodedBytes, uint32_t& pos) {
    if (codeCount == 0 || codes[0] != kLzwClear) return kLzwNoClear;
    if (decodedBytes == 0) return 0;

    uint32_t i = 0;
    for (;;) {
        // At a Clear: skip repeated Clears; the next code is a literal.
        while (i < codeCount && codes[i] == kLzwClear) ++i;
        if (i >= codeCount) return 0;
        uint16_t c = codes[i++];
        if (c == kLzwEoi) return 0;
        if (c > 255) return kLzwCorrupt;
        output[pos] = static_cast<uint8_t>(c);
        uint32_t oldPos = pos;  // where the previous code's string stands
        uint32_t oldLength = 1;
        uint8_t oldFirst = static_cast<uint8_t>(c);  // its first byte
        uint32_t nextFree = kLzwFirstFree;
        if (++pos >= decodedBytes) return 0;  // complete: only EOI may follow

        for (;;) {
            if (i >= codeCount) return 0;  // the list ends: decoded as far as it goes
            c = codes[i++];
            const uint32_t room = decodedBytes - pos;  // at least 1
            uint32_t length;
            uint8_t first;
            if (c < nextFree) {
                // Literals and defined entries alike; Clear and EOI are the
                // two entries of length 0.
                const LzwEntry e = table[c];
                length = e.length;
                if (length == 0) {
                    if (c == kLzwClear) break;
                    return 0;
                }
                if (room >= length + 16) {
                    CopyWide(output + pos, output + e.offset, length - 1);
                } else if (length <= room) {
                    CopyExact(output + pos, output + e.offset, length - 1);
                } else {
                    // The part that fits (all of it from the entry's prefix).
                    CopyExact(output + pos, output + e.offset, room);
                    pos += room;
                    return kLzwCorrupt;
                }
                output[pos + length - 1] = e.value;
                first = e.first;
            } else if (c == nextFree) {
                // KwKwK: the previous string followed by its own first byte.
                length = oldLength + 1;
                if (room >= length + 16) {
                    CopyWide(output + pos, output + oldPos, oldLength);
                } else if (length <= room) {
                    CopyExact(output + pos, output + oldPos, oldLength);
                } else {
                    CopyExact(output + pos, output + oldPos, room);
                    pos += room;
                    return kLzwCorrupt;
                }
                output[pos + oldLength] = oldFirst;
                first = oldFirst;
            } else {
                return kLzwCorrupt;
            }

            LzwEntry& e = table[nextFree];
            e.offset = oldPos;
            e.length = static_cast<uint16_t>(oldLength + 1);
            e.value = first;  // the first byte of this code's string
            e.first = oldFirst;
            ++nextFree;
            oldPos = pos;
            oldLength = length;
            oldFirst = first;
            pos += length;
            if (pos == decodedBytes) return 0;
            if (nextFree >= kLzwTableEntries) return kLzwCorrupt;
        }
    }
}

}  // namespace

int16_t LzwDecodeChunk(const uint16_t* codes, LzwEntry* table, uint32_t codeCount,
                       uint8_t* output, uint32_t decodedBytes, uint32_t* produced) {
    uint32_t pos = 0;
    const int16_t status = DecodeCodes(codes, table, codeCount, output, decodedBytes, pos);
    if (produced != nullptr) *produced = pos;
    return status;
}
