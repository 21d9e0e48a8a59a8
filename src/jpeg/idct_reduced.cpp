/*
 * The reduced inverse DCT (see idct_reduced.h).
 */
#include "jpeg/idct_reduced.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "jpeg/idct.h"
#include "jpeg/simd.h"

namespace {

// Turns rows of coefficient blocks into reduced samples, the reduction factors choosing the way.
// idct_row_reduced takes the mean straight from the DC term at 8 x 8, lets the row kernel write to
// the output at 1 x 1, and otherwise transforms into the caller's scratch rows and averages groups
// from there. idct_block_reduced_edge handles one block by itself, because its groups may be cut
// short by the image edge and then need a true division instead of a shift. Both paths average
// samples that are already level-shifted and clamped to 0..255, so a full group rounds the same
// way in either.
inline JSAMPLE clamp_sample(int32_t v) {
    return static_cast<JSAMPLE>(static_cast<uint32_t>(v) <= 255u ? v : (v < 0 ? 0 : 255));
}

// The rounded mean of count sample sums, count > 0.
inline JSAMPLE RoundedMean(int32_t sum, int32_t count) { return static_cast<JSAMPLE>((sum + count / 2) / count); }

// Only the DC term: the block's mean is dc / 8, rounded (half up), level-
// shifted and clamped.
void RowDcOnly(const JBLOCK* blocks, uint32_t count, JSAMPARRAY rows, uint32_t x) {
    JSAMPROW out = rows[0] + x;
    for (uint32_t j = 0; j < count; ++j) {
        const int32_t dc = blocks[j][0];
        // The shift rounds towards minus infinity, so adding 4 first gives half up for negative
        // values too: dc = 20 gives 24 >> 3 = 3 and sample 131, dc = -4 gives 0 and sample 128. At
        // dc = 1020 the result is 256, which is why the clamp is needed.
        out[j] = clamp_sample(((dc + 4) >> 3) + 128);
    }
}

// The means of 2 x 2 groups of 8 rows of `columns` samples.
void AverageTwoByTwo(JSAMPARRAY in, uint32_t columns, JSAMPARRAY rows, uint32_t x) {
    for (int n = 0; n < 4; ++n) {
        const JSAMPLE* a = in[2 * n];
        const JSAMPLE* b = in[2 * n + 1];
        JSAMPLE* out = rows[n] + x;
        uint32_t c = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1), two = _mm_set1_epi32(2);
        // Sixteen columns of two rows become eight output samples per pass. As columns is a
        // multiple of 8, eight may be left over for the scalar loop below, which rounds
        // identically.
        for (; c + 16 <= columns; c += 16) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + c));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + c));
            const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
            const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
            // Multiplying by ones makes madd add neighbouring 16-bit column sums into 32-bit
            // lanes. A group sums to at most 4 x 255 = 1020, so after the rounding shift the value
            // fits a byte and the two packs lose nothing.
            const __m128i slo = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(lo, ones), two), 2);
            const __m128i shi = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(hi, ones), two), 2);
            const __m128i s16 = _mm_packs_epi32(slo, shi);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c / 2), _mm_packus_epi16(s16, s16));
        }
#endif
        for (; c < columns; c += 2) out[c / 2] = JSAMPLE((a[c] + a[c + 1] + b[c] + b[c + 1] + 2) >> 2);
    }
}

// The means of fx x fy groups of 8 rows of `columns` samples (a multiple
// of 8): each group's rows summed down, a stretch of columns at a time,
// then across.
void AverageGroups(JSAMPARRAY in, uint32_t columns, JSAMPARRAY rows, uint32_t x, int fx, int fy) {
    if (fx == 2 && fy == 2) {
        AverageTwoByTwo(in, columns, rows, x);
        return;
    }
    // fx x fy is a power of two.
    int shift = 0;
    while ((1 << shift) < fx * fy) ++shift;
    // Half the group size, for rounding to nearest: a 4 x 2 group gives shift 3 and half 4, so a
    // sum of 12 becomes 16 >> 3 = 2.
    const uint32_t half = uint32_t(1) << shift >> 1;
    // A multiple of 8, hence of each possible fx, so no group straddles two stretches.
    constexpr uint32_t kStretch = 64;
    // Sixteen bits are enough: at most 8 rows are summed down, giving 8 x 255 = 2040 per column.
    uint16_t sums[kStretch];
    for (int n = 0; n < 8 / fy; ++n) {
        JSAMPLE* out = rows[n] + x;
        for (uint32_t c0 = 0; c0 < columns; c0 += kStretch) {
            const uint32_t length = columns - c0 < kStretch ? columns - c0 : kStretch;
            uint32_t c = 0;
#if defined(__SSE2__)
            const __m128i zero = _mm_setzero_si128();
            for (; c + 16 <= length; c += 16) {
                __m128i lo = zero, hi = zero;
                for (int r = 0; r < fy; ++r) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[fy * n + r] + c0 + c));
                    lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
                    hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + c), lo);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + c + 8), hi);
            }
#endif
            for (; c < length; ++c) {
                uint32_t sum = 0;
                for (int r = 0; r < fy; ++r) sum += in[fy * n + r][c0 + c];
                sums[c] = static_cast<uint16_t>(sum);
            }
            for (uint32_t m = 0; m < length / uint32_t(fx); ++m) {
                uint32_t sum = half;
                for (int k = 0; k < fx; ++k) sum += sums[uint32_t(fx) * m + uint32_t(k)];
                // c0 is a multiple of fx, so the output index carries on across stretches: with fx
                // = 4, the second stretch starts at out[16].
                out[(c0 + uint32_t(fx) * m) / uint32_t(fx)] = static_cast<JSAMPLE>(sum >> shift);
            }
        }
    }
}

}  // namespace

void idct_row_reduced(const JBLOCK* blocks, uint32_t count, JSAMPARRAY rows, uint32_t x, int fx, int fy,
                      JSAMPARRAY scratch) {
    if (count == 0) return;
    if (fx == 8 && fy == 8) {
        RowDcOnly(blocks, count, rows, x);
        return;
    }
    // Chosen once for the processor; constant from then on.
    static const IdctRowFn kRow = idct_row_kernel(jpeg_simd_best());
    if (fx == 1 && fy == 1) {
        // The kernel writes from column 0 of the rows it is given, so the offset x goes into a
        // shifted set of row pointers.
        JSAMPROW at[8];
        for (int i = 0; i < 8; ++i) at[i] = rows[i] + x;
        kRow(blocks, count, at);
        return;
    }
    kRow(blocks, count, scratch);
    AverageGroups(scratch, 8 * count, rows, x, fx, fy);
}

void idct_block_reduced_edge(const JCOEF* block, JSAMPARRAY rows, uint32_t x, int fx, int fy, int valid_columns,
                             int valid_rows) {
    // j_rev_dct works in place and the caller's block is const, so a copy is transformed.
    JCOEF tmp[64];
    std::memcpy(tmp, block, sizeof tmp);
    j_rev_dct(tmp, nullptr);
    // The samples the full-size rows hold.
    int32_t s[64];
    for (int i = 0; i < 64; ++i) s[i] = clamp_sample(int32_t(tmp[i]) + 128);
    for (int n = 0; n < 8 / fy; ++n)
        for (int m = 0; m < 8 / fx; ++m) {
            // Each axis is clipped separately, and only where the valid edge falls inside the
            // group. With fy = 4 and valid_rows = 5, the second group covers rows 4 to 7 and is
            // cut to row 4 alone; with valid_rows = 4 it lies in the padding and keeps its four
            // rows. The group is therefore never empty, and the divisor below stays above zero.
            int r1 = fy * (n + 1), c1 = fx * (m + 1);
            const int r0 = fy * n, c0 = fx * m;
            // A group with samples of the image counts those only.
            if (r0 < valid_rows && r1 > valid_rows) r1 = valid_rows;
            if (c0 < valid_columns && c1 > valid_columns) c1 = valid_columns;
            int32_t sum = 0;
            for (int r = r0; r < r1; ++r)
                for (int c = c0; c < c1; ++c) sum += s[8 * r + c];
            rows[n][x + uint32_t(m)] = RoundedMean(sum, (r1 - r0) * (c1 - c0));
        }
}
