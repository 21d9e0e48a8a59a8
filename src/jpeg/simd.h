/*
 * The vector instruction sets the JPEG decoder's row kernels come in, and
 * the widest this processor runs (asked once; the answer never changes).
 */
#pragma once

#include <cstdint>

// AVX2 forms are built on x86-64 with GCC or Clang (function target
// attributes) and used only when the processor reports AVX2.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TJ_JPEG_AVX2 1
#else
#define TJ_JPEG_AVX2 0
#endif

enum class JpegSimd : uint8_t { Plain, Sse2, Avx2 };

inline JpegSimd jpeg_simd_best() {
#if TJ_JPEG_AVX2
    static const bool kAvx2 = __builtin_cpu_supports("avx2");
    if (kAvx2) return JpegSimd::Avx2;
#endif
#if defined(__SSE2__)
    return JpegSimd::Sse2;
#else
    return JpegSimd::Plain;
#endif
}
