/*
 * Byte shuffles on pixels shared by the row converters: four pixels of four
 * bytes squeezed to their first three bytes each, with SSE2 alone.
 */
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

// Four pixels of four bytes (16 bytes) to their first three bytes each, the
// 12 bytes at the start of the result (the last 4 bytes are 0).
inline __m128i SqueezeFourthBytes(__m128i x) {
    const __m128i keep = _mm_set_epi32(0, 0, 0, 0x00FFFFFF);
    const __m128i p0 = _mm_and_si128(x, keep);
    const __m128i p1 = _mm_srli_si128(_mm_and_si128(x, _mm_slli_si128(keep, 4)), 1);
    const __m128i p2 = _mm_srli_si128(_mm_and_si128(x, _mm_slli_si128(keep, 8)), 2);
    const __m128i p3 = _mm_srli_si128(_mm_and_si128(x, _mm_slli_si128(keep, 12)), 3);
    return _mm_or_si128(_mm_or_si128(p0, p1), _mm_or_si128(p2, p3));
}
#endif
