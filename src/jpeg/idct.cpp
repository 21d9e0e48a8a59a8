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
 * With SSE2 the row pipeline uses an eight-lane form of the same
 * arithmetic that writes samples directly, with AVX2 (when the processor
 * has it) the sixteen-lane form, two blocks at a time; j_rev_dct is the
 * plain form. The form is chosen once, on first use.
 */
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "jpeg/decoder.h"
#include "jpeg/huffman.h"
#include "jpeg/idct.h"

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


#if defined(__SSE2__)
// The same transform on eight lanes at once. The products are regrouped
// into pairs of 16-bit terms with 16-bit constants (multiplication
// distributes exactly over 32-bit wrap-around sums), so every output equals
// the scalar transform's bit for bit.
inline __m128i pair(int16_t a, int16_t b) { return _mm_set_epi16(b, a, b, a, b, a, b, a); }

struct IdctConstants {
    __m128i even_t3, even_t2, even_t0, even_t1;
    __m128i u0a, u0b, u1a, u1b, u2a, u2b, u3a, u3b;
    IdctConstants()
        : even_t3(pair(4433 + 6270, 4433)), even_t2(pair(4433, 4433 - 15137)),
          even_t0(pair(8192, 8192)), even_t1(pair(8192, -8192)),
          u0a(pair(2260, -6436)), u0b(pair(9633, -11363)),
          u1a(pair(6437, -11362)), u1b(pair(2261, 9633)),
          u2a(pair(9633, -2259)), u2b(pair(-11362, -6436)),
          u3a(pair(11363, 9633)), u3b(pair(6437, 2260)) {}
};

inline void transpose8(__m128i* r) {
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Descale four 32-bit lanes by n and keep their low 16 bits.
template <int kShift, bool kTruncate>
inline __m128i descale4(__m128i x) {
    x = _mm_srai_epi32(_mm_add_epi32(x, _mm_set1_epi32(1 << (kShift - 1))), kShift);
    if (kTruncate) x = _mm_srai_epi32(_mm_slli_epi32(x, 16), 16);
    return x;
}

template <int kShift, bool kTruncate>
inline void idct_lanes_half(const __m128i p04, const __m128i p26, const __m128i p13, const __m128i p57,
                            const IdctConstants& k, __m128i* o) {
    __m128i t3 = _mm_madd_epi16(p26, k.even_t3);
    __m128i t2 = _mm_madd_epi16(p26, k.even_t2);
    __m128i t0 = _mm_madd_epi16(p04, k.even_t0);
    __m128i t1 = _mm_madd_epi16(p04, k.even_t1);
    __m128i e10 = _mm_add_epi32(t0, t3), e13 = _mm_sub_epi32(t0, t3);
    __m128i e11 = _mm_add_epi32(t1, t2), e12 = _mm_sub_epi32(t1, t2);
    __m128i u0 = _mm_add_epi32(_mm_madd_epi16(p13, k.u0a), _mm_madd_epi16(p57, k.u0b));
    __m128i u1 = _mm_add_epi32(_mm_madd_epi16(p13, k.u1a), _mm_madd_epi16(p57, k.u1b));
    __m128i u2 = _mm_add_epi32(_mm_madd_epi16(p13, k.u2a), _mm_madd_epi16(p57, k.u2b));
    __m128i u3 = _mm_add_epi32(_mm_madd_epi16(p13, k.u3a), _mm_madd_epi16(p57, k.u3b));
    o[0] = descale4<kShift, kTruncate>(_mm_add_epi32(e10, u3));
    o[7] = descale4<kShift, kTruncate>(_mm_sub_epi32(e10, u3));
    o[1] = descale4<kShift, kTruncate>(_mm_add_epi32(e11, u2));
    o[6] = descale4<kShift, kTruncate>(_mm_sub_epi32(e11, u2));
    o[2] = descale4<kShift, kTruncate>(_mm_add_epi32(e12, u1));
    o[5] = descale4<kShift, kTruncate>(_mm_sub_epi32(e12, u1));
    o[3] = descale4<kShift, kTruncate>(_mm_add_epi32(e13, u0));
    o[4] = descale4<kShift, kTruncate>(_mm_sub_epi32(e13, u0));
}

// The 1-D transform down the eight lanes of d[0..7] (16-bit), in place.
template <int kShift, bool kTruncate>
inline void idct_lanes(__m128i* d, const IdctConstants& k) {
    __m128i lo[8], hi[8];
    idct_lanes_half<kShift, kTruncate>(_mm_unpacklo_epi16(d[0], d[4]), _mm_unpacklo_epi16(d[2], d[6]),
                                       _mm_unpacklo_epi16(d[1], d[3]), _mm_unpacklo_epi16(d[5], d[7]), k, lo);
    idct_lanes_half<kShift, kTruncate>(_mm_unpackhi_epi16(d[0], d[4]), _mm_unpackhi_epi16(d[2], d[6]),
                                       _mm_unpackhi_epi16(d[1], d[3]), _mm_unpackhi_epi16(d[5], d[7]), k, hi);
    for (int i = 0; i < 8; ++i) d[i] = _mm_packs_epi32(lo[i], hi[i]);
}
#endif

// The plain transform of one block, level-shifted and clamped into 8 rows
// of samples at column x.
inline void idct_block_plain(const JCOEF* block, JSAMPARRAY rows, uint32_t x) {
    JCOEF tmp[64];
    std::memcpy(tmp, block, sizeof tmp);
    j_rev_dct(tmp, nullptr);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) rows[r][x + uint32_t(c)] = clamp_sample(int32_t(tmp[8 * r + c]) + 128);
}

// The sample every position of a block with only a DC term receives: pass 1
// gives dc x 4 across row 0, pass 2 the same value everywhere.
inline JSAMPLE dc_only_sample(JCOEF dc) {
    int32_t d0 = int16_t(uint32_t(int32_t(dc)) << 2);
    int32_t v = (d0 * 8192 + (1 << 17)) >> 18;
    return clamp_sample(v + 128);
}

void idct_row_plain(const JBLOCK* blocks, uint32_t count, JSAMPARRAY rows) {
    for (uint32_t j = 0; j < count; ++j) idct_block_plain(blocks[j], rows, 8 * j);
}

#if defined(__SSE2__)
// Inverse DCT of one block straight into 8 rows of samples at column x.
inline void idct_block_sse2(const JCOEF* block, JSAMPARRAY rows, uint32_t x) {
    const IdctConstants k;
    __m128i r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
    __m128i ac = _mm_or_si128(_mm_or_si128(_mm_or_si128(r[1], r[2]), _mm_or_si128(r[3], r[4])),
                              _mm_or_si128(_mm_or_si128(r[5], r[6]), r[7]));
    ac = _mm_or_si128(ac, _mm_andnot_si128(_mm_cvtsi32_si128(0xFFFF), r[0]));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(ac, _mm_setzero_si128())) == 0xFFFF) {
        const JSAMPLE s = dc_only_sample(block[0]);
        for (int i = 0; i < 8; ++i) std::memset(rows[i] + x, s, 8);
        return;
    }
    transpose8(r);
    idct_lanes<11, true>(r, k);  // pass 1: the rows, laid out as lanes
    transpose8(r);
    idct_lanes<18, false>(r, k);  // pass 2: the columns
    const __m128i bias = _mm_set1_epi16(128);
    for (int i = 0; i < 8; i += 2) {
        __m128i s = _mm_packus_epi16(_mm_adds_epi16(r[i], bias), _mm_adds_epi16(r[i + 1], bias));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[i] + x), s);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[i + 1] + x), _mm_srli_si128(s, 8));
    }
}

void idct_row_sse2(const JBLOCK* blocks, uint32_t count, JSAMPARRAY rows) {
    for (uint32_t j = 0; j < count; ++j) idct_block_sse2(blocks[j], rows, 8 * j);
}
#endif

#if TJ_JPEG_AVX2
// Two blocks at once: the eight-lane form above with each 128-bit half of
// a register holding one block, so every shuffle stays within its half and
// a row of the pair is 16 neighbouring samples.
#define TJ_AVX2 __attribute__((target("avx2")))

TJ_AVX2 inline __m256i pair256(int16_t a, int16_t b) {
    return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(a)) | (uint32_t(uint16_t(b)) << 16)));
}

TJ_AVX2 inline void transpose8x2(__m256i* r) {
    __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

template <int kShift, bool kTruncate>
TJ_AVX2 inline __m256i descale8(__m256i x) {
    x = _mm256_srai_epi32(_mm256_add_epi32(x, _mm256_set1_epi32(1 << (kShift - 1))), kShift);
    if (kTruncate) x = _mm256_srai_epi32(_mm256_slli_epi32(x, 16), 16);
    return x;
}

// The constants of IdctConstants, as 32-bit pair words.
template <int kShift, bool kTruncate>
TJ_AVX2 inline void idct_lanes_half256(__m256i p04, __m256i p26, __m256i p13, __m256i p57, __m256i* o) {
    __m256i t3 = _mm256_madd_epi16(p26, pair256(4433 + 6270, 4433));
    __m256i t2 = _mm256_madd_epi16(p26, pair256(4433, 4433 - 15137));
    __m256i t0 = _mm256_madd_epi16(p04, pair256(8192, 8192));
    __m256i t1 = _mm256_madd_epi16(p04, pair256(8192, -8192));
    __m256i e10 = _mm256_add_epi32(t0, t3), e13 = _mm256_sub_epi32(t0, t3);
    __m256i e11 = _mm256_add_epi32(t1, t2), e12 = _mm256_sub_epi32(t1, t2);
    __m256i u0 = _mm256_add_epi32(_mm256_madd_epi16(p13, pair256(2260, -6436)),
                                  _mm256_madd_epi16(p57, pair256(9633, -11363)));
    __m256i u1 = _mm256_add_epi32(_mm256_madd_epi16(p13, pair256(6437, -11362)),
                                  _mm256_madd_epi16(p57, pair256(2261, 9633)));
    __m256i u2 = _mm256_add_epi32(_mm256_madd_epi16(p13, pair256(9633, -2259)),
                                  _mm256_madd_epi16(p57, pair256(-11362, -6436)));
    __m256i u3 = _mm256_add_epi32(_mm256_madd_epi16(p13, pair256(11363, 9633)),
                                  _mm256_madd_epi16(p57, pair256(6437, 2260)));
    o[0] = descale8<kShift, kTruncate>(_mm256_add_epi32(e10, u3));
    o[7] = descale8<kShift, kTruncate>(_mm256_sub_epi32(e10, u3));
    o[1] = descale8<kShift, kTruncate>(_mm256_add_epi32(e11, u2));
    o[6] = descale8<kShift, kTruncate>(_mm256_sub_epi32(e11, u2));
    o[2] = descale8<kShift, kTruncate>(_mm256_add_epi32(e12, u1));
    o[5] = descale8<kShift, kTruncate>(_mm256_sub_epi32(e12, u1));
    o[3] = descale8<kShift, kTruncate>(_mm256_add_epi32(e13, u0));
    o[4] = descale8<kShift, kTruncate>(_mm256_sub_epi32(e13, u0));
}

template <int kShift, bool kTruncate>
TJ_AVX2 inline void idct_lanes256(__m256i* d) {
    __m256i lo[8], hi[8];
    idct_lanes_half256<kShift, kTruncate>(_mm256_unpacklo_epi16(d[0], d[4]), _mm256_unpacklo_epi16(d[2], d[6]),
                                          _mm256_unpacklo_epi16(d[1], d[3]), _mm256_unpacklo_epi16(d[5], d[7]), lo);
    idct_lanes_half256<kShift, kTruncate>(_mm256_unpackhi_epi16(d[0], d[4]), _mm256_unpackhi_epi16(d[2], d[6]),
                                          _mm256_unpackhi_epi16(d[1], d[3]), _mm256_unpackhi_epi16(d[5], d[7]), hi);
    for (int i = 0; i < 8; ++i) d[i] = _mm256_packs_epi32(lo[i], hi[i]);
}

// Blocks a and b into columns x to x + 15 of 8 rows.
TJ_AVX2 inline void idct_pair_avx2(const JCOEF* a, const JCOEF* b, JSAMPARRAY rows, uint32_t x) {
    __m256i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * i)), 1);
    __m256i ac = _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(r[1], r[2]), _mm256_or_si256(r[3], r[4])),
                                 _mm256_or_si256(_mm256_or_si256(r[5], r[6]), r[7]));
    const __m256i notDc = _mm256_set_epi32(-1, -1, -1, int32_t(0xFFFF0000u), -1, -1, -1, int32_t(0xFFFF0000u));
    ac = _mm256_or_si256(ac, _mm256_and_si256(notDc, r[0]));
    if (_mm256_testz_si256(ac, ac)) {
        // Both blocks hold only their DC terms.
        const JSAMPLE sa = dc_only_sample(a[0]), sb = dc_only_sample(b[0]);
        const __m128i v = _mm_unpacklo_epi64(_mm_set1_epi8(char(sa)), _mm_set1_epi8(char(sb)));
        for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[i] + x), v);
        return;
    }
    transpose8x2(r);
    idct_lanes256<11, true>(r);  // pass 1: the rows, laid out as lanes
    transpose8x2(r);
    idct_lanes256<18, false>(r);  // pass 2: the columns
    const __m256i bias = _mm256_set1_epi16(128);
    for (int i = 0; i < 8; i += 2) {
        // Per half: row i then row i + 1 of its block; reordered so that
        // row i of both blocks lies in the low half.
        __m256i s = _mm256_packus_epi16(_mm256_adds_epi16(r[i], bias), _mm256_adds_epi16(r[i + 1], bias));
        s = _mm256_permute4x64_epi64(s, 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[i] + x), _mm256_castsi256_si128(s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[i + 1] + x), _mm256_extracti128_si256(s, 1));
    }
}

TJ_AVX2 void idct_row_avx2(const JBLOCK* blocks, uint32_t count, JSAMPARRAY rows) {
    uint32_t j = 0;
    for (; j + 2 <= count; j += 2) idct_pair_avx2(blocks[j], blocks[j + 1], rows, 8 * j);
    if (j < count) idct_block_sse2(blocks[j], rows, 8 * j);
}
#endif

}  // namespace

void j_rev_dct(JCOEF* block, JpegDecoder*) {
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

IdctRowFn idct_row_kernel(JpegSimd simd) {
#if TJ_JPEG_AVX2
    if (simd == JpegSimd::Avx2 && jpeg_simd_best() == JpegSimd::Avx2) return &idct_row_avx2;
#endif
#if defined(__SSE2__)
    if (simd != JpegSimd::Plain) return &idct_row_sse2;
#endif
    (void)simd;
    return &idct_row_plain;
}

void reverse_DCT(JBLOCKIMAGE coefficient_row, JSAMPIMAGE sampled, int first_row, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    // Chosen once for the processor; constant from then on.
    static const IdctRowFn kRow = idct_row_kernel(jpeg_simd_best());
    // The range-limit table spans -256..511; the results of damaged data can
    // lie beyond it, so the level-shifted value is clamped directly, which
    // gives the table's value wherever the table has one.
    for (int ci = 0; ci < js.scan_component_count; ++ci) {
        const ComponentInfo* comp = js.scan_components[ci];
        uint32_t blocks = comp->sampled_width / 8;
        JSAMPARRAY out = sampled[ci];
        for (int b = 0; b < comp->mcu_height; ++b) kRow(coefficient_row[ci][b], blocks, out + first_row + 8 * b);
    }
}

void disassemble_noninterleaved_MCU(JBLOCKIMAGE coefficient_row, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    JBLOCKROW row = coefficient_row[0][0];
    std::memset(row, 0, size_t(js.mcus_per_row) * sizeof(JBLOCK));
    const JBLOCKROW first[1] = {row};
    const uint32_t step[1] = {1};
    huff_decode_mcu_row(first, step, js.mcus_per_row, dec);
}

void disassemble_interleaved_MCU(JBLOCKIMAGE coefficient_row, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    // Block slot by slot: each component's blocks of an MCU, row by row.
    JBLOCKROW first[kJpegMaxBlocksInMcu];
    uint32_t step[kJpegMaxBlocksInMcu];
    int n = 0;
    for (int ci = 0; ci < js.scan_component_count; ++ci) {
        const ComponentInfo* comp = js.scan_components[ci];
        for (int r = 0; r < comp->mcu_height; ++r) {
            std::memset(coefficient_row[ci][r], 0, size_t(js.mcus_per_row) * comp->mcu_width * sizeof(JBLOCK));
            for (int c = 0; c < comp->mcu_width; ++c)
                if (n < kJpegMaxBlocksInMcu) {
                    first[n] = coefficient_row[ci][r] + c;
                    step[n++] = uint32_t(comp->mcu_width);
                }
        }
    }
    huff_decode_mcu_row(first, step, js.mcus_per_row, dec);
}
