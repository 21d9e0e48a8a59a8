/* CMYK rows to RGB (see cmyk.h). */
#include "base/cmyk.h"

#include "base/pixel_bytes.h"

void CmykRowToRgb(uint8_t* row, uint32_t bytesPerRow, uint16_t spp) {
    const int32_t end = bytesPerRow <= 0xFFFFu ? static_cast<int16_t>(bytesPerRow)
                                               : static_cast<int32_t>(bytesPerRow);
    const int32_t step = spp ? spp : 1;
    int32_t d = 0;
    int32_t s = 0;
#if defined(__SSE2__)
    if (step == 4) {
        // Four whole pixels a step, the same arithmetic on 16-bit lanes
        // (W x (255 - C) + 127 stays below 65536). The 16 bytes stored end
        // where the 16 loaded begin the next step, so no byte is written
        // before it is read.
        const __m128i zero = _mm_setzero_si128();
        const __m128i c255 = _mm_set1_epi16(255);
        const __m128i c127 = _mm_set1_epi16(127);
        auto convert = [&](__m128i v) {
            const __m128i k = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
            const __m128i t = _mm_mullo_epi16(_mm_sub_epi16(c255, k), _mm_sub_epi16(c255, v));
            return _mm_srli_epi16(_mm_add_epi16(t, c127), 8);
        };
        for (; s + 16 <= end; s += 16, d += 12) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + s));
            const __m128i rgb = _mm_packus_epi16(convert(_mm_unpacklo_epi8(x, zero)),
                                                 convert(_mm_unpackhi_epi8(x, zero)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + d), SqueezeFourthBytes(rgb));
        }
    }
#endif
    for (; s < end && d + 2 < end; s += step) {
        auto at = [&](int32_t k) -> uint32_t { return s + k < end ? row[s + k] : 0; };
        const uint32_t c = at(0), m = at(1), y = at(2), k = at(3);
        const uint32_t w = 255 - k;
        row[d] = CmykChannel(255 - c, w);
        row[d + 1] = CmykChannel(255 - m, w);
        row[d + 2] = CmykChannel(255 - y, w);
        d += 3;
    }
}
