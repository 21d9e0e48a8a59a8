/*
 * Upsampling by replication and colour conversion: each component's
 * sampled rows are brought to full size, then turned into grey rows or
 * interleaved red, green, blue rows. YCbCr uses four tables built once per
 * image, so the pixel loop has table look-ups and additions only.
 */
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "jpeg/decoder.h"
#include "base/pixel_bytes.h"
#include "jpeg/color.h"
#include "jpeg/memory.h"

void fullsize_upsample(int, uint32_t in_width, int, uint32_t out_width, int out_rows, JSAMPARRAY,
                       JSAMPARRAY current, JSAMPARRAY, JSAMPARRAY output, JpegDecoder*) {
    // The full-size rows may be wider than the sampled ones; only the
    // sampled width is read, the rest lies beyond the image width.
    uint32_t n = in_width < out_width ? in_width : out_width;
    jcopy_sample_rows(current, 0, output, 0, out_rows, n);
}

void gen_upsample(int component, uint32_t in_width, int in_rows, uint32_t out_width, int out_rows,
                  JSAMPARRAY, JSAMPARRAY current, JSAMPARRAY, JSAMPARRAY output, JpegDecoder* dec) {
    const JpegDecoder& js = *dec;
    const ComponentInfo* comp = js.scan_components[component];
    int h = js.max_h_sampling / comp->h_sampling;
    int v = js.max_v_sampling / comp->v_sampling;
    if (h < 1 || v < 1) return;
    uint32_t n = in_width;
    if (uint64_t(n) * uint32_t(h) > out_width) n = out_width / uint32_t(h);
    for (int i = 0; i < in_rows && i * v < out_rows; ++i) {
        const JSAMPLE* in = current[i];
        JSAMPLE* out = output[v * i];
        if (h == 1) {
            std::memcpy(out, in, n);
        } else if (h == 2) {
            uint32_t k = 0;
#if defined(__SSE2__)
            // Sixteen samples at a time, each byte paired with itself.
            for (; k + 16 <= n; k += 16) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), _mm_unpacklo_epi8(x, x));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k + 16), _mm_unpackhi_epi8(x, x));
            }
#endif
            for (; k < n; ++k) out[2 * k] = out[2 * k + 1] = in[k];
        } else {
            for (uint32_t k = 0; k < n; ++k)
                for (int m = 0; m < h; ++m) out[h * k + uint32_t(m)] = in[k];
        }
        for (int j = 1; j < v && v * i + j < out_rows; ++j) std::memcpy(output[v * i + j], out, n * uint32_t(h));
    }
}

void ycc_rgb_init(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    static constexpr size_t kSizes[4] = {512, 512, 1024, 1024};
    for (int i = 0; i < 4; ++i) {
        std::free(js.color_table_blocks[i]);
        js.color_table_blocks[i] = jpeg_malloc(kSizes[i], dec);
    }
    js.cr_r_table = static_cast<int16_t*>(js.color_table_blocks[0]);
    js.cb_b_table = static_cast<int16_t*>(js.color_table_blocks[1]);
    js.cr_g_table = static_cast<int32_t*>(js.color_table_blocks[2]);
    js.cb_g_table = static_cast<int32_t*>(js.color_table_blocks[3]);
    if (!js.cr_r_table || !js.cb_b_table || !js.cr_g_table || !js.cb_g_table) {
        // Checked by the callers: the image is refused.
        js.cr_r_table = js.cb_b_table = nullptr;
        js.cr_g_table = js.cb_g_table = nullptr;
        return;
    }
    for (int i = 0; i < 256; ++i) {
        int32_t x2 = 2 * i - 255;
        js.cr_r_table[i] = static_cast<int16_t>((45941 * x2 + 32768) >> 16);
        js.cb_b_table[i] = static_cast<int16_t>((58065 * x2 + 32768) >> 16);
        js.cr_g_table[i] = -23401 * x2;
        js.cb_g_table[i] = -11277 * x2 + 32768;
    }
}


namespace {

// The tables' own arithmetic, one pixel.
inline void ycc_pixels_plain(const JSAMPLE* y, const JSAMPLE* cb, const JSAMPLE* cr, JSAMPLE* o, uint32_t from,
                             uint32_t columns, const JpegDecoder& js) {
    const JSAMPLE* rl = js.range_limit;
    o += 3 * from;
    for (uint32_t k = from; k < columns; ++k) {
        int yy = y[k];
        int b = cb[k];
        int r = cr[k];
        o[0] = rl[yy + js.cr_r_table[r]];
        o[1] = rl[yy + ((js.cb_g_table[b] + js.cr_g_table[r]) >> 16)];
        o[2] = rl[yy + js.cb_b_table[b]];
        o += 3;
    }
}

void ycc_row_plain(const JSAMPLE* y, const JSAMPLE* cb, const JSAMPLE* cr, JSAMPLE* o, uint32_t columns,
                   const JpegDecoder& js) {
    ycc_pixels_plain(y, cb, cr, o, 0, columns, js);
}

// Two rows over one chroma row of half the samples, from pixel `from` on:
// the tables' arithmetic with the chroma terms taken once per chroma sample.
void ycc420_pixels_plain(const JSAMPLE* y0, const JSAMPLE* y1, const JSAMPLE* cb, const JSAMPLE* cr, JSAMPLE* o0,
                         JSAMPLE* o1, uint32_t from, uint32_t columns, const JpegDecoder& js) {
    const JSAMPLE* rl = js.range_limit;
    for (uint32_t k = from; k < columns; ++k) {
        const int b = cb[k >> 1];
        const int r = cr[k >> 1];
        const int dr = js.cr_r_table[r];
        const int dg = (js.cb_g_table[b] + js.cr_g_table[r]) >> 16;
        const int db = js.cb_b_table[b];
        o0[3 * k] = rl[y0[k] + dr];
        o0[3 * k + 1] = rl[y0[k] + dg];
        o0[3 * k + 2] = rl[y0[k] + db];
        o1[3 * k] = rl[y1[k] + dr];
        o1[3 * k + 1] = rl[y1[k] + dg];
        o1[3 * k + 2] = rl[y1[k] + db];
    }
}

void ycc420_rows_plain(const JSAMPLE* y0, const JSAMPLE* y1, const JSAMPLE* cb, const JSAMPLE* cr, JSAMPLE* o0,
                       JSAMPLE* o1, uint32_t columns, const JpegDecoder& js) {
    ycc420_pixels_plain(y0, y1, cb, cr, o0, o1, 0, columns, js);
}

#if defined(__SSE2__)
// The chroma terms of eight samples with the tables' own arithmetic: each
// entry is recomputed from 16-bit pair products (45941 = 32768 + 13173,
// 58065 = 32768 + 25297); the saturating packs of the sums with Y clamp
// exactly as range_limit does over the span these sums reach.
struct ChromaTerms8 {
    __m128i r, g, b;
};
inline ChromaTerms8 chroma_terms_sse2(__m128i bb, __m128i rr) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c255 = _mm_set1_epi16(255);
    const __m128i kR = _mm_set_epi16(16384, 13173, 16384, 13173, 16384, 13173, 16384, 13173);
    const __m128i kB = _mm_set_epi16(16384, 25297, 16384, 25297, 16384, 25297, 16384, 25297);
    const __m128i kG = _mm_set_epi16(-23401, -11277, -23401, -11277, -23401, -11277, -23401, -11277);
    const __m128i two = _mm_set1_epi16(2);
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i xb = _mm_sub_epi16(_mm_add_epi16(bb, bb), c255);
    const __m128i xr = _mm_sub_epi16(_mm_add_epi16(rr, rr), c255);
    auto term = [&](__m128i x, __m128i kk) {
        // (32768 + kk) * x + 32768, >> 16, for the low and high lanes.
        __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, two), kk),
                                   _mm_srai_epi32(_mm_unpacklo_epi16(zero, x), 1));
        __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, two), kk),
                                   _mm_srai_epi32(_mm_unpackhi_epi16(zero, x), 1));
        return _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
    };
    const __m128i glo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(xb, xr), kG), half);
    const __m128i ghi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(xb, xr), kG), half);
    return {term(xr, kR), _mm_packs_epi32(_mm_srai_epi32(glo, 16), _mm_srai_epi32(ghi, 16)), term(xb, kB)};
}

// Eight pixels of Y (16-bit lanes) plus their terms, clamped and written
// interleaved: R G B 0 for four pixels at a time, then each 0 squeezed
// out, giving 24 bytes written in place.
inline void store_rgb8_sse2(JSAMPLE* out, __m128i yy, const ChromaTerms8& t) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i r16 = _mm_add_epi16(yy, t.r);
    const __m128i g16 = _mm_add_epi16(yy, t.g);
    const __m128i b16 = _mm_add_epi16(yy, t.b);
    const __m128i rg = _mm_unpacklo_epi8(_mm_packus_epi16(r16, r16), _mm_packus_epi16(g16, g16));
    const __m128i bz = _mm_unpacklo_epi8(_mm_packus_epi16(b16, b16), zero);
    const __m128i first = SqueezeFourthBytes(_mm_unpacklo_epi16(rg, bz));
    const __m128i second = SqueezeFourthBytes(_mm_unpackhi_epi16(rg, bz));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), second);
    const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(second, 8)));
    std::memcpy(out + 20, &last, 4);
}

inline __m128i load8_u16(const JSAMPLE* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// Eight pixels at a time.
void ycc_row_sse2(const JSAMPLE* y, const JSAMPLE* cb, const JSAMPLE* cr, JSAMPLE* o, uint32_t columns,
                  const JpegDecoder& js) {
    uint32_t k = 0;
    for (; k + 8 <= columns; k += 8)
        store_rgb8_sse2(o + 3 * k, load8_u16(y + k), chroma_terms_sse2(load8_u16(cb + k), load8_u16(cr + k)));
    ycc_pixels_plain(y, cb, cr, o, k, columns, js);
}

// Sixteen pixels of two rows at a time: the terms of eight chroma samples,
// each lane doubled for the two pixels it lies under.
void ycc420_rows_sse2(const JSAMPLE* y0, const JSAMPLE* y1, const JSAMPLE* cb, const JSAMPLE* cr, JSAMPLE* o0,
                      JSAMPLE* o1, uint32_t columns, const JpegDecoder& js) {
    uint32_t k = 0;
    for (; k + 16 <= columns; k += 16) {
        const ChromaTerms8 t = chroma_terms_sse2(load8_u16(cb + k / 2), load8_u16(cr + k / 2));
        const ChromaTerms8 lo{_mm_unpacklo_epi16(t.r, t.r), _mm_unpacklo_epi16(t.g, t.g), _mm_unpacklo_epi16(t.b, t.b)};
        const ChromaTerms8 hi{_mm_unpackhi_epi16(t.r, t.r), _mm_unpackhi_epi16(t.g, t.g), _mm_unpackhi_epi16(t.b, t.b)};
        store_rgb8_sse2(o0 + 3 * k, load8_u16(y0 + k), lo);
        store_rgb8_sse2(o0 + 3 * k + 24, load8_u16(y0 + k + 8), hi);
        store_rgb8_sse2(o1 + 3 * k, load8_u16(y1 + k), lo);
        store_rgb8_sse2(o1 + 3 * k + 24, load8_u16(y1 + k + 8), hi);
    }
    ycc420_pixels_plain(y0, y1, cb, cr, o0, o1, k, columns, js);
}
#endif

#if TJ_JPEG_AVX2
#define TJ_AVX2 __attribute__((target("avx2")))

// The byte-shuffle masks that take output bytes 16 o to 16 o + 15 of an
// R G B interleave of 16 pixels from the R, G or B bytes: mask[o][c].
struct InterleaveMasks {
    int8_t m[3][3][16];
};
constexpr InterleaveMasks make_interleave_masks() {
    InterleaveMasks t{};
    for (int o = 0; o < 3; ++o)
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < 16; ++j) {
                const int g = 16 * o + j;
                t.m[o][c][j] = g % 3 == c ? int8_t(g / 3) : int8_t(-128);
            }
    return t;
}
constexpr InterleaveMasks kInterleave = make_interleave_masks();

TJ_AVX2 inline __m256i ycc_term256(__m256i x, __m256i kk) {
    const __m256i two = _mm256_set1_epi16(2);
    const __m256i zero = _mm256_setzero_si256();
    __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(x, two), kk),
                                  _mm256_srai_epi32(_mm256_unpacklo_epi16(zero, x), 1));
    __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(x, two), kk),
                                  _mm256_srai_epi32(_mm256_unpackhi_epi16(zero, x), 1));
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
}

// The chroma terms of sixteen samples, the arithmetic of the eight-sample form.
struct ChromaTerms16 {
    __m256i r, g, b;
};
TJ_AVX2 inline ChromaTerms16 chroma_terms_avx2(__m256i bb, __m256i rr) {
    const __m256i c255 = _mm256_set1_epi16(255);
    const __m256i kR = _mm256_set1_epi32(int32_t((16384u << 16) | 13173u));
    const __m256i kB = _mm256_set1_epi32(int32_t((16384u << 16) | 25297u));
    const __m256i kG = _mm256_set1_epi32(int32_t((uint32_t(uint16_t(-23401)) << 16) | uint16_t(-11277)));
    const __m256i half = _mm256_set1_epi32(32768);
    const __m256i xb = _mm256_sub_epi16(_mm256_add_epi16(bb, bb), c255);
    const __m256i xr = _mm256_sub_epi16(_mm256_add_epi16(rr, rr), c255);
    const __m256i glo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(xb, xr), kG), half);
    const __m256i ghi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(xb, xr), kG), half);
    return {ycc_term256(xr, kR), _mm256_packs_epi32(_mm256_srai_epi32(glo, 16), _mm256_srai_epi32(ghi, 16)),
            ycc_term256(xb, kB)};
}

// Sixteen pixels of Y (16-bit lanes) plus their terms, clamped and written
// interleaved by three shuffles per 16 output bytes.
TJ_AVX2 inline void store_rgb16_avx2(JSAMPLE* out, __m256i yy, const ChromaTerms16& t, const __m128i (&mask)[3][3]) {
    const __m256i r16 = _mm256_add_epi16(yy, t.r);
    const __m256i g16 = _mm256_add_epi16(yy, t.g);
    const __m256i b16 = _mm256_add_epi16(yy, t.b);
    // The packs work per half: reordered so that R (then G, B) bytes of all
    // 16 pixels lie together.
    const __m256i rg = _mm256_permute4x64_epi64(_mm256_packus_epi16(r16, g16), 0xD8);
    const __m256i bx = _mm256_permute4x64_epi64(_mm256_packus_epi16(b16, b16), 0xD8);
    const __m128i R = _mm256_castsi256_si128(rg), G = _mm256_extracti128_si256(rg, 1);
    const __m128i B = _mm256_castsi256_si128(bx);
    for (int i = 0; i < 3; ++i) {
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(R, mask[i][0]), _mm_shuffle_epi8(G, mask[i][1])),
                                       _mm_shuffle_epi8(B, mask[i][2]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), v);
    }
}

TJ_AVX2 inline __m256i load16_u16(const JSAMPLE* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

TJ_AVX2 inline void load_masks(__m128i (&mask)[3][3]) {
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) mask[i][c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kInterleave.m[i][c]));
}

// Sixteen pixels at a time.
TJ_AVX2 void ycc_row_avx2(const JSAMPLE* y, const JSAMPLE* cb, const JSAMPLE* cr, JSAMPLE* o, uint32_t columns,
                          const JpegDecoder& js) {
    __m128i mask[3][3];
    load_masks(mask);
    uint32_t k = 0;
    for (; k + 16 <= columns; k += 16)
        store_rgb16_avx2(o + 3 * k, load16_u16(y + k), chroma_terms_avx2(load16_u16(cb + k), load16_u16(cr + k)),
                         mask);
    ycc_row_sse2(y + k, cb + k, cr + k, o + 3 * k, columns - k, js);
}

// Each 16-bit lane twice: lanes 0-7 doubled in first, 8-15 in second.
TJ_AVX2 inline void twice(__m256i t, __m256i* first, __m256i* second) {
    const __m256i lo = _mm256_unpacklo_epi16(t, t), hi = _mm256_unpackhi_epi16(t, t);
    *first = _mm256_permute2x128_si256(lo, hi, 0x20);
    *second = _mm256_permute2x128_si256(lo, hi, 0x31);
}

// Thirty-two pixels of two rows at a time: the terms of sixteen chroma
// samples, each lane doubled for the two pixels it lies under (the unpacks
// work per half, the permutes put the pixels back in order).
TJ_AVX2 void ycc420_rows_avx2(const JSAMPLE* y0, const JSAMPLE* y1, const JSAMPLE* cb, const JSAMPLE* cr, JSAMPLE* o0,
                              JSAMPLE* o1, uint32_t columns, const JpegDecoder& js) {
    __m128i mask[3][3];
    load_masks(mask);
    uint32_t k = 0;
    for (; k + 32 <= columns; k += 32) {
        const ChromaTerms16 t = chroma_terms_avx2(load16_u16(cb + k / 2), load16_u16(cr + k / 2));
        ChromaTerms16 a, b;
        twice(t.r, &a.r, &b.r);
        twice(t.g, &a.g, &b.g);
        twice(t.b, &a.b, &b.b);
        store_rgb16_avx2(o0 + 3 * k, load16_u16(y0 + k), a, mask);
        store_rgb16_avx2(o0 + 3 * k + 48, load16_u16(y0 + k + 16), b, mask);
        store_rgb16_avx2(o1 + 3 * k, load16_u16(y1 + k), a, mask);
        store_rgb16_avx2(o1 + 3 * k + 48, load16_u16(y1 + k + 16), b, mask);
    }
    ycc420_rows_sse2(y0 + k, y1 + k, cb + k / 2, cr + k / 2, o0 + 3 * k, o1 + 3 * k, columns - k, js);
}
#endif

}  // namespace

YccRowFn ycc_row_kernel(JpegSimd simd) {
#if TJ_JPEG_AVX2
    if (simd == JpegSimd::Avx2 && jpeg_simd_best() == JpegSimd::Avx2) return &ycc_row_avx2;
#endif
#if defined(__SSE2__)
    if (simd != JpegSimd::Plain) return &ycc_row_sse2;
#endif
    (void)simd;
    return &ycc_row_plain;
}

Ycc420RowsFn ycc420_rows_kernel(JpegSimd simd) {
#if TJ_JPEG_AVX2
    if (simd == JpegSimd::Avx2 && jpeg_simd_best() == JpegSimd::Avx2) return &ycc420_rows_avx2;
#endif
#if defined(__SSE2__)
    if (simd != JpegSimd::Plain) return &ycc420_rows_sse2;
#endif
    (void)simd;
    return &ycc420_rows_plain;
}

void ycc_rgb_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, JpegDecoder* dec) {
    const JpegDecoder& js = *dec;
    // Chosen once for the processor; constant from then on.
    static const YccRowFn kRow = ycc_row_kernel(jpeg_simd_best());
    for (int n = 0; n < rows; ++n) kRow(in[0][n], in[1][n], in[2][n], out[n], columns, js);
}

void rgbplanes_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, JpegDecoder*) {
    for (int n = 0; n < rows; ++n) {
        const JSAMPLE* a = in[0][n];
        const JSAMPLE* b = in[1][n];
        const JSAMPLE* c = in[2][n];
        JSAMPLE* o = out[n];
        for (uint32_t k = 0; k < columns; ++k) {
            o[0] = a[k];
            o[1] = b[k];
            o[2] = c[k];
            o += 3;
        }
    }
}

void grayscale_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, JpegDecoder*) {
    for (int n = 0; n < rows; ++n) std::memcpy(out[n], in[0][n], columns);
}

void null_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, JpegDecoder* dec) {
    // Without conversion every component is passed through, interleaved,
    // so that a row holds output_components samples per pixel.
    int nc = dec->num_components;
    if (nc == 1) {
        grayscale_convert(rows, columns, in, out, dec);
        return;
    }
    for (int n = 0; n < rows; ++n) {
        JSAMPLE* o = out[n];
        for (uint32_t k = 0; k < columns; ++k)
            for (int c = 0; c < nc; ++c) *o++ = in[c][n][k];
    }
}
