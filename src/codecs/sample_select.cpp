/* Keeping the first samples of every pixel, gathering planes (see sample_select.h). */
#include "codecs/sample_select.h"

#include <array>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Three planes take a byte shuffle (SSSE3), built with a function target on
// x86-64 and used only when the processor reports it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TJ_GATHER_SSSE3 1
#include <tmmintrin.h>
#else
// Without the shuffle, three planes go through the plain loop of InterleaveBytePlanes.
#define TJ_GATHER_SSSE3 0
#endif

// keep must not exceed samples. Then the write position never overtakes the read position, which
// is what lets source and destination be the same row.
void KeepFirstSamples(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t bits,
                      uint32_t samples, uint32_t keep, bool clearTail) {
    if (keep == 0 || width == 0) return;
    if (bits == 8) {
        // Byte by byte, so that the copy stays right in place.
        if (keep == 1) {
            for (uint32_t i = 0, s = 0; i < width; ++i, s += samples) destination[i] = source[s];
        } else if (keep == 3) {
            for (uint32_t i = 0, s = 0; i < width; ++i, s += samples) {
                destination[3 * i] = source[s];
                destination[3 * i + 1] = source[s + 1];
                destination[3 * i + 2] = source[s + 2];
            }
        } else {
            for (uint32_t i = 0; i < width; ++i)
                for (uint32_t k = 0; k < keep; ++k)
                    destination[size_t{i} * keep + k] = source[size_t{i} * samples + k];
        }
        return;
    }
    // Any other depth, bit by bit.
    const uint32_t keepBits = keep * bits;
    // Unsigned, so a keep above samples would wrap to a huge step.
    const uint32_t skipBits = (samples - keep) * bits;
    uint64_t from = 0, to = 0;
    // With four 4-bit samples and keep 3, each pixel copies 12 bits and skips 4: pixel 1 is read
    // from bit 16 and written at bit 12.
    for (uint32_t i = 0; i < width; ++i, from += skipBits) {
        for (uint32_t b = 0; b < keepBits; ++b, ++from, ++to) {
            // The bit is read before the destination byte changes, as both may be the same byte
            // when working in place.
            const unsigned bit = (source[from >> 3] >> (7u - (from & 7u))) & 1u;
            const auto mask = static_cast<uint8_t>(0x80u >> (to & 7u));
            uint8_t& d = destination[to >> 3];
            d = static_cast<uint8_t>(bit ? (d | mask) : (d & ~mask));
        }
    }
    // With to & 7 equal to 4 the mask's low byte is 0xF0, so the four bits written stay and the
    // rest become zero. At a byte boundary there is no partial byte, and the access would fall
    // past the output.
    if (clearTail && (to & 7))
        destination[to >> 3] = static_cast<uint8_t>(destination[to >> 3] & (0xFF00u >> (to & 7)));
}

namespace {

#if TJ_GATHER_SSSE3
// The processor is asked once; later calls reuse the stored answer.
bool HasSsse3() {
    static const bool kSsse3 = __builtin_cpu_supports("ssse3");
    return kSsse3;
}

// The byte shuffles that put 16 samples of plane p in their places among
// the 48 bytes of 16 three-sample pixels, register j of the three: byte t
// of register j is sample (16j + t) / 3 of plane (16j + t) % 3.
struct ThreePlaneMasks {
    // The aligned load in GatherThreeSsse3 needs each 16-byte mask on a 16-byte boundary; the
    // masks follow one another without gaps, so aligning the first aligns them all.
    alignas(16) std::array<std::array<std::array<int8_t, 16>, 3>, 3> at{};  // [register][plane][byte]
    constexpr ThreePlaneMasks() {
        for (int j = 0; j < 3; ++j)
            for (int p = 0; p < 3; ++p)
                for (int t = 0; t < 16; ++t) {
                    const int k = 16 * j + t;
                    // An index with its top bit set makes the shuffle write zero, so the three
                    // shuffled planes can be merged with OR. For register 1, byte 0, k is 16:
                    // sample 5 of plane 1, and zero in the masks of the other two.
                    at[j][p][t] = static_cast<int8_t>(k % 3 == p ? k / 3 : -128);
                }
    }
};
constexpr ThreePlaneMasks kThreePlanes{};

// Three planes, 16 pixels a step; returns the pixels done.
__attribute__((target("ssse3"))) uint32_t GatherThreeSsse3(const uint8_t* a, const uint8_t* b, const uint8_t* c,
                                                           uint32_t width, uint8_t* row) {
    auto mask = [](int j, int p) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(kThreePlanes.at[j][p].data()));
    };
    uint32_t x = 0;
    // Only whole groups of 16 are taken, so no load passes the end of a plane: a width of 50
    // returns 48 and leaves two pixels to the caller.
    for (; x + 16 <= width; x += 16) {
        const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i pc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x));
        for (int j = 0; j < 3; ++j) {
            const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(pa, mask(j, 0)), _mm_shuffle_epi8(pb, mask(j, 1))),
                                           _mm_shuffle_epi8(pc, mask(j, 2)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 3 * size_t{x} + 16 * j), v);
        }
    }
    return x;
}
#endif

}  // namespace

// The planes lie planeStride bytes apart, and row needs width x planes bytes clear of them. A
// vector path does what it can and leaves its progress in x; the last loop finishes from there.
void InterleaveBytePlanes(const uint8_t* first, size_t planeStride, uint32_t planes, uint32_t width,
                          uint8_t* row) {
    uint32_t x = 0;
#if TJ_GATHER_SSSE3
    if (planes == 3 && HasSsse3())
        x = GatherThreeSsse3(first, first + planeStride, first + 2 * planeStride, width, row);
#endif
#if defined(__SSE2__)
    // Two rounds of interleaving: bytes pair up as c0 m0 c1 m1 and y0 k0 y1 k1, then 16-bit pairs
    // join as c0 m0 y0 k0.
    if (planes == 4) {
        const uint8_t* c = first;
        const uint8_t* m = first + planeStride;
        const uint8_t* y = first + 2 * planeStride;
        const uint8_t* k = first + 3 * planeStride;
        for (; x + 16 <= width; x += 16) {
            const __m128i pc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x));
            const __m128i pm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x));
            const __m128i py = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
            const __m128i pk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + x));
            const __m128i cmLow = _mm_unpacklo_epi8(pc, pm), cmHigh = _mm_unpackhi_epi8(pc, pm);
            const __m128i ykLow = _mm_unpacklo_epi8(py, pk), ykHigh = _mm_unpackhi_epi8(py, pk);
            auto* to = reinterpret_cast<__m128i*>(row + 4 * size_t{x});
            // The four stores hold pixels 0 to 3, 4 to 7, 8 to 11 and 12 to 15 of the step, so low
            // halves must come before high ones.
            _mm_storeu_si128(to, _mm_unpacklo_epi16(cmLow, ykLow));
            _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(cmLow, ykLow));
            _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(cmHigh, ykHigh));
            _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(cmHigh, ykHigh));
        }
    }
#endif
    // Covers the pixels after the vector steps, or the whole row when x is still 0, as for two
    // planes. Each plane fills every planes-th byte, starting at its own number.
    for (uint32_t p = 0; p < planes; ++p) {
        const uint8_t* from = first + p * planeStride;
        uint8_t* to = row + p;
        for (uint32_t i = x; i < width; ++i) to[size_t{i} * planes] = from[i];
    }
}
