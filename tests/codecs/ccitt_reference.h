/*
 * The fax row decoders as they were before the table-driven decoders: kept
 * unchanged as the differential tests' reference, so that every row, status
 * and coded-data position of random and damaged pages can be compared with
 * the decoders in use. The helpers they share with those decoders (the bit
 * window, the black-run writer, the row memory) are the live ones.
 */
#pragma once

#include <cstdint>
#include <cstring>

#include "base/t4_tables.h"
#include "codecs/ccitt.h"
#include "codecs/ccitt_bits.h"

namespace faxref {

using fax::CodedBits;
using fax::kRunCap;
using fax::Load64;
using fax::Peek32;
using fax::Store64;
using fax::AllWhite;
using fax::ListChanges;
using fax::BitWindow;
using fax::ChangeRecorder;
using fax::RowMemory;
using fax::SetBlack;

namespace detail {

enum class Mode : uint8_t { None, Vertical, Horizontal, Uncompressed };

// The mode codes by the leading zeros z of the bits at the position: code
// lengths and vertical offsets |a1 - b1| for z = 0 to 5, four bits each.
// z = 0: V0 (1); 1: VR1, VL1 (011, 010); 2: horizontal (001); 3: pass
// (0001); 4: VR2, VL2 (000011, 000010); 5: VR3, VL3 (0000011, 0000010). The
// bit after the leading 1 tells right (1) from left.
constexpr uint32_t kModeLengths = 0x764331;
constexpr uint32_t kVerticalOffsets = 0x320010;

inline int16_t DecodeAgainst(CodedBits& c, const uint16_t* whiteLookup, const uint16_t* blackLookup,
                      uint8_t* row, uint32_t width, const uint16_t* changes, ChangeRecorder& rec,
                      uint16_t* endOfPage) {
    // ib: index of the changing element last taken as b1.  b1 is the first
    // changing element right of a0 (at or right of it at the start of a row
    // with white colour) that turns to the opposite colour: even entries for
    // white, odd ones for black; b2 is the entry after it.  a0 only moves
    // right, but a vertical code may leave it up to 3 pixels left of the last
    // b1, so the search may step back.
    size_t ib = 0;
    auto findB1 = [&](uint32_t a0, bool black) {
        const uint32_t from = (a0 > 0 || black) ? a0 + 1 : 0;  // first position allowed
        while (ib > 0 && changes[ib - 1] >= from) --ib;
        while (changes[ib] < from) ++ib;  // ends at the width entries (a0 < width)
        if ((ib & 1) != size_t(black)) ++ib;
    };
    auto paint = [&](uint32_t a0, uint32_t run) {  // black pixels, never past the width
        if (run && a0 < width) {
            const uint32_t n = run < width - a0 ? run : width - a0;
            SetBlack(row, a0, n);
            rec.span(a0, a0 + n, width);
        }
    };

    auto ranOut = [&c]() -> int16_t {  // a code runs past the coded data
        c.pos = c.totalBits;
        return kFaxNoCode;
    };

    BitWindow w{c, c.pos};
    uint32_t a0 = 0;
    bool black = false;
    Mode mode = Mode::None;
    int eolCount = 0;
    int16_t status = 0;

    while (a0 < width) {
        const uint32_t bits = w.peek();
        if (mode == Mode::Uncompressed) {
            const uint32_t window = bits >> (32 - kFaxLookupBits);
            // z: position of the first 1 bit in the window, 1 to 13; 14 if none.
            const uint32_t z = window ? uint32_t(__builtin_clz(window)) - 18 : 14;
            uint32_t need, run;
            if (z >= 7) {  // exit code: z - 7 white pixels, then the next run's colour
                mode = Mode::None;
                a0 += z - 7;
                black = (bits >> (31 - z)) & 1;
                run = 0;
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
            if (w.p + need > c.totalBits) return ranOut();
            w.skip(need);
            if (black) paint(a0, run);
            if (mode != Mode::None) black = !black;
            a0 += run;
            continue;
        }
        if (bits >> 31) {
            // A run of V0 codes, one 1 bit each, taken from the bits at hand
            // until the row is complete. Bits past the data read as 0, so
            // these lie within it.
            const uint32_t ones = uint32_t(__builtin_clz(~bits | 1u)) + (bits == ~0u ? 1u : 0u);
            uint32_t used = 0;
            do {
                findB1(a0, black);
                const uint32_t run = changes[ib] > a0 ? changes[ib] - a0 : 0;
                if (black) paint(a0, run);
                black = !black;
                a0 += run;
                ++used;
            } while (used < ones && a0 < width);
            w.skip(used);
            mode = Mode::Vertical;
            continue;
        }
        const uint32_t z = bits ? uint32_t(__builtin_clz(bits)) : 32;
        if (z <= 5 && z != 2 && z != 3) {  // vertical
            const uint32_t need = (kModeLengths >> (4 * z)) & 15;
            const int32_t offset = int32_t((kVerticalOffsets >> (4 * z)) & 15);
            const int32_t delta = (bits >> (30 - z)) & 1 ? offset : -offset;
            findB1(a0, black);
            const int64_t r = int64_t(changes[ib]) - int64_t(a0) + delta;
            const uint32_t run = r > 0 ? uint32_t(r) : 0;
            if (w.p + need > c.totalBits) return ranOut();
            w.skip(need);
            if (black) paint(a0, run);
            black = !black;
            a0 += run;
            mode = Mode::Vertical;
        } else if (z == 3) {  // pass
            findB1(a0, black);
            const uint32_t run = changes[ib + 1] - a0;  // to b2, colour kept
            if (w.p + 4 > c.totalBits) return ranOut();
            w.skip(4);
            if (black) paint(a0, run);
            a0 += run;
            mode = Mode::None;
        } else if (z == 2) {  // horizontal
            if (w.p + 3 > c.totalBits) return ranOut();
            w.skip(3);
            mode = Mode::Horizontal;
            for (int k = 0; k < 2; ++k) {  // two runs, each make-up codes and a terminating code
                const uint16_t* lookup = black ? blackLookup : whiteLookup;
                uint32_t run = 0;
                for (;;) {
                    const uint32_t window = w.peek() >> (32 - kFaxLookupBits);
                    const uint16_t entry = lookup[window];
                    const uint32_t index = entry & 0xFF;
                    if (index == kFaxNoCodeIndex) {
                        // A code cut off by the end of the data: nothing is left to retry.
                        if (fax::CodeCutOff(c, w.p, lookup, window, kFaxLookupBits)) c.pos = c.totalBits;
                        return kFaxNoCode;
                    }
                    const uint32_t length = entry >> 8;
                    if (w.p + length > c.totalBits) return ranOut();
                    w.skip(length);
                    if (index < kT4TerminatingCount) {
                        run += index;
                        break;
                    }
                    run += (index - 63) * 64;
                    if (run > kRunCap) run = kRunCap;
                }
                if (a0 + run > width) status = kFaxRunTooLong;
                if (black) paint(a0, run);
                black = !black;
                a0 += run;
            }
        } else {
            // The first 7 bits are 0000001 or zero: uncompressed mode, EOL,
            // or a code of no meaning (z = 9, 10, 11, 13, 14), which consumes
            // z bits.  These codes leave the mode as it was, so a previous
            // vertical or horizontal mode switches the colour once more.
            const uint32_t window = bits >> (32 - kFaxLookupBits);
            const uint32_t zw = window ? uint32_t(__builtin_clz(window)) - 18 : 14;
            uint32_t need = zw;
            if (zw == 7 || zw == 8) {
                mode = Mode::Uncompressed;
                need = zw + 3;
            } else if (zw == 12 && ++eolCount == 2) {
                *endOfPage = 1;  // two EOLs: the end of the coded page
                return status;
            }
            if (w.p + need > c.totalBits) return ranOut();
            w.skip(need);
            if (mode != Mode::None) black = !black;
        }
    }
    if (a0 > width) status = kFaxRunTooLong;
    c.pos = w.p;
    return status;
}

}  // namespace detail

inline int16_t Decode2dRow(CodedBits& c, const uint16_t* whiteLookup, const uint16_t* blackLookup,
                    uint8_t* row, uint32_t width, const uint8_t* ref, uint16_t* memory,
                    uint16_t* endOfPage) {
    RowMemory mem{memory, width};
    const uint16_t* changes = mem.recall(ref);
    ChangeRecorder rec;
    rec.out = mem.gatherInto(row, changes);
    if (changes == nullptr) {
        // Listed into the list this row's elements are not gathered into.
        uint16_t* listed = mem.list(rec.out == mem.list(1) ? 2 : 1);
        ListChanges(ref, width, listed);
        changes = listed;
    }
    const int16_t status = detail::DecodeAgainst(c, whiteLookup, blackLookup, row, width, changes, rec, endOfPage);
    mem.remember(row, rec.out, rec.n);
    return status;
}

namespace detail {

inline int16_t DecodeMh(CodedBits& c, const uint16_t* whiteLookup, const uint16_t* blackLookup, uint8_t* row,
                 uint32_t width, ChangeRecorder& rec) {
    BitWindow w{c, c.pos};
    uint32_t done = 0;
    uint32_t makeup = 0;
    bool makeupPending = false;
    bool black = false;
    while (done < width || makeupPending) {
        const uint32_t window = w.peek() >> (32 - kFaxLookupBits);
        const uint16_t entry = (black ? blackLookup : whiteLookup)[window];
        const uint32_t index = entry & 0xFF;
        const uint32_t length = entry >> 8;
        if (index == kFaxNoCodeIndex) {
            // A code cut off by the end of the data: nothing is left to retry.
            if (fax::CodeCutOff(c, w.p, black ? blackLookup : whiteLookup, window, kFaxLookupBits))
                c.pos = c.totalBits;
            return kFaxNoCode;
        }
        if (w.p + length > c.totalBits) {
            c.pos = c.totalBits;
            return kFaxNoCode;
        }
        w.skip(length);
        if (index < kT4TerminatingCount) {
            const uint32_t run = makeup + index;
            if (run > width - done) return kFaxRunTooLong;
            if (black && run) {
                SetBlack(row, done, run);
                rec.span(done, done + run, width);
            }
            done += run;
            black = !black;
            makeup = 0;
            makeupPending = false;
        } else {
            makeup += (index - 63) * 64;
            if (makeup > kRunCap) makeup = kRunCap;
            makeupPending = true;
        }
    }
    c.pos = w.p;
    return 0;
}

}  // namespace detail

inline int16_t DecodeMhRow(CodedBits& c, const uint16_t* whiteLookup, const uint16_t* blackLookup,
                    uint8_t* row, uint32_t width, uint16_t* memory) {
    ChangeRecorder rec;
    if (memory == nullptr) return detail::DecodeMh(c, whiteLookup, blackLookup, row, width, rec);
    RowMemory mem{memory, width};
    rec.out = mem.gatherInto(row, nullptr);
    const int16_t status = detail::DecodeMh(c, whiteLookup, blackLookup, row, width, rec);
    mem.remember(row, rec.out, rec.n);
    return status;
}

}  // namespace faxref
