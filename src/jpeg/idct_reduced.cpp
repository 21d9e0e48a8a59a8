/*
 * The reduced inverse DCT (see idct_reduced.h). The mean of a group of
 * the 8 x 8 transform is linear in the coefficients: a one-dimensional
 * group mean of basis function u over samples N m to N m + N - 1 is
 *   (C(u) / 2) (1 / N) sum_j cos((2 (N m + j) + 1) u pi / 16),
 * and a two-dimensional one the product of a row and a column weight. The
 * weights are held as integers scaled by 2^16; a block's groups are the
 * sums of its nonzero coefficients times their weights (most coefficients
 * are zero, so only those are visited), carried out on unsigned words so
 * that the wrap-around of contrived coefficients is defined.
 */
#include "jpeg/idct_reduced.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "jpeg/idct.h"
#include "jpeg/simd.h"

namespace {

constexpr int kWeightBits = 16;

inline JSAMPLE clamp_sample(int32_t v) {
    return static_cast<JSAMPLE>(static_cast<uint32_t>(v) <= 255u ? v : (v < 0 ? 0 : 255));
}

// The one-dimensional group means of the basis functions at reduction f
// (1, 2, 4, 8): one[m][u] for group m of 8 / f.
struct GroupMeans {
    double one[8][8];
    explicit GroupMeans(int f) {
        const double pi = 3.14159265358979323846;
        for (int m = 0; m < 8 / f; ++m)
            for (int u = 0; u < 8; ++u) {
                double s = 0;
                for (int j = 0; j < f; ++j) s += std::cos((2.0 * (f * m + j) + 1.0) * u * pi / 16.0);
                const double cu = u == 0 ? std::sqrt(0.5) : 1.0;
                one[m][u] = cu / 2.0 * s / f;
            }
    }
};

// The weights of one reduction: for each coefficient (row-major, as the
// blocks hold them) the group weights it adds with, group (n, m) at
// kx n + m.
template <int kFx, int kFy>
struct ReducedWeights {
    static constexpr int kx = 8 / kFx, ky = 8 / kFy;
    int32_t w[64][kx * ky];
    ReducedWeights() {
        const GroupMeans across(kFx), down(kFy);
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u)
                for (int n = 0; n < ky; ++n)
                    for (int m = 0; m < kx; ++m)
                        w[8 * v + u][kx * n + m] = static_cast<int32_t>(
                            std::lround(down.one[n][v] * across.one[m][u] * double(1 << kWeightBits)));
    }
};

// The coefficients of a block that are not zero, one bit each.
inline uint64_t NonzeroMask(const JCOEF* block) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (int i = 0; i < 8; i += 2) {
        const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i)), zero);
        const __m128i b =
            _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i + 8)), zero);
        const uint32_t zeros = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
        mask |= uint64_t(~zeros & 0xFFFFu) << (8 * i);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        if (block[i] != 0) mask |= uint64_t(1) << i;
    return mask;
#endif
}

template <int kFx, int kFy>
void BlockReduced(const JCOEF* block, JSAMPARRAY rows, uint32_t x, const ReducedWeights<kFx, kFy>& t) {
    constexpr int kx = 8 / kFx, ky = 8 / kFy;
    uint32_t acc[kx * ky];
    for (auto& a : acc) a = uint32_t(1) << (kWeightBits - 1);
    for (uint64_t mask = NonzeroMask(block); mask != 0; mask &= mask - 1) {
        const int i = __builtin_ctzll(mask);
        const uint32_t c = uint32_t(int32_t(block[i]));
        for (int g = 0; g < kx * ky; ++g) acc[g] += c * uint32_t(t.w[i][g]);
    }
    for (int n = 0; n < ky; ++n)
        for (int m = 0; m < kx; ++m)
            rows[n][x + uint32_t(m)] = clamp_sample((int32_t(acc[kx * n + m]) >> kWeightBits) + 128);
}

template <int kFx, int kFy>
void RowReduced(const JBLOCK* blocks, uint32_t count, JSAMPARRAY rows, uint32_t x) {
    static const ReducedWeights<kFx, kFy> kWeights;
    constexpr int kx = 8 / kFx;
    for (uint32_t j = 0; j < count; ++j) BlockReduced<kFx, kFy>(blocks[j], rows, x + uint32_t(kx) * j, kWeights);
}

// The full transform, through the pipeline's row kernel.
void RowFull(const JBLOCK* blocks, uint32_t count, JSAMPARRAY rows, uint32_t x) {
    static const IdctRowFn kRow = idct_row_kernel(jpeg_simd_best());
    JSAMPROW at[8];
    for (int i = 0; i < 8; ++i) at[i] = rows[i] + x;
    kRow(blocks, count, at);
}

// Only the DC term: its weight is 1/8 (scaled, 8192).
void RowDcOnly(const JBLOCK* blocks, uint32_t count, JSAMPARRAY rows, uint32_t x) {
    JSAMPROW out = rows[0] + x;
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t acc = uint32_t(int32_t(blocks[j][0])) * 8192u + (uint32_t(1) << (kWeightBits - 1));
        out[j] = clamp_sample((int32_t(acc) >> kWeightBits) + 128);
    }
}

// The rounded mean of count sample sums, count > 0.
inline JSAMPLE RoundedMean(int32_t sum, int32_t count) { return static_cast<JSAMPLE>((sum + count / 2) / count); }

using ReducedRowFn = void (*)(const JBLOCK*, uint32_t, JSAMPARRAY, uint32_t);

// The row forms by log2 of the factor across, then down.
constexpr ReducedRowFn kReducedRows[4][4] = {
    {RowFull, RowReduced<1, 2>, RowReduced<1, 4>, RowReduced<1, 8>},
    {RowReduced<2, 1>, RowReduced<2, 2>, RowReduced<2, 4>, RowReduced<2, 8>},
    {RowReduced<4, 1>, RowReduced<4, 2>, RowReduced<4, 4>, RowReduced<4, 8>},
    {RowReduced<8, 1>, RowReduced<8, 2>, RowReduced<8, 4>, RowDcOnly},
};

inline int Log2Factor(int f) { return f >= 8 ? 3 : f >= 4 ? 2 : f >= 2 ? 1 : 0; }

}  // namespace

void idct_row_reduced(const JBLOCK* blocks, uint32_t count, JSAMPARRAY rows, uint32_t x, int fx, int fy) {
    if (count != 0) kReducedRows[Log2Factor(fx)][Log2Factor(fy)](blocks, count, rows, x);
}

void idct_block_reduced_edge(const JCOEF* block, JSAMPARRAY rows, uint32_t x, int fx, int fy, int valid_columns,
                             int valid_rows) {
    JCOEF tmp[64];
    std::memcpy(tmp, block, sizeof tmp);
    j_rev_dct(tmp, nullptr);
    // The samples the full-size rows hold.
    int32_t s[64];
    for (int i = 0; i < 64; ++i) s[i] = clamp_sample(int32_t(tmp[i]) + 128);
    for (int n = 0; n < 8 / fy; ++n)
        for (int m = 0; m < 8 / fx; ++m) {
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
