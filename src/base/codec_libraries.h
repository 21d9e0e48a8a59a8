/*
 * The compressions this build decodes through a library (set by the build
 * from the libraries it found): LZMA through liblzma, ZSTD through libzstd,
 * WebP through libwebp, JBIG through libjbig.
 */
#pragma once

#include <cstdint>

constexpr uint16_t kCompressionLzma = 34925;
constexpr uint16_t kCompressionZstd = 50000;
constexpr uint16_t kCompressionWebp = 50001;
constexpr uint16_t kCompressionJbig = 34661;

// A compression one of the libraries decodes (whether or not this build has it).
constexpr bool IsLibraryCompression(uint16_t compression) {
    return compression == kCompressionLzma || compression == kCompressionZstd ||
           compression == kCompressionWebp || compression == kCompressionJbig;
}

// Whether this build has the compression's library.
constexpr bool LibraryCodecPresent(uint16_t compression) {
    switch (compression) {
#if defined(TJ_HAVE_LZMA)
        case kCompressionLzma: return true;
#endif
#if defined(TJ_HAVE_ZSTD)
        case kCompressionZstd: return true;
#endif
#if defined(TJ_HAVE_WEBP)
        case kCompressionWebp: return true;
#endif
#if defined(TJ_HAVE_JBIG)
        case kCompressionJbig: return true;
#endif
        default: return false;
    }
}
