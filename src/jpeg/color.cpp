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

#include "frame/instance.h"
#include "jpeg/color.h"
#include "jpeg/memory.h"

void fullsize_upsample(int, uint32_t in_width, int, uint32_t out_width, int out_rows, JSAMPARRAY,
                       JSAMPARRAY current, JSAMPARRAY, JSAMPARRAY output, InstanceRecord*) {
    // The full-size rows may be wider than the sampled ones; only the
    // sampled width is read, the rest lies beyond the image width.
    uint32_t n = in_width < out_width ? in_width : out_width;
    jcopy_sample_rows(current, 0, output, 0, out_rows, n);
}

void gen_upsample(int component, uint32_t in_width, int in_rows, uint32_t out_width, int out_rows,
                  JSAMPARRAY, JSAMPARRAY current, JSAMPARRAY, JSAMPARRAY output, InstanceRecord* rec) {
    const JpegState& js = rec->work.jpeg;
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

void ycc_rgb_init(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    static constexpr size_t kSizes[4] = {512, 512, 1024, 1024};
    for (int i = 0; i < 4; ++i) {
        std::free(js.color_table_blocks[i]);
        js.color_table_blocks[i] = jpeg_malloc(kSizes[i], rec);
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

#if defined(__SSE2__)
namespace {

// Four R G B 0 pixels (16 bytes) to their 12 bytes R G B, at the start.
inline __m128i squeeze(__m128i x) {
    const __m128i keep = _mm_set_epi32(0, 0, 0, 0x00FFFFFF);
    const __m128i p0 = _mm_and_si128(x, keep);
    const __m128i p1 = _mm_srli_si128(_mm_and_si128(x, _mm_slli_si128(keep, 4)), 1);
    const __m128i p2 = _mm_srli_si128(_mm_and_si128(x, _mm_slli_si128(keep, 8)), 2);
    const __m128i p3 = _mm_srli_si128(_mm_and_si128(x, _mm_slli_si128(keep, 12)), 3);
    return _mm_or_si128(_mm_or_si128(p0, p1), _mm_or_si128(p2, p3));
}

}  // namespace
#endif

void ycc_rgb_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, InstanceRecord* rec) {
    const JpegState& js = rec->work.jpeg;
    const JSAMPLE* rl = js.range_limit;
    const int16_t* crr = js.cr_r_table;
    const int16_t* cbb = js.cb_b_table;
    const int32_t* crg = js.cr_g_table;
    const int32_t* cbg = js.cb_g_table;
    for (int n = 0; n < rows; ++n) {
        const JSAMPLE* y = in[0][n];
        const JSAMPLE* cb = in[1][n];
        const JSAMPLE* cr = in[2][n];
        JSAMPLE* o = out[n];
        uint32_t k = 0;
#if defined(__SSE2__)
        // Eight pixels at a time with the tables' own arithmetic: each entry
        // is recomputed from 16-bit pair products (45941 = 32768 + 13173,
        // 58065 = 32768 + 25297), and the saturating packs clamp exactly as
        // range_limit does over the span these sums reach.
        const __m128i zero = _mm_setzero_si128();
        const __m128i c255 = _mm_set1_epi16(255);
        const __m128i kR = _mm_set_epi16(16384, 13173, 16384, 13173, 16384, 13173, 16384, 13173);
        const __m128i kB = _mm_set_epi16(16384, 25297, 16384, 25297, 16384, 25297, 16384, 25297);
        const __m128i kG = _mm_set_epi16(-23401, -11277, -23401, -11277, -23401, -11277, -23401, -11277);
        const __m128i two = _mm_set1_epi16(2);
        const __m128i half = _mm_set1_epi32(32768);
        for (; k + 8 <= columns; k += 8) {
            __m128i yy = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + k)), zero);
            __m128i bb = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + k)), zero);
            __m128i rr = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + k)), zero);
            __m128i xb = _mm_sub_epi16(_mm_add_epi16(bb, bb), c255);
            __m128i xr = _mm_sub_epi16(_mm_add_epi16(rr, rr), c255);
            auto term = [&](__m128i x, __m128i kk) {
                // (32768 + kk) * x + 32768, >> 16, for the low and high lanes.
                __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, two), kk),
                                           _mm_srai_epi32(_mm_unpacklo_epi16(zero, x), 1));
                __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, two), kk),
                                           _mm_srai_epi32(_mm_unpackhi_epi16(zero, x), 1));
                return _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
            };
            __m128i r16 = _mm_add_epi16(yy, term(xr, kR));
            __m128i b16 = _mm_add_epi16(yy, term(xb, kB));
            __m128i glo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(xb, xr), kG), half);
            __m128i ghi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(xb, xr), kG), half);
            __m128i g16 = _mm_add_epi16(yy, _mm_packs_epi32(_mm_srai_epi32(glo, 16), _mm_srai_epi32(ghi, 16)));
            // Interleaved in registers: R G B 0 for four pixels at a time,
            // then each 0 squeezed out, giving 24 bytes written in place.
            const __m128i rg = _mm_unpacklo_epi8(_mm_packus_epi16(r16, r16), _mm_packus_epi16(g16, g16));
            const __m128i bz = _mm_unpacklo_epi8(_mm_packus_epi16(b16, b16), zero);
            const __m128i first = squeeze(_mm_unpacklo_epi16(rg, bz));
            const __m128i second = squeeze(_mm_unpackhi_epi16(rg, bz));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), first);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 12), second);
            const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(second, 8)));
            std::memcpy(o + 20, &last, 4);
            o += 24;
        }
#endif
        for (; k < columns; ++k) {
            int yy = y[k];
            int b = cb[k];
            int r = cr[k];
            o[0] = rl[yy + crr[r]];
            o[1] = rl[yy + ((cbg[b] + crg[r]) >> 16)];
            o[2] = rl[yy + cbb[b]];
            o += 3;
        }
    }
}

void rgbplanes_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, InstanceRecord*) {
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

void grayscale_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, InstanceRecord*) {
    for (int n = 0; n < rows; ++n) std::memcpy(out[n], in[0][n], columns);
}

void null_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, InstanceRecord* rec) {
    // Without conversion every component is passed through, interleaved,
    // so that a row holds output_components samples per pixel.
    int nc = rec->work.jpeg.num_components;
    if (nc == 1) {
        grayscale_convert(rows, columns, in, out, rec);
        return;
    }
    for (int n = 0; n < rows; ++n) {
        JSAMPLE* o = out[n];
        for (uint32_t k = 0; k < columns; ++k)
            for (int c = 0; c < nc; ++c) *o++ = in[c][n][k];
    }
}
