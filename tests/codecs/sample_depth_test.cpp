/*
 * Tests of the sample conversion to 8 bits and of the predictor at every
 * depth. Rows are packed here from sample values (16-, 24-, 32- and 64-bit
 * samples as items in either byte order, other depths from the most
 * significant bit), so each case states its samples and the bytes expected
 * from the rule.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/predictor.h"
#include "codecs/sample_depth.h"

namespace {

// The byte order matters only for the four whole-byte sizes handled first; 8-bit samples take the
// bit loop below, where they come out as one byte each whichever order is asked for. The padding
// is likewise used only by the bit loop, since whole-byte items leave no spare bits.
std::vector<uint8_t> Pack(const std::vector<uint64_t>& samples, uint32_t bits, bool bigEndian,
                          uint8_t padding = 0) {
    if (bits == 16 || bits == 24 || bits == 32 || bits == 64) {
        std::vector<uint8_t> out;
        const uint32_t size = bits / 8;
        // For 0xABCDEF at 24 bits, k = 0 shifts by 16 in big-endian order and pushes 0xAB first;
        // in little-endian order it shifts by 0 and pushes 0xEF first.
        for (uint64_t v : samples)
            for (uint32_t k = 0; k < size; ++k)
                out.push_back(static_cast<uint8_t>(v >> (8 * (bigEndian ? size - 1 - k : k))));
        return out;
    }
    // Rounded up to whole bytes: three 12-bit samples are 36 bits, so 5 bytes. The zero fill is
    // needed because the loop only sets bits.
    std::vector<uint8_t> out((samples.size() * bits + 7) / 8, 0);
    // Counts bits across the whole row, so a sample may start inside a byte: 0xABC then 0x123 at
    // 12 bits give AB C1 23. After 36 bits, pos & 7 is 4 and the padding fills the low 4 bits.
    // With no samples pos stays 0, and back() is not called on an empty vector.
    uint64_t pos = 0;
    for (uint64_t v : samples)
        for (int b = static_cast<int>(bits) - 1; b >= 0; --b, ++pos)
            if ((v >> b) & 1u) out[pos >> 3] |= static_cast<uint8_t>(0x80u >> (pos & 7));
    // Bits after the last sample.
    if (pos & 7) out.back() |= static_cast<uint8_t>(padding & ((1u << (8 - (pos & 7))) - 1u));
    return out;
}

std::vector<uint8_t> Convert(const std::vector<uint64_t>& samples, uint16_t bits, bool bigEndian,
                             bool isSigned, bool index = false) {
    SampleConversion c;
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_TRUE(SampleConversionInit(&c, bits, bigEndian, isSigned, index));
    // The unused tail bits are ones, so a conversion that lets them leak into the last sample
    // shows up in its value.
    const auto row = Pack(samples, bits, bigEndian, 0xFF);
    // One guard byte beyond the samples; it is checked after the conversion and then removed, so
    // callers compare converted samples only.
    std::vector<uint8_t> out(samples.size() + 1, 0xEE);
    SamplesTo8(c, row.data(), static_cast<uint32_t>(samples.size()), out.data());
    EXPECT_EQ(out.back(), 0xEE) << "nothing written past count";
    out.pop_back();
    return out;
}

// Below 8 bits a sample is scaled to 0..255 and rounded: 4 of 7 is 145.7, giving 146. From 8 bits
// up the top 8 bits are kept without rounding, so 255 at 9 bits gives 127. Signed samples have
// their top bit flipped first: 0xFFFF becomes 0x7FFF and gives 127, while 0 gives 128.
TEST(SampleDepth, RuleAtTheEdgesOfEachDepth) {
    struct Case {
        const char* name;
        uint16_t bits;
        bool bigEndian, isSigned;
        std::vector<uint64_t> in;
        std::vector<uint8_t> out;
    } cases[] = {
        {"1-bit", 1, true, false, {0, 1, 1, 0}, {0, 255, 255, 0}},
        {"2-bit scaled", 2, true, false, {0, 1, 2, 3}, {0, 85, 170, 255}},
        {"3-bit rounds half up", 3, true, false, {0, 1, 3, 4, 7}, {0, 36, 109, 146, 255}},
        {"5-bit", 5, false, false, {0, 1, 16, 31}, {0, 8, 132, 255}},
        {"7-bit", 7, true, false, {0, 64, 127}, {0, 129, 255}},
        {"8-bit", 8, true, false, {0, 128, 255}, {0, 128, 255}},
        {"12-bit top bits", 12, true, false, {0xABC, 0xFFF, 0x00F}, {0xAB, 0xFF, 0x00}},
        {"12-bit packed MSB-first in little-endian files", 12, false, false, {0xABC, 0x123, 0x456}, {0xAB, 0x12, 0x45}},
        {"9-bit", 9, true, false, {511, 256, 255}, {255, 128, 127}},
        {"15-bit", 15, false, false, {0x7FFF, 0x4000}, {255, 128}},
        {"16-bit big-endian", 16, true, false, {0x1234, 0xFF00, 0x00FF}, {0x12, 0xFF, 0x00}},
        {"16-bit little-endian", 16, false, false, {0x1234, 0xFF00, 0x00FF}, {0x12, 0xFF, 0x00}},
        {"32-bit big-endian", 32, true, false, {0x89ABCDEFu, 0x00FFFFFFu}, {0x89, 0x00}},
        {"32-bit little-endian", 32, false, false, {0x89ABCDEFu, 0xFF000000u}, {0x89, 0xFF}},
        {"signed 16-bit", 16, false, true, {0x8000, 0xFFFF, 0x0000, 0x7FFF}, {0, 127, 128, 255}},
        {"signed 8-bit", 8, true, true, {0x80, 0xFF, 0x00, 0x7F}, {0, 127, 128, 255}},
        {"signed 2-bit", 2, true, true, {2, 3, 0, 1}, {0, 85, 170, 255}},
        {"signed 12-bit", 12, true, true, {0x800, 0xFFF, 0x000, 0x7FF}, {0, 127, 128, 255}},
        {"signed 32-bit", 32, true, true, {0x80000000u, 0x7FFFFFFFu}, {0, 255}},
        {"17-bit packed", 17, false, false, {0x1FFFF, 0x10000, 0x0FF00}, {0xFF, 0x80, 0x7F}},
        {"24-bit big-endian", 24, true, false, {0xABCDEF, 0x00FFFF}, {0xAB, 0x00}},
        {"24-bit little-endian", 24, false, false, {0xABCDEF, 0xFF0000}, {0xAB, 0xFF}},
        {"31-bit packed", 31, true, false, {0x7FFFFFFFu, 0x40000000u}, {0xFF, 0x80}},
        {"signed 24-bit", 24, false, true, {0x800000, 0x7FFFFF}, {0, 255}},
        {"64-bit big-endian", 64, true, false, {0x89ABCDEF01234567ull, 0x00FFFFFFFFFFFFFFull}, {0x89, 0x00}},
        {"64-bit little-endian", 64, false, false, {0x89ABCDEF01234567ull, 0xFF00000000000000ull}, {0x89, 0xFF}},
    };
    for (const Case& c : cases) {
        // The trace also labels failures raised inside Convert, which doesn't know the case's
        // name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Convert(c.in, c.bits, c.bigEndian, c.isSigned), c.out);
    }
}

// Every depth against the rule over random samples, in both byte orders.
TEST(SampleDepth, EveryDepthFollowsTheRule) {
    // A fixed seed repeats the same samples on each run, so a failure can be reproduced.
    std::mt19937 rng(5);
    for (uint16_t bits = 1; bits <= 32; ++bits) {
        if (!SampleDepthSupported(bits)) continue;
        for (bool big : {true, false}) {
            SCOPED_TRACE(std::to_string(bits) + (big ? " MM" : " II"));
            // The 64-bit one keeps the shift defined at 32 bits.
            const uint64_t max = (uint64_t{1} << bits) - 1u;
            // An odd count leaves the row ending inside a byte at depths that aren't a multiple of
            // 8: 37 samples of 1 bit leave 3 padding bits.
            std::vector<uint64_t> in(37);
            std::vector<uint8_t> want;
            for (auto& v : in) {
                v = rng() & max;
                // Adding max / 2 before the integer division rounds to nearest: 16 at 5 bits is
                // (4080 + 15) / 31 = 132.
                want.push_back(static_cast<uint8_t>(
                    bits < 8 ? (v * 255u + max / 2u) / max : v >> (bits - 8)));
            }
            EXPECT_EQ(Convert(in, bits, big, false), want);
        }
    }
}

// 16-bit rows of every length around the 16-sample steps, signed and not,
// in both byte orders: the high byte of each sample, nothing past the row.
TEST(SampleDepth, SixteenBitRowsOfAnyLengthGiveTheirHighBytes) {
    std::mt19937 rng(16);
    // Up to 50 covers three full steps of 16 plus a remainder of 2, and shorter rows cover the
    // other remainders. At 0 only the guard byte is left to check.
    for (uint32_t n = 0; n <= 50; ++n)
        for (bool big : {true, false})
            for (bool isSigned : {false, true}) {
                SCOPED_TRACE(std::to_string(n) + (big ? " MM" : " II") + (isSigned ? " signed" : ""));
                std::vector<uint64_t> in(n);
                std::vector<uint8_t> want;
                for (auto& v : in) {
                    v = rng() & 0xFFFFu;
                    // Flipping the top bit of the high byte equals offsetting the sample by
                    // 0x8000: signed 0xFF12 gives 0x7F.
                    want.push_back(static_cast<uint8_t>((v >> 8) ^ (isSigned ? 0x80u : 0u)));
                }
                EXPECT_EQ(Convert(in, 16, big, isSigned), want);
            }
}

TEST(SampleDepth, PaletteIndicesWidenedAndUnsupportedDepths) {
    // Indices keep their value: 7 at 3 bits stays 7, where a grey sample would become 255.
    EXPECT_EQ(Convert({0, 3, 5, 7}, 3, true, false, true), (std::vector<uint8_t>{0, 3, 5, 7}));
    // The signed flag has no effect on indices; as a signed sample, 2 at 2 bits would give 0.
    EXPECT_EQ(Convert({1, 2}, 2, true, true, true), (std::vector<uint8_t>{1, 2}));
    SampleConversion c;
    EXPECT_FALSE(SampleConversionInit(&c, 0, true, false, false));
    EXPECT_FALSE(SampleConversionInit(&c, 33, true, false, false));
    EXPECT_FALSE(SampleConversionInit(&c, 48, true, false, false));
    // Depth 9 is refused only as an index, which could exceed a byte; as a plain sample it
    // converts.
    EXPECT_FALSE(SampleConversionInit(&c, 9, true, false, true));
}

TEST(SampleDepth, SignedSamplesOffsetInPlaceKeepTheBitsAfterThem) {
    struct Case {
        uint16_t bits;
        std::vector<uint64_t> in, out;
    } cases[] = {
        {1, {0, 1, 1}, {1, 0, 0}},
        {4, {0x8, 0x7, 0xF}, {0x0, 0xF, 0x7}},
        {6, {0x20, 0x1F, 0x00}, {0x00, 0x3F, 0x20}},
        {8, {0x80, 0x7F}, {0x00, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        auto row = Pack(c.in, c.bits, true, 0x55);
        OffsetSignedSamples(c.bits, row.data(), static_cast<uint32_t>(c.in.size()));
        // Both rows are packed with the same padding, so equality also proves the tail bits
        // unchanged: three 1-bit samples leave 5 of them.
        EXPECT_EQ(row, Pack(c.out, c.bits, true, 0x55));
    }
}

// The predictor at every depth: rows differenced here (per component,
// modulo 2^bits) come back as the samples, in place or into another row,
// and the bits after the last sample are kept.
TEST(SampleDepth, PredictorUndoesDifferencingAtEveryDepth) {
    std::mt19937 rng(11);
    for (uint16_t bits : {1, 2, 4, 5, 8, 10, 12, 14, 16, 17, 24, 29, 32, 64}) {
        for (uint16_t spp : {1, 2, 3, 4}) {
            for (bool big : {true, false}) for (uint32_t width : {1u, 13u, 37u}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(spp) +
                             (big ? " MM, " : " II, ") + std::to_string(width) + " pixels");
                // Shifting a 64-bit value by 64 is undefined, so the full mask is spelled out.
                const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1u;
                std::vector<uint64_t> samples(width * spp), diffs(width * spp);
                for (size_t i = 0; i < samples.size(); ++i) {
                    samples[i] = ((uint64_t{rng()} << 32) | rng()) & mask;
                    // The first pixel is stored as it is; later samples subtract the same
                    // component of the pixel before. At 4 bits, 2 after 5 is stored as (2 - 5) &
                    // 15 = 13, and 5 + 13 wraps back to 2. Width 1 has no differences at all.
                    diffs[i] = i < spp ? samples[i] : (samples[i] - samples[i - spp]) & mask;
                }
                const auto coded = Pack(diffs, bits, big, 0x5A);
                const auto want = Pack(samples, bits, big, 0x5A);
                // Starts as zeros, so set padding bits can appear in it only if the call carries
                // them over from the coded row.
                std::vector<uint8_t> out(coded.size(), 0);
                ASSERT_EQ(UnHorDiffDepth(bits, spp, width, big, coded.data(), out.data()), 0);
                EXPECT_EQ(out, want);
                // Works on a copy with source and destination the same, where a sample must be
                // read before its place is overwritten.
                auto inPlace = coded;
                ASSERT_EQ(UnHorDiffDepth(bits, spp, width, big, inPlace.data(), inPlace.data()), 0);
                EXPECT_EQ(inPlace, want);
            }
        }
    }
    uint8_t row[8] = {};
    // Unsupported depths are reported by status, not by an assertion or a partial result.
    EXPECT_EQ(UnHorDiffDepth(33, 1, 2, true, row, row), kStatusNotHandled);
    EXPECT_EQ(UnHorDiffDepth(0, 1, 2, true, row, row), kStatusNotHandled);
}

}  // namespace
