/*
 * Gathering separate planes of 8-bit samples into pixels: every plane
 * count (the three- and four-plane vector steps and the plain loop), rows
 * of every width around the 16-pixel steps, and nothing written past the
 * row.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/sample_select.h"

TEST(SampleSelect, BytePlanesGatherIntoPixelsAtAnyWidth) {
    std::mt19937 rng(9);
    for (uint32_t planes = 1; planes <= 5; ++planes) {
        for (uint32_t width = 0; width <= 70; ++width) {
            const size_t stride = width + 5;  // planes need not abut
            std::vector<uint8_t> source(stride * planes);
            for (auto& b : source) b = static_cast<uint8_t>(rng());
            std::vector<uint8_t> want(size_t{width} * planes + 16, 0xA5);
            for (uint32_t p = 0; p < planes; ++p)
                for (uint32_t x = 0; x < width; ++x) want[size_t{x} * planes + p] = source[p * stride + x];
            std::vector<uint8_t> got(want.size(), 0xA5);
            InterleaveBytePlanes(source.data(), stride, planes, width, got.data());
            EXPECT_EQ(got, want) << planes << " planes, width " << width;
        }
    }
}
