/*
 * The JPEG constant tables: the zig-zag to natural (row-major) order of the
 * 8x8 block, padded with zeros so that a run past position 63 lands on 0,
 * and the two tables that extend a received magnitude to a signed value.
 */
#pragma once

#include <cstdint>

struct JpegTables {
    uint16_t natural_order[80];
    uint16_t extend_test[16];   // entry s = 2^(s-1)
    int16_t extend_offset[16];  // entry s = 1 - 2^s
};

constexpr JpegTables MakeJpegTables() {
    JpegTables t{};
    // Walk the zig-zag path of ITU-T T.81 Figure A.6.
    int r = 0, c = 0;
    for (int k = 0; k < 64; ++k) {
        t.natural_order[k] = static_cast<uint16_t>(r * 8 + c);
        if (((r + c) & 1) == 0) {  // moving up and to the right
            if (c == 7) ++r;
            else if (r == 0) ++c;
            else { --r; ++c; }
        } else {  // moving down and to the left
            if (r == 7) ++c;
            else if (c == 0) ++r;
            else { ++r; --c; }
        }
    }
    for (int k = 64; k < 80; ++k) t.natural_order[k] = 0;
    t.extend_test[0] = 0;
    t.extend_offset[0] = 0;
    for (int s = 1; s < 16; ++s) {
        t.extend_test[s] = static_cast<uint16_t>(1 << (s - 1));
        t.extend_offset[s] = static_cast<int16_t>(1 - (1 << s));
    }
    return t;
}
