/*
 * Tests of the horizontal-differencing predictor: 8-bit sums per component
 * with wrap-around, 4-bit sums in nibbles, unsupported depths, and the
 * nibble spreading and packing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "codecs/predictor.h"

namespace {

// Gives back the row rebuilt by UnHorDiff, in a buffer the size of the coded one because the
// sample depth does not change. The width counts pixels, so scratch gets one byte per sample plus
// 12 at either depth: three 4-bit grey samples take 2 bytes in src but 15 in scratch.
std::vector<uint8_t> Undo(uint16_t bits, uint16_t spp, uint32_t width, std::vector<uint8_t> src) {
    std::vector<uint8_t> scratch(uint64_t{spp} * width + 12, 0xCC);
    std::vector<uint8_t> out(src.size(), 0xCC);
    const std::vector<uint8_t> before = src;
    EXPECT_EQ(UnHorDiff(bits, spp, width, src.data(), scratch.data(), out.data()), 0);
    EXPECT_EQ(src, before) << "the source row is not changed";
    return out;
}

}  // namespace

TEST(Predictor, EightBitSumsPerComponent) {
    struct Case {
        const char* name;
        uint16_t spp;
        uint32_t width;
        // The first pixel stands as stored and each later sample adds the result spp places before
        // it. In the grey with alpha case the alpha values run 200, 200 + 100 = 300, kept as 44,
        // then 44 + 100 = 144.
        std::vector<uint8_t> in, out;
    } cases[] = {
        {"grey wraps modulo 256", 1, 4, {10, 1, 1, 246}, {10, 11, 12, 2}},
        {"rgb", 3, 2, {10, 20, 30, 1, 2, 3}, {10, 20, 30, 11, 22, 33}},
        {"grey with alpha", 2, 3, {1, 200, 1, 100, 1, 100}, {1, 200, 2, 44, 3, 144}},
        {"rgba", 4, 2, {1, 2, 3, 4, 255, 255, 255, 255}, {1, 2, 3, 4, 0, 1, 2, 3}},
        {"five samples", 5, 2, {1, 2, 3, 4, 5, 1, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 2, 3, 4, 5, 6}},
        {"one pixel", 3, 1, {7, 8, 9}, {7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Undo(8, c.spp, c.width, c.in), c.out);
    }
}

// The high nibble is the earlier sample. In the odd-count case the final F of 0x1F is padding:
// summed as a sample it would give 3 + 15 = 18, so 2, where a zero is expected.
TEST(Predictor, FourBitSumsWrapModulo16) {
    // Samples 15, 2 -> 15, 1 (17 mod 16).
    EXPECT_EQ(Undo(4, 1, 2, {0xF2}), std::vector<uint8_t>({0xF1}));
    // Odd count: 1, 1, 1 -> 1, 2, 3 with the last low nibble zero.
    EXPECT_EQ(Undo(4, 1, 3, {0x11, 0x1F}), std::vector<uint8_t>({0x12, 0x30}));
    // Two samples per pixel, stride 2: (1, 15), (1, 2) -> (1, 15), (2, 1).
    EXPECT_EQ(Undo(4, 2, 2, {0x1F, 0x12}), std::vector<uint8_t>({0x1F, 0x21}));
}

TEST(Predictor, OtherDepthsAreRefusedAndWriteNothing) {
    for (uint16_t bits : {1, 2, 6, 16}) {
        // Eight source bytes hold the whole row even at 16 bits (4 samples of 2 bytes). The 0xCC
        // fill makes a write to the output show.
        std::vector<uint8_t> src(8, 1), scratch(20, 0xCC), out(8, 0xCC);
        EXPECT_EQ(UnHorDiff(bits, 1, 4, src.data(), scratch.data(), out.data()), 1) << bits;
        EXPECT_EQ(out, std::vector<uint8_t>(8, 0xCC)) << bits;
    }
}

TEST(Predictor, NibbleSpreadingAndPacking) {
    const std::vector<uint8_t> src = {0xAB, 0xCD};
    std::vector<uint8_t> wide(4, 0);
    // The arguments are the sample count, the starting bit within the first byte, the source and
    // the destination. Each nibble lands in the upper half of its own byte.
    EXPECT_EQ(P4toP8Hi(4, 0, src.data(), wide.data()), 0);
    EXPECT_EQ(wide, std::vector<uint8_t>({0xA0, 0xB0, 0xC0, 0xD0}));
    std::vector<uint8_t> fromLow(3, 0);
    // Starting at bit 4 skips the A, so three samples run across the byte boundary.
    EXPECT_EQ(P4toP8Hi(3, 4, src.data(), fromLow.data()), 0);
    EXPECT_EQ(fromLow, std::vector<uint8_t>({0xB0, 0xC0, 0xD0}));
    std::vector<uint8_t> odd(3, 0);
    EXPECT_EQ(P4toP8Hi(3, 0, src.data(), odd.data()), 0);
    EXPECT_EQ(odd, std::vector<uint8_t>({0xA0, 0xB0, 0xC0}));
    // A start inside a nibble is refused with status 1.
    EXPECT_EQ(P4toP8Hi(2, 2, src.data(), odd.data()), 1);

    // The 0xFF fill shows that the unused low nibble of an odd count is written as zero, not left
    // alone.
    std::vector<uint8_t> packed(2, 0xFF);
    EXPECT_EQ(P8HiToP4(3, wide.data(), packed.data()), 0);
    EXPECT_EQ(packed, std::vector<uint8_t>({0xAB, 0xC0}));
}

TEST(Predictor, EightBitSumsOfWideRowsEqualThePlainSum) {
    // Rows long enough for the vector steps (16 grey samples, four RGB or
    // four-sample pixels), with tails of every length, against the running
    // sum written out plainly.
    uint32_t seed = 3;
    for (uint16_t spp : {uint16_t(1), uint16_t(2), uint16_t(3), uint16_t(4), uint16_t(5)}) {
        for (uint32_t width = 1; width <= 70; ++width) {
            std::vector<uint8_t> in(size_t(spp) * width);
            for (auto& b : in) {
                // The seed carries on from row to row, so the data differ between widths yet
                // repeat on each run. Unsigned arithmetic makes the overflow well defined.
                seed = seed * 1103515245u + 12345u;
                b = uint8_t(seed >> 16);
            }
            std::vector<uint8_t> expect = in;
            // Must run forwards in place: expect[i - spp] has to be a finished sum when it is
            // added.
            for (size_t i = spp; i < expect.size(); ++i) expect[i] = uint8_t(expect[i] + expect[i - spp]);
            EXPECT_EQ(Undo(8, spp, width, in), expect) << spp << " samples, width " << width;
        }
    }
}
