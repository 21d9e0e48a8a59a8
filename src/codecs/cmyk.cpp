/*
 * CMYK to RGB. Four-sample pixels go four at a time through SSE2: the
 * inverted samples widened to 16 bits, each multiplied by its pixel's
 * inverted K (the product, plus 127, fits in 16 bits), shifted and packed;
 * the pixels then leave as overlapping 4-byte stores, each overwriting the
 * spare byte of the one before.
 */
#include "codecs/cmyk.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// From pixel byte s and output byte d on, one pixel at a time; returns the
// output bytes written. Samples from `end` on read as 0.
int32_t ConvertPlain(const uint8_t* source, uint8_t* destination, int32_t end, int32_t step,
                     int32_t s, int32_t d) {
    for (; s < end && d + 2 < end; s += step) {
        auto at = [&](int32_t k) -> uint32_t { return s + k < end ? source[s + k] : 0; };
        const uint32_t c = at(0), m = at(1), y = at(2), k = at(3);
        const uint32_t w = 255 - k;
        destination[d] = static_cast<uint8_t>((w * (255 - c) + 127) >> 8);
        destination[d + 1] = static_cast<uint8_t>((w * (255 - m) + 127) >> 8);
        destination[d + 2] = static_cast<uint8_t>((w * (255 - y) + 127) >> 8);
        d += 3;
    }
    return d;
}

// The row length as the conversion takes it: a signed 16-bit count.
int32_t RowEnd(uint16_t bytesPerRow) { return static_cast<int16_t>(bytesPerRow); }

void CopyRest(const uint8_t* source, uint8_t* destination, uint16_t bytesPerRow, int32_t d) {
    if (source != destination && d < bytesPerRow)
        std::memcpy(destination + d, source + d, size_t{bytesPerRow} - size_t(d));
}

}  // namespace

void CmykToRgbRowPlain(const uint8_t* source, uint8_t* destination, uint16_t bytesPerRow,
                       uint16_t samplesPerPixel) {
    const int32_t end = RowEnd(bytesPerRow);
    const int32_t d = end > 0 ? ConvertPlain(source, destination, end,
                                             samplesPerPixel ? samplesPerPixel : 1, 0, 0)
                              : 0;
    CopyRest(source, destination, bytesPerRow, d);
}

void CmykToRgbRow(const uint8_t* source, uint8_t* destination, uint16_t bytesPerRow,
                  uint16_t samplesPerPixel) {
    const int32_t end = RowEnd(bytesPerRow);
    int32_t s = 0, d = 0;
#if defined(__SSE2__)
    if (samplesPerPixel == 4 && end > 0) {
        // Four pixels a step while another pixel follows them (it takes the
        // spare byte the last store writes). In place, the stores of pixels
        // i to i + 3 end at byte 3i + 12, below 4i + 16, the first byte not
        // yet loaded.
        const __m128i zero = _mm_setzero_si128();
        const __m128i ones = _mm_set1_epi8(-1);
        const __m128i round = _mm_set1_epi16(127);
        for (; s + 16 < end; s += 16, d += 12) {
            __m128i v;
            std::memcpy(&v, source + s, 16);
            v = _mm_xor_si128(v, ones);  // 255 - sample
            __m128i lo = _mm_unpacklo_epi8(v, zero);
            __m128i hi = _mm_unpackhi_epi8(v, zero);
            const __m128i klo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, 0xFF), 0xFF);
            const __m128i khi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, 0xFF), 0xFF);
            lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(lo, klo), round), 8);
            hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(hi, khi), round), 8);
            uint8_t out[16];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
            std::memcpy(destination + d, out, 4);
            std::memcpy(destination + d + 3, out + 4, 4);
            std::memcpy(destination + d + 6, out + 8, 4);
            std::memcpy(destination + d + 9, out + 12, 4);
        }
    }
#endif
    if (end > 0) d = ConvertPlain(source, destination, end, samplesPerPixel ? samplesPerPixel : 1, s, d);
    CopyRest(source, destination, bytesPerRow, d);
}
