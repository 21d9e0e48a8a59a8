/*
 * Two-dimensional fax decoding (T.4 two-dimensional rows and T.6): up to
 * three vertical codes by one look-up, other mode codes by the position of
 * the first 1 bit, the changing elements b1 and b2 on the reference row,
 * horizontal-mode runs two terminating codes at a time (else through the
 * modified Huffman lookup tables), and T.4 uncompressed mode. A row is
 * decoded into its list of changing elements and painted from it. Also the
 * EOL search used to find the start of Compression 3 rows.
 */
#include <cstdlib>

#include "codecs/ccitt.h"
#include "codecs/ccitt_bits.h"
#include "base/t4_tables.h"

namespace fax {

namespace {

enum class Mode : uint8_t { None, Vertical, Horizontal, Uncompressed };

// The vertical mode codes by the next 7 bits: the code's length (0: the bits
// do not start a vertical code) in the low 3 bits, a1 - b1 + 3 above them.
// V0 1; VR1, VL1 011, 010; VR2, VL2 000011, 000010; VR3, VL3 0000011,
// 0000010 (the bit after the leading 1 tells right (1) from left).
constexpr uint8_t VerticalCodeOf(uint32_t bits7) {
    if (bits7 == 0) return 0;
    const uint32_t z = uint32_t(__builtin_clz(bits7)) - 25;  // leading zeros of the 7 bits
    const uint32_t right = z < 6 ? (bits7 >> (5 - z)) & 1 : 0;
    uint32_t length, offset;
    switch (z) {
    case 0: return uint8_t(1 | (3 << 3));
    case 1: length = 3, offset = 1; break;
    case 4: length = 6, offset = 2; break;
    case 5: length = 7, offset = 3; break;
    default: return 0;  // horizontal, pass and the rest
    }
    const uint32_t delta = right ? 3 + offset : 3 - offset;
    return uint8_t(length | (delta << 3));
}

// Up to three vertical codes by one look-up: by the next 12 bits, the codes
// as VerticalCodeOf gives them, one a byte, first in the lowest (0: none),
// each only when it lies within the 12 bits.
constexpr uint32_t kVerticalCodeBits = 12;
struct VerticalRuns {
    uint32_t entry[1u << kVerticalCodeBits];
    constexpr VerticalRuns() : entry() {
        for (uint32_t k = 0; k < (1u << kVerticalCodeBits); ++k) {
            uint32_t rest = k, left = kVerticalCodeBits, e = 0;
            for (uint32_t i = 0; i < 3; ++i) {
                const uint32_t code = VerticalCodeOf((rest >> (kVerticalCodeBits - 7)) & 127);
                if (code == 0 || (code & 7) > left) break;
                e |= code << (8 * i);
                left -= code & 7;
                rest = (rest << (code & 7)) & ((1u << kVerticalCodeBits) - 1);
            }
            entry[k] = e;
        }
    }
};
constexpr VerticalRuns kVerticalRuns;

// The other mode codes by the leading zeros z of the bits at the position:
// z = 2: horizontal (001); 3: pass (0001).

// Decodes a row against the reference row's changing elements into the list
// of the row's own changing elements (out, at least width + 3 entries):
// positions below width where the colour differs from the pixel before,
// increasing, so that an odd count leaves the row black from the last one to
// the end. Returns the status and the list's length in *count.
//
// Pixels are not painted while decoding: each change of colour at a0 is
// listed as it happens, and a change listed at the position of the last one
// takes both back (a run of no pixels). A row that stops early (a code past
// the data, a code of no meaning in a horizontal run, the end of the page)
// stays white from a0 on, as if its runs had been painted one by one.
int16_t DecodeAgainst(CodedBits& c, const uint16_t* whiteLookup, const uint16_t* blackLookup,
                      uint32_t width, const uint16_t* changes, uint16_t* out, uint32_t* count,
                      uint16_t* endOfPage) {
    // ib: index of b1 for the current a0 and colour.  b1 is the first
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

    uint32_t n = 0;
    auto change = [&](uint32_t x) {  // the colour changes at x (x < width)
        if (n > 0 && out[n - 1] == x) --n;
        else out[n++] = uint16_t(x);
    };
    auto setColour = [&](uint32_t x, uint32_t black) {  // pixels from x on are black or white
        if (x < width && (n & 1) != black) change(x);
    };

    BitWindow w{c, c.pos};
    uint32_t a0 = 0;
    bool black = false;
    Mode mode = Mode::None;
    int eolCount = 0;
    int16_t status = 0;
    auto stop = [&](int16_t result) {  // an early end: white from a0 on
        setColour(a0, 0);
        *count = n;
        return result;
    };
    auto ranOut = [&]() -> int16_t {  // a code runs past the coded data
        c.pos = c.totalBits;
        return stop(kFaxNoCode);
    };

    findB1(0, false);
    while (a0 < width) {
        const uint32_t bits = w.peek();
        if (mode != Mode::Uncompressed) {
            if ((bits >> 28) == 0xF) {
                // A run of four or more V0 codes, one 1 bit each (bits past
                // the data read as 0, so these lie within it): a1 = b1 each
                // time, right of a0 and of every listed change, and the next
                // b1 is the element after it. Shorter runs go one code at a
                // time below: on dense pages, where V0 codes come singly
                // among others, the loop's varying length costs more than it
                // saves.
                const uint32_t ones = bits == ~0u ? 32 : uint32_t(__builtin_clz(~bits));
                uint32_t used = 0;
                do {
                    const uint32_t b1 = changes[ib];
                    ++used;
                    a0 = b1;
                    black = !black;
                    if (b1 >= width) break;
                    out[n++] = uint16_t(b1);
                    ++ib;
                } while (used < ones);
                w.skip(used);
                mode = Mode::Vertical;
                continue;
            }
            const uint32_t codes = kVerticalRuns.entry[bits >> (32 - kVerticalCodeBits)];
            if (codes != 0) {
                // One to three vertical codes: a1 = b1 + delta, never left of
                // a0. False when the row is complete.
                auto vertical = [&](uint32_t v) {
                    w.skip(v & 7);
                    mode = Mode::Vertical;
                    const uint32_t b1 = changes[ib];
                    const int32_t to = int32_t(b1) + int32_t(v >> 3) - 3;
                    a0 = to > int32_t(a0) ? uint32_t(to) : a0;
                    black = !black;
                    if (a0 >= width) return false;
                    change(a0);
                    // The next b1: the element after this one, or the one
                    // before it when a0 moved left of that; past them, two at
                    // a time. The first step of two is taken without a
                    // branch: on halftones a right code often passes an
                    // element, in no pattern a predictor could follow.
                    // Beside the width entries at the end, and at a0 = 0,
                    // the general search.
                    if (b1 >= width || a0 == 0) {
                        findB1(a0, black);
                    } else {
                        const uint32_t from = a0 + 1;
                        size_t j = ib + 1;
                        j += 2 * size_t(changes[j] < from);
                        while (changes[j] < from) j += 2;
                        if (ib > 0 && changes[ib - 1] >= from) j = ib - 1;
                        ib = j;
                    }
                    return true;
                };
                if (w.p + (codes & 7) > c.totalBits) return ranOut();
                if (!vertical(codes & 0xFF)) break;
                // Codes past the data are left to the next round.
                const uint32_t second = (codes >> 8) & 0xFF, third = codes >> 16;
                if (second == 0 || w.p + (second & 7) > c.totalBits) continue;
                if (!vertical(second)) break;
                if (third == 0 || w.p + (third & 7) > c.totalBits) continue;
                if (!vertical(third)) break;
                continue;
            }
        }
        if (mode == Mode::Uncompressed) {
            const uint32_t window = bits >> (32 - kFaxLookupBits);
            // z: position of the first 1 bit in the window, 1 to 13; 14 if none.
            const uint32_t z = window ? uint32_t(__builtin_clz(window)) - 18 : 14;
            uint32_t need;
            if (w.p + (z >= 7 ? z + 1 : z == 6 ? 6 : z) > c.totalBits) return ranOut();
            if (z >= 7) {  // exit code: z - 7 white pixels, then the next run's colour
                need = z + 1;
                mode = Mode::None;
                a0 += z - 7;
                black = (bits >> (31 - z)) & 1;
                setColour(a0, black);
            } else if (z == 6) {  // five white pixels
                need = 6;
                a0 += 5;
                black = true;
            } else {  // z - 1 white pixels and one black pixel
                need = z;
                a0 += z - 1;
                setColour(a0, 1);
                setColour(a0 + 1, 0);
                black = false;
                a0 += 1;
            }
            w.skip(need);
        } else {
            const uint32_t z = bits ? uint32_t(__builtin_clz(bits)) : 32;
            if (z == 3) {  // pass: to b2, colour kept
                if (w.p + 4 > c.totalBits) return ranOut();
                w.skip(4);
                a0 = changes[ib + 1];
                mode = Mode::None;
            } else if (z == 2) {  // horizontal
                if (w.p + 3 > c.totalBits) return ranOut();
                w.skip(3);
                mode = Mode::Horizontal;
                // Two terminating codes are usually taken by one look-up.
                const uint32_t pair = w.p + kRunPairBits <= c.totalBits
                                          ? kRunPairs[black].entry[w.peek() >> (32 - kRunPairBits)]
                                          : 0;
                if (pair != 0) w.skip((pair >> 16) & 31);
                for (int k = 0; k < 2; ++k) {
                    if (pair != 0) {
                        const uint32_t run = k == 0 ? pair & 63 : (pair >> 6) & 63;
                        if (a0 + run > width) status = kFaxRunTooLong;
                        a0 += run;
                        black = !black;
                        if (a0 < width) change(a0);
                        continue;
                    }  // two runs, each make-up codes and a terminating code
                    const uint16_t* lookup = black ? blackLookup : whiteLookup;
                    uint32_t run = 0;
                    for (;;) {
                        const uint32_t window = w.peek() >> (32 - kFaxLookupBits);
                        const uint16_t entry = lookup[window];
                        const uint32_t index = entry & 0xFF;
                        if (index == kFaxNoCodeIndex) {
                            // A code cut off by the end of the data: nothing is left to retry.
                            if (CodeCutOff(c, w.p, lookup, window, kFaxLookupBits)) c.pos = c.totalBits;
                            return stop(kFaxNoCode);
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
                    a0 += run;
                    black = !black;
                    if (a0 < width) change(a0);
                }
            } else {
                // The first 7 bits are 0000001 or zero: uncompressed mode, EOL,
                // or a code of no meaning (z = 9, 10, 11, 13, 14), which consumes
                // z bits.  These codes leave the mode as it was, so a previous
                // vertical or horizontal mode switches the colour once more.
                const uint32_t window = bits >> (32 - kFaxLookupBits);
                const uint32_t zw = window ? uint32_t(__builtin_clz(window)) - 18 : 14;
                uint32_t need = zw;
                Mode next = mode;
                if (zw == 7 || zw == 8) {
                    next = Mode::Uncompressed;
                    need = zw + 3;
                } else if (zw == 12 && ++eolCount == 2) {
                    *endOfPage = 1;  // two EOLs: the end of the coded page
                    return stop(status);
                }
                if (w.p + need > c.totalBits) return ranOut();
                w.skip(need);
                mode = next;
                if (mode != Mode::None) {
                    black = !black;
                    // Uncompressed mode paints its pixels itself, from white.
                    if (mode == Mode::Uncompressed) setColour(a0, 0);
                    else change(a0);
                }
            }
        }
        if (a0 < width) findB1(a0, black);
    }
    if (a0 > width) status = kFaxRunTooLong;
    c.pos = w.p;
    *count = n;
    return status;
}

}  // namespace

int16_t Decode2dRow(CodedBits& c, const uint16_t* whiteLookup, const uint16_t* blackLookup,
                    uint8_t* row, uint32_t width, const uint8_t* ref, uint16_t* memory,
                    uint16_t* endOfPage) {
    RowMemory mem{memory, width};
    const uint16_t* changes = mem.recall(ref);
    // The row's spans go to the list the reference's elements are not in;
    // they are remembered only when the row was white before.
    uint16_t* out = mem.list(changes == mem.list(1) ? 2 : 1);
    const bool white = AllWhite(row, mem.rowBytes());
    if (changes == nullptr) {
        uint16_t* listed = mem.list(out == mem.list(1) ? 2 : 1);
        ListChanges(ref, width, listed);
        changes = listed;
    }
    uint32_t n = 0;
    const int16_t status = DecodeAgainst(c, whiteLookup, blackLookup, width, changes, out, &n, endOfPage);
    PaintSpans(row, out, n, width);
    mem.remember(row, white ? out : nullptr, n);
    return status;
}

int16_t FindEol(CodedBits& c) {
    size_t s = c.pos;
    while (s + 12 <= c.totalBits) {
        const uint32_t bits = Peek32(c, s);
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
