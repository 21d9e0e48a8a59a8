/*
 * The synthetic test images and comparison measures that the codec tests
 * rely on: fixed content, the properties each generator promises, and the
 * arithmetic of the measures.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/images.h"

namespace tjtest {
namespace {

TEST(TestImages, GeneratorsAreDeterministicAndSized) {
    EXPECT_EQ(photoRgb(33, 7).samples, photoRgb(33, 7).samples);
    EXPECT_EQ(noise(9, 9, 3, 5).samples, noise(9, 9, 3, 5).samples);
    EXPECT_NE(noise(9, 9, 3, 5).samples, noise(9, 9, 3, 6).samples);
    EXPECT_EQ(documentPage(1728, 300).bits, documentPage(1728, 300).bits);
    for (const Image& img : {gradient(5, 3, 3), noise(5, 3, 1), edges(5, 3, 3), photoRgb(5, 3),
                             greyImage(5, 3), flat(5, 3, 3, 9)}) {
        EXPECT_EQ(img.width, 5u);
        EXPECT_EQ(img.height, 3u);
        EXPECT_EQ(img.samples.size(), size_t(15) * img.components);
    }
    // 1x1 images work (no division by a zero span).
    EXPECT_EQ(gradient(1, 1, 3).samples.size(), 3u);
    EXPECT_EQ(photoRgb(1, 1).samples.size(), 3u);
}

TEST(TestImages, GradientSpansTheRange) {
    const Image g = gradient(256, 2, 1);
    EXPECT_EQ(g.at(0, 0), 0);
    EXPECT_EQ(g.at(255, 0), 255);
    for (uint32_t x = 1; x < 256; ++x) EXPECT_GE(g.at(x, 1), g.at(x - 1, 1));
}

TEST(TestImages, DocumentPageLooksLikeText) {
    const Bilevel p = documentPage(1728, 800);
    ASSERT_EQ(p.rowBytes(), 216u);
    ASSERT_EQ(p.bits.size(), 216u * 800);
    size_t black = 0, blankRows = 0, fullRuns = 0;
    for (uint32_t y = 0; y < p.height; ++y) {
        size_t rowBlack = 0;
        for (uint32_t x = 0; x < p.width; ++x) rowBlack += p.black(x, y);
        black += rowBlack;
        blankRows += rowBlack == 0;
        fullRuns += rowBlack > p.width / 2;  // ruled lines
    }
    const double ink = double(black) / (double(p.width) * p.height);
    EXPECT_GT(ink, 0.03);
    EXPECT_LT(ink, 0.3);
    EXPECT_GT(blankRows, 100u);  // margins and line gaps
    EXPECT_GT(fullRuns, 0u);
    // The margins stay white.
    for (uint32_t y = 0; y < p.height; ++y) {
        EXPECT_FALSE(p.black(0, y));
        EXPECT_FALSE(p.black(p.width - 1, y));
    }
    // Odd widths keep their padding bits clear.
    const Bilevel odd = documentPage(1001, 200);
    for (uint32_t y = 0; y < odd.height; ++y)
        EXPECT_EQ(odd.bits[y * odd.rowBytes() + odd.rowBytes() - 1] & 0x7F, 0);
    const Image g = toGrey(odd);
    EXPECT_EQ(g.width, 1001u);
}

TEST(TestImages, Measures) {
    Image a = flat(4, 4, 1, 100), b = flat(4, 4, 1, 100);
    EXPECT_EQ(psnr(a, b), 99.0);
    EXPECT_EQ(meanAbsDiff(a, b), 0.0);
    b.at(1, 1) = 108;  // one sample off by 8: mse 64 / 16 = 4
    EXPECT_NEAR(psnr(a, b), 10 * std::log10(255.0 * 255.0 / 4.0), 1e-9);
    EXPECT_DOUBLE_EQ(meanAbsDiff(a, b), 0.5);
    EXPECT_EQ(maxAbsDiff(a, b), 8);
    EXPECT_EQ(psnr(a, flat(4, 5, 1, 100)), 0.0);
    EXPECT_EQ(maxAbsDiff(a, flat(4, 4, 3, 100)), 255);
    const Image grey = luminance(flat(2, 2, 3, 77));
    EXPECT_EQ(grey.components, 1u);
    EXPECT_EQ(grey.at(1, 1), 77);
}

}  // namespace
}  // namespace tjtest
