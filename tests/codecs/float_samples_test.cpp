/*
 * Floating-point samples to 8 bits and the floating-point predictor. The
 * samples are written here bit by bit for known values in every format, so
 * each case states what the rule gives: 0.0-1.0 to 0-255 rounded, below 0
 * and NaN 0, above 1 255.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "codecs/float_samples.h"

namespace {

// Copying the bytes gives the exact bit pattern, NaN and infinities included, without a numeric
// conversion: 1.0f gives 0x3F800000.
uint64_t Bits32(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
uint64_t Bits64(double d) {
    uint64_t w;
    std::memcpy(&w, &d, 8);
    return w;
}

// Lays out the low `bits` bits of each item as bytes in the chosen order. The 24-bit item 0x3E0000
// becomes 3E 00 00 big-endian and 00 00 3E little-endian.
std::vector<uint8_t> Items(const std::vector<uint64_t>& items, uint32_t bits, bool bigEndian) {
    std::vector<uint8_t> out;
    const uint32_t size = bits / 8;
    for (uint64_t v : items)
        for (uint32_t k = 0; k < size; ++k)
            out.push_back(static_cast<uint8_t>(v >> (8 * (bigEndian ? size - 1 - k : k))));
    return out;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FloatSamples, KnownValuesInEveryFormatAndByteOrder) {
    // 0, 0.5, 1, -1, 2, NaN, +Inf, -Inf, 0.25, a subnormal.
    const std::vector<uint8_t> want = {0, 128, 255, 0, 255, 0, 255, 0, 64, 0};
    // Each list holds the same ten values in the order of `want`, so one expected row serves all
    // formats. 0.5 gives 127.5, rounded to 128, and 0.25 gives 63.75, rounded to 64. The 24-bit
    // format has 7 exponent bits with bias 63, so 0x3E0000 is 2^(62-63) = 0.5.
    const struct {
        uint16_t bits;
        std::vector<uint64_t> items;
    } cases[] = {
        {16, {0x0000, 0x3800, 0x3C00, 0xBC00, 0x4000, 0x7E00, 0x7C00, 0xFC00, 0x3400, 0x0001}},
        {24, {0x000000, 0x3E0000, 0x3F0000, 0xBF0000, 0x400000, 0x7F8000, 0x7F0000, 0xFF0000, 0x3D0000, 0x000001}},
        {32, {Bits32(0.0f), Bits32(0.5f), Bits32(1.0f), Bits32(-1.0f), Bits32(2.0f), Bits32(NAN), Bits32(INFINITY),
              Bits32(-INFINITY), Bits32(0.25f), 1}},
        {64, {Bits64(0.0), Bits64(0.5), Bits64(1.0), Bits64(-1.0), Bits64(2.0), Bits64(kNaN), Bits64(kInf),
              Bits64(-kInf), Bits64(0.25), 1}},
    };
    for (const auto& c : cases) {
        for (bool big : {true, false}) {
            SCOPED_TRACE(std::to_string(c.bits) + (big ? " MM" : " II"));
            const auto row = Items(c.items, c.bits, big);
            // One byte more than the samples need; its 0xEE must survive the call, and it is
            // removed before the comparison.
            std::vector<uint8_t> out(c.items.size() + 1, 0xEE);
            FloatSamplesTo8(row.data(), static_cast<uint32_t>(c.items.size()), c.bits, big, out.data());
            EXPECT_EQ(out.back(), 0xEE) << "nothing written past count";
            out.pop_back();
            EXPECT_EQ(out, want);
        }
    }
}

TEST(FloatSamples, RuleRoundsHalfUpAndClamps) {
    EXPECT_EQ(FloatTo8(1.0 / 255.0), 1);
    EXPECT_EQ(FloatTo8(0.5 / 255.0), 1);
    EXPECT_EQ(FloatTo8(0.49 / 255.0), 0);
    EXPECT_EQ(FloatTo8(254.5 / 255.0), 255);
    EXPECT_EQ(FloatTo8(-0.0), 0);
    EXPECT_EQ(FloatTo8(1e300), 255);
    // 0x3555 has exponent 13, which less the bias 15 gives 2^-2 = 0.25, and fraction 0x155 out of
    // 1024.
    EXPECT_DOUBLE_EQ(FloatSampleValue(0x3555, 16), 0.25 * (1.0 + 0x155 / 1024.0));
    EXPECT_DOUBLE_EQ(FloatSampleValue(0x3F8000, 24), 1.5);
}

// Rows coded here by the predictor's definition (big-endian bytes of each
// sample in planes, then each byte less the byte a pixel before it) come
// back as the samples in the file's byte order.
TEST(FloatSamples, PredictorUndoesByteDifferencingOfPlanes) {
    // The 64-bit size makes the shift below zero, and the 24-bit one gives samples of an odd
    // number of bytes.
    for (uint16_t bits : {16, 24, 32, 64}) {
        for (uint16_t spp : {1, 3}) {
            for (bool big : {true, false}) {
                SCOPED_TRACE(std::to_string(bits) + " bits " + std::to_string(spp) + (big ? " MM" : " II"));
                const uint32_t width = 7, size = bits / 8, count = width * spp;
                std::vector<uint64_t> items(count);
                // The product wraps at 64 bits and its top `bits` bits are kept, so the bytes
                // within a sample differ and a misplaced plane shows up.
                for (uint32_t i = 0; i < count; ++i)
                    items[i] = (0x0123456789ABCDEFull * (i + 3)) >> (64 - bits);
                std::vector<uint8_t> planes(count * size);
                // Plane k holds byte k of every sample, most significant first. For 7 samples of
                // 16 bits, bytes 0-6 are the high halves and 7-13 the low ones.
                for (uint32_t i = 0; i < count; ++i)
                    for (uint32_t k = 0; k < size; ++k)
                        planes[k * count + i] = static_cast<uint8_t>(items[i] >> (8 * (size - 1 - k)));
                std::vector<uint8_t> coded(planes.size());
                // The differences run on across plane boundaries, modulo 256, and only the first
                // spp bytes stay as they are. With 3 samples a pixel and 21 a row, byte 21, the
                // first of plane 1, is coded against byte 18 of plane 0.
                for (size_t i = 0; i < planes.size(); ++i)
                    coded[i] = static_cast<uint8_t>(planes[i] - (i >= spp ? planes[i - spp] : 0));
                std::vector<uint8_t> scratch(coded.size()), out(coded.size());
                UndoFloatPredictor(bits, spp, width, big, coded.data(), scratch.data(), out.data());
                EXPECT_EQ(out, Items(items, bits, big));
                // The output now replaces the coded row itself. This call has to come second,
                // since it destroys the input the first one needs.
                UndoFloatPredictor(bits, spp, width, big, coded.data(), scratch.data(), coded.data());
                EXPECT_EQ(coded, Items(items, bits, big));
            }
        }
    }
}

}  // namespace
