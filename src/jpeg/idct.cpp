/*
 * MCU disassembly and the inverse DCT. The disassemblers clear one MCU
 * row of coefficient blocks and have the Huffman decoder fill them; the
 * inverse DCT is the separable scaled-integer Loeffler-Ligtenberg-Moschytz
 * transform with 13-bit constants and 2 extra bits between the passes,
 * in place on the 16-bit coefficients, followed by the level shift and
 * clamping into the sampled rows.
 *
 * The arithmetic is signed 32-bit; it is carried out on unsigned words so
 * that the wrap-around of contrived coefficients is defined, and the
 * results are stored as 16-bit values exactly as the transform prescribes.
 */
#include <cstring>

#include "jpeg/decoder.h"

namespace {

constexpr uint32_t c0 = 2446, c1 = 3196, c2 = 4433, c3 = 6270, c4 = 7373, c5 = 9633, c6 = 12299,
                   c7 = 15137, c8 = 16069, c9 = 16819, c10 = 20995, c11 = 25172;

inline JCOEF descale(uint32_t x, int n) {
    uint32_t rounded = x + (uint32_t(1) << (n - 1));
    return static_cast<JCOEF>(static_cast<int32_t>(rounded) >> n);
}

// One 1-D transform over eight elements spaced `stride` apart.
template <int kStride, int kShift>
inline void idct_1d(JCOEF* d) {
    uint32_t d0 = uint32_t(int32_t(d[0])), d1 = uint32_t(int32_t(d[kStride])),
             d2 = uint32_t(int32_t(d[2 * kStride])), d3 = uint32_t(int32_t(d[3 * kStride])),
             d4 = uint32_t(int32_t(d[4 * kStride])), d5 = uint32_t(int32_t(d[5 * kStride])),
             d6 = uint32_t(int32_t(d[6 * kStride])), d7 = uint32_t(int32_t(d[7 * kStride]));
    // Even part.
    uint32_t z1 = (d2 + d6) * c2;
    uint32_t t2 = z1 - d6 * c7;
    uint32_t t3 = z1 + d2 * c3;
    uint32_t t0 = (d0 + d4) << 13;
    uint32_t t1 = (d0 - d4) << 13;
    uint32_t e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
    // Odd part.
    z1 = d7 + d1;
    uint32_t z2 = d5 + d3;
    uint32_t z3 = d7 + d3;
    uint32_t z4 = d5 + d1;
    uint32_t z5 = (z3 + z4) * c5;
    uint32_t u0 = d7 * c0, u1 = d5 * c9, u2 = d3 * c11, u3 = d1 * c6;
    z1 = (0u - z1) * c4;
    z2 = (0u - z2) * c10;
    z3 = (0u - z3) * c8 + z5;
    z4 = (0u - z4) * c1 + z5;
    u0 += z1 + z3;
    u1 += z2 + z4;
    u2 += z2 + z3;
    u3 += z1 + z4;
    d[0] = descale(e10 + u3, kShift);
    d[7 * kStride] = descale(e10 - u3, kShift);
    d[kStride] = descale(e11 + u2, kShift);
    d[6 * kStride] = descale(e11 - u2, kShift);
    d[2 * kStride] = descale(e12 + u1, kShift);
    d[5 * kStride] = descale(e12 - u1, kShift);
    d[3 * kStride] = descale(e13 + u0, kShift);
    d[4 * kStride] = descale(e13 - u0, kShift);
}

inline JSAMPLE clamp_sample(int32_t v) {
    return static_cast<JSAMPLE>(static_cast<uint32_t>(v) <= 255u ? v : (v < 0 ? 0 : 255));
}

}  // namespace

void j_rev_dct(JCOEF* block, InstanceRecord*) {
    for (int r = 0; r < 8; ++r) {
        JCOEF* row = block + 8 * r;
        if ((row[1] | row[2] | row[3] | row[4] | row[5] | row[6] | row[7]) == 0) {
            JCOEF dc = static_cast<JCOEF>(uint32_t(int32_t(row[0])) << 2);
            for (int c = 0; c < 8; ++c) row[c] = dc;
        } else {
            idct_1d<1, 11>(row);
        }
    }
    for (int c = 0; c < 8; ++c) idct_1d<8, 18>(block + c);
}

void reverse_DCT(JBLOCKIMAGE coefficient_row, JSAMPIMAGE sampled, int first_row, InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    // The range-limit table spans -256..511; the results of damaged data can
    // lie beyond it, so the level-shifted value is clamped directly, which
    // gives the table's value wherever the table has one.
    for (int ci = 0; ci < js.scan_component_count; ++ci) {
        const ComponentInfo* comp = js.scan_components[ci];
        uint32_t blocks = comp->sampled_width / 8;
        JSAMPARRAY out = sampled[ci];
        for (int b = 0; b < comp->mcu_height; ++b) {
            JBLOCKROW row = coefficient_row[ci][b];
            for (uint32_t j = 0; j < blocks; ++j) {
                JCOEF* blk = row[j];
                j_rev_dct(blk, rec);
                for (int r = 0; r < 8; ++r) {
                    JSAMPLE* dst = out[first_row + 8 * b + r] + 8 * j;
                    const JCOEF* src = blk + 8 * r;
                    for (int c = 0; c < 8; ++c) dst[c] = clamp_sample(int32_t(src[c]) + 128);
                }
            }
        }
    }
}

void disassemble_noninterleaved_MCU(JBLOCKIMAGE coefficient_row, InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    JBLOCKROW row = coefficient_row[0][0];
    std::memset(row, 0, size_t(js.mcus_per_row) * sizeof(JBLOCK));
    JBLOCKROW blocks[1];
    for (uint32_t m = 0; m < js.mcus_per_row; ++m) {
        blocks[0] = row + m;
        huff_decode_mcu(blocks, rec);
    }
}

void disassemble_interleaved_MCU(JBLOCKIMAGE coefficient_row, InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    for (int ci = 0; ci < js.scan_component_count; ++ci) {
        const ComponentInfo* comp = js.scan_components[ci];
        for (int r = 0; r < comp->mcu_height; ++r)
            std::memset(coefficient_row[ci][r], 0, size_t(js.mcus_per_row) * comp->mcu_width * sizeof(JBLOCK));
    }
    JBLOCKROW blocks[kJpegMaxBlocksInMcu];
    for (uint32_t m = 0; m < js.mcus_per_row; ++m) {
        int n = 0;
        for (int ci = 0; ci < js.scan_component_count; ++ci) {
            const ComponentInfo* comp = js.scan_components[ci];
            for (int r = 0; r < comp->mcu_height; ++r)
                for (int c = 0; c < comp->mcu_width; ++c)
                    if (n < kJpegMaxBlocksInMcu) blocks[n++] = coefficient_row[ci][r] + (m * comp->mcu_width + c);
        }
        huff_decode_mcu(blocks, rec);
    }
}
