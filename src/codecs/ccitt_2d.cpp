/*
 * Two-dimensional fax decoding (T.4 two-dimensional rows and T.6): mode codes
 * recognised by the position of the first 1 bit in the 13-bit window, the
 * changing elements b1 and b2 on the reference row, horizontal-mode runs
 * through the modified Huffman lookup tables, and T.4 uncompressed mode.
 * Also the EOL search used to find the start of Compression 3 rows.
 */
#include <cstdlib>

#include "codecs/ccitt.h"
#include "codecs/ccitt_bits.h"
#include "data/t4_tables.h"
#include "frame/instance.h"

namespace fax {

namespace {

enum class Mode : uint8_t { None, Vertical, Horizontal, Uncompressed };

}  // namespace

int16_t decode2dRow(CodedBits& c, const uint16_t* whiteLookup, const uint16_t* blackLookup,
                    uint8_t* row, uint32_t width, const uint8_t* ref, uint16_t* changes,
                    uint16_t* endOfPage) {
    listChanges(ref, width, changes);
    // ib: index of the changing element last taken as b1.  b1 is the first
    // changing element right of a0 (at or right of it at the start of a row
    // with white colour) that turns to the opposite colour: even entries for
    // white, odd ones for black.  a0 only moves right, but a vertical code
    // may leave it up to 3 pixels left of the last b1, so the search may
    // step back.
    size_t ib = 0;
    auto findB1 = [&](uint32_t a0, bool black) {
        const uint32_t from = (a0 > 0 || black) ? a0 + 1 : 0;  // first position allowed
        while (ib > 0 && changes[ib - 1] >= from) --ib;
        while (changes[ib] < from) ++ib;  // ends at the width entries (a0 < width)
        if ((ib & 1) != size_t(black)) ++ib;
    };
    size_t p = c.pos;
    uint32_t a0 = 0;
    bool black = false;
    Mode mode = Mode::None;
    int runsPending = 0;
    bool makeupPending = false;
    uint32_t run = 0;
    int eolCount = 0;
    int16_t status = 0;

    while (a0 < width || runsPending > 0) {
        const uint32_t bits = peek32(c, p);
        const uint32_t window = bits >> (32 - kFaxLookupBits);
        uint32_t need;
        if (runsPending > 0) {
            // A run of horizontal mode.
            const uint16_t entry = (black ? blackLookup : whiteLookup)[window];
            const uint32_t index = entry & 0xFF;
            if (index == kFaxNoCodeIndex) {
                // A code cut off by the end of the data: nothing is left to retry.
                if (codeCutOff(c, p, black ? blackLookup : whiteLookup, window, kFaxLookupBits))
                    c.pos = c.totalBits;
                return kFaxNoCode;
            }
            need = entry >> 8;
            if (index < kT4TerminatingCount) {
                run += index;
                if (run > kRunCap) run = kRunCap;
                if (a0 + run > width) status = kFaxRunTooLong;
                --runsPending;
                makeupPending = false;
            } else {
                run += (index - 63) * 64;
                if (run > kRunCap) run = kRunCap;
                makeupPending = true;
            }
        } else {
            // z: position of the first 1 bit in the window, 1 to 13; 14 if none.
            const uint32_t z = window ? uint32_t(__builtin_clz(window)) - 18 : 14;
            const bool nextBit = (bits >> (31 - z)) & 1;
            if (mode == Mode::Uncompressed) {
                if (z >= 7) {  // exit code: z - 7 white pixels, then the next run's colour
                    mode = Mode::None;
                    a0 += z - 7;
                    black = nextBit;
                    need = z + 1;
                } else if (z == 6) {  // five white pixels
                    a0 += 5;
                    run = 0;
                    black = false;
                    need = 6;
                } else {  // z - 1 white pixels and one black pixel
                    a0 += z - 1;
                    run = 1;
                    black = true;
                    need = z;
                }
            } else {
                int delta = 0;
                bool vertical = false;
                switch (z) {
                    case 1: vertical = true; need = 1; break;
                    case 2: vertical = true; delta = nextBit ? 1 : -1; need = 3; break;
                    case 3: mode = Mode::Horizontal; runsPending = 2; need = 3; break;
                    case 4: {  // pass: up to b2, colour kept
                        findB1(a0, black);
                        run = changes[ib + 1] - a0;
                        mode = Mode::None;
                        need = 4;
                        break;
                    }
                    case 5: vertical = true; delta = nextBit ? 2 : -2; need = 6; break;
                    case 6: vertical = true; delta = nextBit ? 3 : -3; need = 7; break;
                    case 7: mode = Mode::Uncompressed; need = 10; break;
                    case 8: mode = Mode::Uncompressed; need = 11; break;
                    case 12:
                        need = 12;
                        if (++eolCount == 2) {
                            // Two EOLs: the end of the coded page.
                            *endOfPage = 1;
                            return status;
                        }
                        break;
                    default: need = z; break;
                }
                if (vertical) {
                    findB1(a0, black);
                    const int64_t r = int64_t(changes[ib]) - int64_t(a0) + delta;
                    run = r > 0 ? uint32_t(r) : 0;
                    mode = Mode::Vertical;
                }
            }
        }
        if (p + need > c.totalBits) {  // the code runs past the coded data
            c.pos = c.totalBits;
            return kFaxNoCode;
        }
        p += need;
        if (runsPending != 2 && !makeupPending) {
            if (black && run && a0 < width) setBlack(row, a0, (run < width - a0) ? run : width - a0);
            if (mode != Mode::None) black = !black;
            a0 += run;
            run = 0;
        }
    }
    if (a0 > width) status = kFaxRunTooLong;
    c.pos = p;
    return status;
}

int16_t findEol(CodedBits& c) {
    size_t s = c.pos;
    while (s + 12 <= c.totalBits) {
        const uint32_t bits = peek32(c, s);
        if (bits == 0) {  // 32 zeros: an EOL ends no earlier than 33 bits on
            s += 21;
            continue;
        }
        const uint32_t zeros = uint32_t(__builtin_clz(bits));
        if (zeros >= 11) {
            // The 1 bit lies inside the data (bits past the end read as 0).
            const size_t start = s + zeros - 11;
            const int16_t result = start == c.pos ? 1 : 2;
            c.pos = start + 12;
            return result;
        }
        s += zeros + 1;
    }
    return 0;
}

}  // namespace fax

int16_t Decomp2d(InstanceRecord* inst, const uint8_t*, const uint8_t*, const uint16_t* whiteLookup,
                 const uint16_t* blackLookup, const uint8_t** bytePtr, uint16_t* bitIndex,
                 const uint8_t* dataEnd, uint8_t* row, uint16_t width,
                 const uint8_t* referenceRow) {
    if (*bytePtr >= dataEnd) return kFaxNoCode;
    fax::CodedBits c{*bytePtr, size_t(dataEnd - *bytePtr) * 8, size_t(*bitIndex & 7)};
    uint16_t* changes = static_cast<uint16_t*>(std::malloc((size_t(width) + 3) * sizeof(uint16_t)));
    if (!changes) return kFaxNoMemory;
    const int16_t status = fax::decode2dRow(c, whiteLookup, blackLookup, row, width,
                                            referenceRow, changes, &inst->save.endOfPage);
    std::free(changes);
    *bytePtr += c.pos >> 3;
    *bitIndex = uint16_t(c.pos & 7);
    return status;
}

int16_t FindNextEol(const uint8_t** bytePtr, uint16_t* bitIndex, uint32_t bytesRemaining) {
    fax::CodedBits c{*bytePtr, size_t(bytesRemaining) * 8, size_t(*bitIndex & 7)};
    if (c.pos >= c.totalBits) return 0;
    const int16_t result = fax::findEol(c);
    if (result) {
        *bytePtr += c.pos >> 3;
        *bitIndex = uint16_t(c.pos & 7);
    }
    return result;
}

uint16_t TiffSkipTo(uint16_t targetBit, const uint8_t** refBytePtr, uint16_t* refBitIndex,
                    uint16_t limit) {
    const uint32_t start = *refBitIndex & 7;
    const uint32_t stop = fax::findColour(*refBytePtr, start, start + limit, targetBit != 0);
    *refBytePtr += stop >> 3;
    *refBitIndex = uint16_t(stop & 7);
    return uint16_t(stop - start);
}
