/*
 * Horizontal-differencing predictor. A differenced row holds, for every
 * sample, the difference to the same component of the pixel on its left;
 * undoing it is a running sum per component modulo the sample range. 4-bit
 * samples are summed in the high nibble of a byte each, so byte additions
 * wrap modulo 16. The loops stay within the row's samples.
 */
#include "codecs/predictor.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The 8-bit grey and RGB sums in SSSE3 (a byte shuffle spreads the running
// sum over a register in one step), built with a function target on
// x86-64 and used only when the processor reports SSSE3.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TJ_PREDICTOR_SSSE3 1
#include <tmmintrin.h>
#else
#define TJ_PREDICTOR_SSSE3 0
#endif

namespace {

#if TJ_PREDICTOR_SSSE3
bool HasSsse3() {
    static const bool kSsse3 = __builtin_cpu_supports("ssse3");
    return kSsse3;
}

// Grey, 16 samples a step: a prefix sum over the register's bytes plus the
// sample before them repeated in every lane. From sample 1 while 16 more
// fit; returns the first sample left to sum.
__attribute__((target("ssse3"))) uint32_t SumGreySsse3(uint8_t* samples, uint32_t n) {
    uint32_t i = 1;
    const __m128i last = _mm_set1_epi8(15);
    __m128i carry = _mm_set1_epi8(static_cast<char>(samples[0]));
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + i), _mm_add_epi8(x, carry));
        // (The sum's last sample spread is the prefix's spread plus carry.)
        carry = _mm_add_epi8(carry, _mm_shuffle_epi8(x, last));
    }
    return i;
}

// The prefix sum at a stride of 3 bytes over one group of four RGB pixels
// (12 of a register's 16 bytes), before the pixel ahead of them is added.
__attribute__((target("ssse3"))) inline __m128i PrefixRgbGroup(__m128i x) {
    x = _mm_add_epi8(x, _mm_slli_si128(x, 3));
    return _mm_add_epi8(x, _mm_slli_si128(x, 6));
}

// RGB, four groups of four pixels a step. A group's sums are its prefix
// plus the pixel before it repeated in every pixel's place (carry); the
// next carry is this carry plus the prefix's last pixel spread the same
// way, so the only work that waits on the step before is one addition a
// group. The four loads come before the stores; each store but the last
// writes all 16 bytes (its last 4 are rewritten by the next group's), the
// last only its 12 (as 8 and 4), so no load overlaps a store still in
// flight. From pixel 1 while 52 bytes fit, then single groups while 16
// fit; n >= 19. Returns the first sample left to sum.
__attribute__((target("ssse3"))) uint64_t SumRgbSsse3(uint8_t* samples, uint64_t n) {
    const __m128i spread = _mm_setr_epi8(9, 10, 11, 9, 10, 11, 9, 10, 11, 9, 10, 11, -128, -128, -128, -128);
    const __m128i first = _mm_setr_epi8(0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, -128, -128, -128, -128);
    auto load = [&](uint64_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + at)); };
    auto store = [&](uint64_t at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + at), v); };
    auto store12 = [&](uint64_t at, __m128i v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(samples + at), v);
        const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
        std::memcpy(samples + at + 8, &last, 4);
    };
    __m128i carry = _mm_shuffle_epi8(load(0), first);
    uint64_t i = 3;
    for (; i + 52 <= n; i += 48) {
        const __m128i a = PrefixRgbGroup(load(i)), b = PrefixRgbGroup(load(i + 12)),
                      c = PrefixRgbGroup(load(i + 24)), d = PrefixRgbGroup(load(i + 36));
        store(i, _mm_add_epi8(a, carry));
        carry = _mm_add_epi8(carry, _mm_shuffle_epi8(a, spread));
        store(i + 12, _mm_add_epi8(b, carry));
        carry = _mm_add_epi8(carry, _mm_shuffle_epi8(b, spread));
        store(i + 24, _mm_add_epi8(c, carry));
        carry = _mm_add_epi8(carry, _mm_shuffle_epi8(c, spread));
        store12(i + 36, _mm_add_epi8(d, carry));
        carry = _mm_add_epi8(carry, _mm_shuffle_epi8(d, spread));
    }
    for (; i + 16 <= n; i += 12) {
        const __m128i a = PrefixRgbGroup(load(i));
        store12(i, _mm_add_epi8(a, carry));
        carry = _mm_add_epi8(carry, _mm_shuffle_epi8(a, spread));
    }
    return i;
}
#endif

}  // namespace

void HorizAdd(uint32_t imageWidth, uint8_t* samples) {
    if (imageWidth == 0) return;
    uint32_t i = 1;
#if TJ_PREDICTOR_SSSE3
    if (imageWidth > 16 && HasSsse3()) i = SumGreySsse3(samples, imageWidth);
#endif
    uint8_t sum = samples[i - 1];
    for (; i < imageWidth; ++i) {
        sum = static_cast<uint8_t>(sum + samples[i]);
        samples[i] = sum;
    }
}

void HorizRgbAdd(uint16_t samplesPerPixel, uint32_t imageWidth, uint8_t* samples) {
    const uint32_t stride = samplesPerPixel;
    const uint64_t n = uint64_t{stride} * imageWidth;
    if (n == 0) return;
    if (stride == 3) {
        // The common RGB case, with the three sums kept in registers.
        uint64_t i = 3;
#if TJ_PREDICTOR_SSSE3
        if (n >= 19 && HasSsse3()) i = SumRgbSsse3(samples, n);
#endif
        uint8_t r = samples[i - 3], g = samples[i - 2], b = samples[i - 1];
        for (; i < n; i += 3) {
            r = static_cast<uint8_t>(r + samples[i]);
            g = static_cast<uint8_t>(g + samples[i + 1]);
            b = static_cast<uint8_t>(b + samples[i + 2]);
            samples[i] = r;
            samples[i + 1] = g;
            samples[i + 2] = b;
        }
        return;
    }
    uint64_t i = stride;
#if defined(__SSE2__)
    if (stride == 4) {
        // Four pixels a step: a prefix sum over the 32-bit pixels of a
        // register (byte additions wrap per component), plus the pixel
        // before them repeated in every lane.
        uint32_t before;
        std::memcpy(&before, samples, 4);
        __m128i carry = _mm_set1_epi32(int32_t(before));
        for (; i + 16 <= n; i += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
            x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
            x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + i), _mm_add_epi8(x, carry));
            // (The sum's last pixel is the prefix's last pixel plus carry.)
            carry = _mm_add_epi8(carry, _mm_shuffle_epi32(x, 0xFF));
        }
    }
#endif
    for (; i < n; ++i) samples[i] = static_cast<uint8_t>(samples[i] + samples[i - stride]);
}

void baP4P8Hi(uint32_t byteCount, const uint8_t* source, uint8_t* destination) {
    for (uint32_t i = 0; i < byteCount; ++i) {
        const uint8_t s = source[i];
        destination[2 * i] = static_cast<uint8_t>(s & 0xF0);
        destination[2 * i + 1] = static_cast<uint8_t>(s << 4);
    }
}

int16_t P4toP8Hi(uint32_t count, uint16_t startNibble, const uint8_t* source,
                 uint8_t* destination) {
    if (startNibble != 0 && startNibble != 4) return 1;
    if (count == 0) return 0;
    if (startNibble == 4) {
        *destination++ = static_cast<uint8_t>(*source++ << 4);
        --count;
    }
    baP4P8Hi(count / 2, source, destination);
    if (count & 1u) destination[count - 1] = static_cast<uint8_t>(source[count / 2] & 0xF0);
    return 0;
}

int16_t P8HiToP4(uint32_t count, const uint8_t* source, uint8_t* destination) {
    const uint32_t pairs = count / 2;
    for (uint32_t i = 0; i < pairs; ++i)
        destination[i] = static_cast<uint8_t>((source[2 * i] & 0xF0) | (source[2 * i + 1] >> 4));
    if (count & 1u) destination[pairs] = static_cast<uint8_t>(source[count - 1] & 0xF0);
    return 0;
}

int16_t UnHorDiff(uint16_t bitsPerSample, uint16_t samplesPerPixel, uint32_t imageWidth,
                  const uint8_t* source, uint8_t* scratch, uint8_t* output) {
    if (bitsPerSample != 4 && bitsPerSample != 8) return kStatusNotHandled;
    const uint64_t n64 = uint64_t{samplesPerPixel} * imageWidth;
    if (n64 == 0) return 0;
    const auto n = static_cast<uint32_t>(n64);
    if (bitsPerSample == 8) {
        // Summed straight in the output row: the same result as summing a
        // scratch copy, one pass less.
        std::memcpy(output, source, n);
        if (samplesPerPixel == 1)
            HorizAdd(imageWidth, output);
        else
            HorizRgbAdd(samplesPerPixel, imageWidth, output);
        return 0;
    }
    P4toP8Hi(n, 0, source, scratch);
    if (samplesPerPixel == 1)
        HorizAdd(imageWidth, scratch);
    else
        HorizRgbAdd(samplesPerPixel, imageWidth, scratch);
    return P8HiToP4(n, scratch, output);
}

namespace {

// Sample access in a row packed from the most significant bit; a sample's
// bytes are read and written one by one so nothing outside the row is
// touched.
uint32_t PackedSample(const uint8_t* row, uint64_t pos, uint32_t bits) {
    uint32_t v = 0;
    for (uint32_t done = 0; done < bits;) {
        const uint32_t bit = static_cast<uint32_t>(pos & 7u);
        const uint32_t take = std::min<uint32_t>(8u - bit, bits - done);
        const uint32_t byte = row[pos >> 3];
        v = (v << take) | ((byte >> (8u - bit - take)) & ((1u << take) - 1u));
        done += take;
        pos += take;
    }
    return v;
}

void SetPackedSample(uint8_t* row, uint64_t pos, uint32_t bits, uint32_t v) {
    for (uint32_t left = bits; left > 0;) {
        const uint32_t bit = static_cast<uint32_t>(pos & 7u);
        const uint32_t take = std::min<uint32_t>(8u - bit, left);
        const uint32_t shift = 8u - bit - take;
        const uint32_t mask = ((1u << take) - 1u) << shift;
        const uint32_t part = (v >> (left - take)) & ((1u << take) - 1u);
        uint8_t& b = row[pos >> 3];
        b = static_cast<uint8_t>((b & ~mask) | (part << shift));
        left -= take;
        pos += take;
    }
}

// A 16-bit sample i of a row in the file's byte order.
inline uint32_t Load16(const uint8_t* row, uint64_t i, bool bigEndian) {
    const uint8_t* p = row + 2 * i;
    return bigEndian ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
}

inline void Store16(uint8_t* row, uint64_t i, bool bigEndian, uint32_t v) {
    uint8_t* p = row + 2 * i;
    p[bigEndian ? 1 : 0] = static_cast<uint8_t>(v);
    p[bigEndian ? 0 : 1] = static_cast<uint8_t>(v >> 8);
}

// 16-bit samples in the file's byte order, summed modulo 2^16 per
// component. With SSE2, pixels of 1, 2 or 4 samples go eight samples a
// step: a prefix sum over the register's lanes at the pixel's stride, plus
// the pixel before them repeated in every lane (the bytes of big-endian
// samples are swapped on the way in and out). The loads and stores touch
// only the row's samples.
void SumSixteen(uint8_t* row, uint64_t n, uint32_t stride, bool bigEndian) {
    uint64_t i = stride;
#if defined(__SSE2__)
    if ((stride == 1 || stride == 2 || stride == 4) && n >= stride + 8) {
        uint64_t before = 0;
        for (uint32_t k = 0; k < stride; ++k) before |= uint64_t{Load16(row, k, bigEndian)} << (16 * k);
        __m128i carry = stride == 1   ? _mm_set1_epi16(static_cast<short>(before))
                        : stride == 2 ? _mm_set1_epi32(static_cast<int>(before))
                                      : _mm_set1_epi64x(static_cast<long long>(before));
        auto order = [bigEndian](__m128i v) {
            return bigEndian ? _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)) : v;
        };
        for (; i + 8 <= n; i += 8) {
            __m128i x = order(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i)));
            if (stride == 1) x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
            if (stride <= 2) x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
            x = _mm_add_epi16(x, _mm_slli_si128(x, 8));
            x = _mm_add_epi16(x, carry);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * i), order(x));
            if (stride == 1) {
                const __m128i top = _mm_shufflehi_epi16(x, 0xFF);
                carry = _mm_unpackhi_epi64(top, top);
            } else if (stride == 2) {
                carry = _mm_shuffle_epi32(x, 0xFF);
            } else {
                carry = _mm_unpackhi_epi64(x, x);
            }
        }
    }
#endif
    for (; i < n; ++i) Store16(row, i, bigEndian, Load16(row, i, bigEndian) + Load16(row, i - stride, bigEndian));
}

// Items of `size` bytes (2, 3, 4 or 8) in the file's byte order, summed
// modulo 2^(8 x size).
void SumItems(uint8_t* row, uint64_t n, uint32_t stride, bool bigEndian, uint32_t size) {
    if (size == 2) {
        SumSixteen(row, n, stride, bigEndian);
        return;
    }
    const uint64_t mask = size == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1u;
    auto load = [&](uint64_t i) {
        uint64_t v = 0;
        const uint8_t* p = row + i * size;
        for (uint32_t k = 0; k < size; ++k) v = (v << 8) | p[bigEndian ? k : size - 1 - k];
        return v;
    };
    auto store = [&](uint64_t i, uint64_t v) {
        uint8_t* p = row + i * size;
        for (uint32_t k = 0; k < size; ++k)
            p[bigEndian ? size - 1 - k : k] = static_cast<uint8_t>(v >> (8 * k));
    };
    for (uint64_t i = stride; i < n; ++i) store(i, (load(i) + load(i - stride)) & mask);
}

// The running sums of a packed row in one pass: samples are read through
// one bit accumulator and written back through another, in place. The
// writer never passes the reader (a byte is written only after the sample
// that ends in it was read), and the bits of the last byte after the
// samples keep their value.
constexpr uint32_t kStreamedComponents = 16;

void SumPacked(uint8_t* row, uint64_t n, uint32_t stride, uint32_t bits) {
    const uint32_t mask = (1u << bits) - 1u;
    uint32_t previous[kStreamedComponents] = {};
    uint64_t in = 0, out = 0;
    uint32_t inBits = 0, outBits = 0;
    const uint8_t* next = row;
    uint8_t* put = row;
    uint32_t component = 0;
    for (uint64_t i = 0; i < n; ++i) {
        while (inBits < bits) {
            in = (in << 8) | *next++;
            inBits += 8;
        }
        inBits -= bits;
        uint32_t v = static_cast<uint32_t>(in >> inBits) & mask;
        if (i >= stride) v = (v + previous[component]) & mask;
        previous[component] = v;
        if (++component == stride) component = 0;
        out = (out << bits) | v;
        outBits += bits;
        while (outBits >= 8) {
            outBits -= 8;
            *put++ = static_cast<uint8_t>(out >> outBits);
        }
    }
    if (outBits > 0) {
        const uint32_t keep = (1u << (8 - outBits)) - 1u;  // the bits after the samples
        *put = static_cast<uint8_t>((out << (8 - outBits)) | (*put & keep));
    }
}

}  // namespace

int16_t UnHorDiffDepth(uint16_t bitsPerSample, uint16_t samplesPerPixel, uint32_t imageWidth,
                       bool bigEndian, const uint8_t* source, uint8_t* output) {
    const uint32_t bits = bitsPerSample;
    if (bits == 0 || (bits > 32 && bits != 64)) return kStatusNotHandled;
    const uint64_t n = uint64_t{samplesPerPixel} * imageWidth;
    if (n == 0) return 0;
    const uint64_t rowBytes = (n * bits + 7u) / 8u;
    if (output != source) std::memmove(output, source, static_cast<size_t>(rowBytes));
    const uint32_t stride = samplesPerPixel;
    if (bits == 8) {
        if (stride == 1)
            HorizAdd(imageWidth, output);
        else
            HorizRgbAdd(samplesPerPixel, imageWidth, output);
    } else if (bits == 16 || bits == 24 || bits == 32 || bits == 64) {
        SumItems(output, n, stride, bigEndian, bits / 8);
    } else if (stride <= kStreamedComponents) {
        SumPacked(output, n, stride, bits);
    } else {
        const uint32_t mask = (1u << bits) - 1u;
        for (uint64_t i = stride; i < n; ++i) {
            const uint32_t sum = PackedSample(output, i * bits, bits) +
                                 PackedSample(output, (i - stride) * bits, bits);
            SetPackedSample(output, i * bits, bits, sum & mask);
        }
    }
    return 0;
}
