/*
 * TIFF LZW decoding. The first pass (LzwExpandCodes) unpacks the 9- to
 * 12-bit codes, most significant bit first, following the encoder's width
 * changes (one code early, as TIFF LZW does); the second pass
 * (LzwDecodeChunk) rebuilds the strings through the string table (see
 * LzwTable): a string of up to 8 bytes is one 8-byte store from its entry,
 * a longer one that store plus a forward copy of earlier output. Stores go
 * in whole 8- or 16-byte pieces while the strip has room for the overrun,
 * byte by byte near its end.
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

int16_t LzwDeOpen(uint32_t codeCapacity, LzwTable** table, uint16_t** codes, const AllocGate* gate) {
    *table = nullptr;
    *codes = nullptr;
    auto* t = static_cast<LzwTable*>(GatedCalloc(gate, 1, sizeof(LzwTable)));
    if (t == nullptr) return kStatusNoMemory;
    // The code list is not cleared: the first pass writes every code the
    // second reads.
    auto* c = static_cast<uint16_t*>(
        GatedMalloc(gate, size_t{codeCapacity == 0 ? 1 : codeCapacity} * sizeof(uint16_t)));
    if (c == nullptr) {
        std::free(t);
        return kStatusNoMemory;
    }
    // Literals are strings of one byte; Clear and EOI keep length 0 (calloc)
    // so the decoder tells them from strings with the same table load.
    for (uint16_t i = 0; i < 256; ++i) {
        const auto b = static_cast<uint8_t>(i);
        std::memcpy(&t->head[i], &b, 1);
        t->length[i] = 1;
    }
    *table = t;
    *codes = c;
    return 0;
}

int16_t LzwDeClose(LzwTable* table, uint16_t* codes) {
    std::free(table);
    std::free(codes);
    return 0;
}

int16_t LzwDeChunk(const uint8_t* source, uint32_t codedBytes, uint16_t* codes,
                   uint32_t codeCapacity, LzwTable* table, uint32_t decodedBytes,
                   uint8_t* output, uint32_t* produced) {
    return LzwDePChunk(source, codedBytes, codes, codeCapacity, table, decodedBytes, output,
                       produced);
}

int16_t LzwDePChunk(const uint8_t* source, uint32_t codedBytes, uint16_t* codes,
                    uint32_t codeCapacity, LzwTable* table, uint32_t decodedBytes,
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
            // Four codes from one load: after the shift at least 57 bits
            // of the 64 are the stream's, and four codes take at most 48.
            const uint32_t shift = 64u - width;
            for (; run >= 4; run -= 4) {
                uint64_t v;
                std::memcpy(&v, source + (bitPos >> 3), 8);
                if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
                v <<= (bitPos & 7u);
                const auto c0 = static_cast<uint16_t>(v >> shift);
                const auto c1 = static_cast<uint16_t>((v << width) >> shift);
                const auto c2 = static_cast<uint16_t>((v << (2u * width)) >> shift);
                const auto c3 = static_cast<uint16_t>((v << (3u * width)) >> shift);
                // Clear (256) or EOI (257) among them: one at a time below.
                auto special = [](uint16_t c) { return unsigned((c & 0xFFFEu) == kLzwClear); };
                if (special(c0) | special(c1) | special(c2) | special(c3)) break;
                codes[count] = c0;
                codes[count + 1] = c1;
                codes[count + 2] = c2;
                codes[count + 3] = c3;
                count += 4;
                next = static_cast<uint16_t>(next + 4u);
                bitPos += 4u * width;
            }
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

// Byte k (0 to 7) of a string head, and the head with byte n set to b
// (bytes n and on being zero). A head is the string's first bytes as they
// stand in memory.
inline uint8_t HeadByte(uint64_t head, uint32_t k) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<uint8_t>(head >> (8u * k));
    else
        return static_cast<uint8_t>(head >> (56u - 8u * k));
}

inline uint64_t HeadWith(uint64_t head, uint32_t n, uint8_t b) {
    if constexpr (std::endian::native == std::endian::little)
        return head | uint64_t{b} << (8u * n);
    else
        return head | uint64_t{b} << (56u - 8u * n);
}

// The head of an entry made from a string of `length` bytes (head `head`)
// and the first byte of the next string: the byte joins the head while
// there is room.
inline uint64_t NextHead(uint64_t head, uint32_t length, uint8_t b) {
    return length < 8 ? HeadWith(head, length, b) : head;
}

inline void Store8(uint8_t* destination, uint64_t head) { std::memcpy(destination, &head, 8); }

// Copies n bytes of earlier output forward in whole 16-byte pieces (at
// least one), up to 16 bytes past n. Every byte the copy needs stands
// before destination, so none is one it has written.
inline void CopyWide16(uint8_t* destination, const uint8_t* source, uint32_t n) {
    uint64_t a, b;
    for (uint32_t k = 0;;) {
        std::memcpy(&a, source + k, 8);
        std::memcpy(&b, source + k + 8, 8);
        std::memcpy(destination + k, &a, 8);
        std::memcpy(destination + k + 8, &b, 8);
        k += 16;
        if (k >= n) break;
    }
}

// The second pass; posOut ends as the number of output bytes decoded. The
// state lives in locals (stores through the byte output could otherwise
// alias it). While a code's string and the 16 bytes a wide store may write
// past it fit before the strip's end, codes go through a fast loop; the
// careful step below takes the rest, byte by byte, with the same results.
int16_t DecodeCodes(const uint16_t* __restrict codes, LzwTable* __restrict table,
                    uint32_t codeCount, uint8_t* __restrict output, uint32_t decodedBytes,
                    uint32_t& posOut) {
    if (codeCount == 0 || codes[0] != kLzwClear) return kLzwNoClear;
    if (decodedBytes == 0) return 0;
    uint64_t* __restrict heads = table->head;
    uint32_t* __restrict offsets = table->offset;
    uint16_t* __restrict lengths = table->length;

    uint32_t pos = 0;
    uint32_t i = 0;
    int16_t status = 0;
    // pos + length at most this in the fast loop.
    const uint64_t fastLimit = decodedBytes >= 16 ? decodedBytes - 16u : 0u;
    for (;;) {
        // At a Clear: skip repeated Clears; the next code is a literal.
        while (i < codeCount && codes[i] == kLzwClear) ++i;
        if (i >= codeCount) break;
        uint16_t c = codes[i++];
        if (c == kLzwEoi) break;
        if (c > 255) {
            status = kLzwCorrupt;
            break;
        }
        output[pos] = static_cast<uint8_t>(c);
        uint32_t oldPos = pos;  // where the previous code's string stands
        uint32_t oldLength = 1;
        uint64_t oldHead = heads[c];  // its first bytes
        uint32_t nextFree = kLzwFirstFree;
        if (++pos >= decodedBytes) break;  // complete: only EOI may follow
        // After a string of `length` bytes (first bytes `head`) at pos: the
        // entry of the previous string plus its first byte, and on.
        // A full table (4096 entries) takes no more: later codes name the
        // entries it has until the next Clear.
        auto advance = [&](uint32_t length, uint64_t head) {
            if (nextFree < kLzwTableEntries) {
                heads[nextFree] = NextHead(oldHead, oldLength, HeadByte(head, 0));
                offsets[nextFree] = oldPos;
                lengths[nextFree] = static_cast<uint16_t>(oldLength + 1);
                ++nextFree;
            }
            oldPos = pos;
            oldLength = length;
            oldHead = head;
            pos += length;
        };

        for (;;) {  // left only for the Clear that starts a new table
            // Fast run: up to the code that fills the table, or to the end
            // of the list once it is full.
            {
                uint32_t run = nextFree < kLzwTableEntries
                                   ? std::min(codeCount - i, kLzwTableEntries - nextFree)
                                   : codeCount - i;
                for (; run > 0; --run) {
                    c = codes[i];
                    uint32_t length;
                    uint64_t head;
                    if (c < nextFree) {
                        length = lengths[c];
                        // Clear, EOI (length 0) and the strip's end: the step below.
                        if (length == 0 || uint64_t{pos} + length > fastLimit) break;
                        head = heads[c];
                        Store8(output + pos, head);
                        if (length > 8)
                            CopyWide16(output + pos + 8, output + offsets[c] + 8, length - 8);
                    } else if (c == nextFree && nextFree < kLzwTableEntries) {
                        // KwKwK: the previous string followed by its own first byte.
                        const uint8_t first = HeadByte(oldHead, 0);
                        length = oldLength + 1;
                        if (uint64_t{pos} + length > fastLimit) break;
                        head = NextHead(oldHead, oldLength, first);
                        Store8(output + pos, head);
                        if (length > 8) {
                            if (oldLength > 8)
                                CopyWide16(output + pos + 8, output + oldPos + 8, oldLength - 8);
                            output[pos + oldLength] = first;
                        }
                    } else {
                        break;  // corrupt: the step below reports it
                    }
                    ++i;
                    advance(length, head);
                }
            }

            if (i >= codeCount) goto done;  // the list ends: decoded as far as it goes
            c = codes[i++];
            const uint32_t room = decodedBytes - pos;  // at least 1
            uint32_t length;
            uint64_t head;
            const uint8_t* rest;  // the string, for its bytes from 8 on
            if (c < nextFree) {
                // Literals and defined entries alike; Clear and EOI are the
                // two entries of length 0.
                length = lengths[c];
                if (length == 0) {
                    if (c == kLzwClear) break;
                    goto done;
                }
                head = heads[c];
                rest = output + offsets[c];
            } else if (c == nextFree && nextFree < kLzwTableEntries) {
                length = oldLength + 1;
                head = NextHead(oldHead, oldLength, HeadByte(oldHead, 0));
                rest = output + oldPos;  // its last byte is set below
            } else {
                status = kLzwCorrupt;
                goto done;
            }
            // The part that fits; a string cut at the strip's end is reported.
            const uint32_t n = std::min(length, room);
            for (uint32_t k = 0; k < n && k < 8; ++k) output[pos + k] = HeadByte(head, k);
            // (For KwKwK the last byte, rest[oldLength], is the one just
            // written at pos: the previous string's first byte.)
            for (uint32_t k = 8; k < n; ++k) output[pos + k] = rest[k];
            if (length > room) {
                pos += room;
                status = kLzwCorrupt;
                goto done;
            }

            advance(length, head);
            if (pos == decodedBytes) goto done;
        }
    }
done:
    posOut = pos;
    return status;
}

}  // namespace

int16_t LzwDecodeChunk(const uint16_t* codes, LzwTable* table, uint32_t codeCount,
                       uint8_t* output, uint32_t decodedBytes, uint32_t* produced) {
    uint32_t pos = 0;
    const int16_t status = DecodeCodes(codes, table, codeCount, output, decodedBytes, pos);
    if (produced != nullptr) *produced = pos;
    return status;
}
