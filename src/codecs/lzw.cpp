/*
 * TIFF LZW decoding. The first pass (LzwExpandCodes) unpacks the 9- to
 * 12-bit codes, most significant bit first, following the encoder's width
 * changes (one code early, as TIFF LZW does); the second pass
 * (LzwDecodeChunk) rebuilds the strings through the string table, writing
 * each string backwards from its end in one walk of its prefix chain.
 */
#include "codecs/lzw.h"

#include <cstdlib>

#include "codecs/strip_reader.h"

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
    for (uint16_t i = 0; i < 256; ++i) t[i] = LzwEntry{static_cast<uint8_t>(i), 1, kLzwNoPrefix};
    *table = t;
    *codes = c;
    return 0;
}

int16_t LzwDeClose(LzwEntry* table, uint16_t* codes) {
    std::free(table);
    std::free(codes);
    return 0;
}

int16_t ImLzwDeOpen(Imag* record, uint32_t /*stripBytes*/, uint32_t maxCodedBytes) {
    record->lzwState = nullptr;
    auto* state = static_cast<LzwDecoder*>(std::calloc(1, sizeof(LzwDecoder)));
    if (state == nullptr) return kStatusNoMemory;
    const uint32_t capacity = LzwCodeCapacity(maxCodedBytes);
    if (LzwDeOpen(capacity, &state->table, &state->codes) != 0) {
        std::free(state);
        return kStatusNoMemory;
    }
    state->codeCapacity = capacity;
    record->lzwState = state;
    return 0;
}

int16_t ImLzwDeClose(Imag* record) {
    LzwDecoder* state = record->lzwState;
    if (state == nullptr) return 0;
    LzwDeClose(state->table, state->codes);
    state->table = nullptr;
    state->codes = nullptr;
    state->codeCapacity = 0;
    return 0;
}

int16_t ImLzwDeStrip(Imag* record, uint32_t codedBytes, uint32_t decodedBytes, uint8_t* output) {
    LzwDecoder* state = record->lzwState;
    if (state == nullptr || state->table == nullptr || state->codes == nullptr)
        return kStatusNoMemory;
    return LzwDeChunk(record->codedStrip, codedBytes, state->codes, state->codeCapacity,
                      state->table, decodedBytes, output);
}

int16_t LzwDeChunk(const uint8_t* source, uint32_t codedBytes, uint16_t* codes,
                   uint32_t codeCapacity, LzwEntry* table, uint32_t decodedBytes,
                   uint8_t* output) {
    return LzwDePChunk(source, codedBytes, codes, codeCapacity, table, decodedBytes, output);
}

int16_t LzwDePChunk(const uint8_t* source, uint32_t codedBytes, uint16_t* codes,
                    uint32_t codeCapacity, LzwEntry* table, uint32_t decodedBytes,
                    uint8_t* output) {
    uint32_t codeCount = 0;
    int16_t status = LzwExpandCodes(source, codedBytes, &codeCount, codes, codeCapacity);
    if (status != 0) return status;
    return LzwDecodeChunk(codes, table, codeCount, output, decodedBytes);
}

namespace {

// The width bits at bit position pos, most significant bit first. Reads the
// three bytes from pos / 8 on (width + pos % 8 is at most 19 bits).
inline uint16_t PeekCode(const uint8_t* source, uint64_t pos, uint16_t width, uint16_t mask) {
    const uint8_t* p = source + (pos >> 3);
    const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[2]};
    return static_cast<uint16_t>((v >> (24u - (pos & 7u) - width)) & mask);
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

    while (count < codeCapacity) {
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
                // switch, filling the rest of a 16-bit unit.
                const uint16_t unread = static_cast<uint16_t>(16u - (bitPos & 15u));
                if (unread == width && PeekCode(source, bitPos, width, mask) == kLzwEoi) {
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

int16_t LzwDecodeChunk(const uint16_t* codes, LzwEntry* table, uint32_t codeCount,
                       uint8_t* output, uint32_t decodedBytes) {
    if (codeCount == 0 || codes[0] != kLzwClear) return kLzwNoClear;
    if (decodedBytes == 0) return 0;

    uint32_t i = 0;
    uint32_t pos = 0;
    uint16_t old = 0;
    uint16_t nextFree = kLzwFirstFree;
    uint8_t first = 0;  // first byte of old's string

    for (;;) {
        // At a Clear: skip repeated Clears; the next code is a literal.
        while (i < codeCount && codes[i] == kLzwClear) ++i;
        if (i >= codeCount) return 0;
        uint16_t c = codes[i++];
        if (c == kLzwEoi) return 0;
        if (c > 255) return kLzwCorrupt;
        output[pos++] = static_cast<uint8_t>(c);
        old = c;
        first = static_cast<uint8_t>(c);
        nextFree = kLzwFirstFree;
        if (pos >= decodedBytes) {
            // Complete: only EOI or the end of the list may follow.
            return 0;
        }

        for (;;) {
            if (i >= codeCount) return 0;  // the list ends: decoded as far as it goes
            c = codes[i++];
            if (c == kLzwClear) break;
            if (c == kLzwEoi) return 0;

            const uint32_t room = decodedBytes - pos;
            uint8_t newFirst;
            uint32_t length;
            if (c < 256) {
                output[pos] = static_cast<uint8_t>(c);
                newFirst = static_cast<uint8_t>(c);
                length = 1;
            } else if (c < nextFree) {
                length = table[c].length;
                uint16_t k = c;
                if (length > room) {
                    // Write the part that fits, then stop.
                    for (uint32_t skip = length - room; skip > 0; --skip) k = table[k].prefix;
                    uint8_t* p = output + pos + room;
                    for (uint32_t n = room; n > 0; --n) {
                        *--p = table[k].value;
                        k = table[k].prefix;
                    }
                    return kLzwCorrupt;
                }
                uint8_t* p = output + pos + length - 1;
                for (;;) {
                    *p = table[k].value;
                    k = table[k].prefix;
                    if (k == kLzwNoPrefix) break;
                    --p;
                }
                newFirst = *p;
            } else if (c == nextFree) {
                // KwKwK: old's string followed by its own first byte.
                length = uint32_t{table[old].length} + 1u;
                uint16_t k = old;
                if (length > room) {
                    uint32_t skip = length - room;  // at least 1: the trailing byte
                    for (--skip; skip > 0; --skip) k = table[k].prefix;
                    uint8_t* p = output + pos + room;
                    for (uint32_t n = room; n > 0; --n) {
                        *--p = table[k].value;
                        k = table[k].prefix;
                    }
                    return kLzwCorrupt;
                }
                uint8_t* p = output + pos + length - 1;
                *p = first;
                for (;;) {
                    *--p = table[k].value;
                    k = table[k].prefix;
                    if (k == kLzwNoPrefix) break;
                }
                newFirst = first;
            } else {
                return kLzwCorrupt;
            }
            if (length > room) return kLzwCorrupt;

            LzwEntry& e = table[nextFree];
            e.value = newFirst;
            e.length = static_cast<uint16_t>(table[old].length + 1u);
            e.prefix = old;
            ++nextFree;
            old = c;
            first = newFirst;
            pos += length;
            if (pos == decodedBytes) return 0;
            if (nextFree >= kLzwTableEntries) return kLzwCorrupt;
        }
    }
}
