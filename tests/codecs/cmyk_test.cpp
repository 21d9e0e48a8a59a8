/*
 * Tests of the CMYK to RGB row conversion: the four-pixel form against the
 * pixel-at-a-time form over row lengths around its step, sample counts,
 * in place and into another buffer; and the formula on known pixels.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/cmyk.h"

TEST(Cmyk, KnownPixels) {
    // White paper, full black, pure cyan, and a mixed pixel:
    // (255 - 64) x (255 - 100) + 127 = 29732, >> 8 = 116.
    const std::vector<uint8_t> in = {0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 100, 0, 0, 64};
    std::vector<uint8_t> out(in.size(), 0xEE);
    CmykToRgbRow(in.data(), out.data(), static_cast<uint16_t>(in.size()), 4);
    const std::vector<uint8_t> rgb = {254, 254, 254, 0, 0, 0, 0, 254, 254, 116, 190, 190};
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 12), rgb);
    // After the RGB pixels the row keeps its source bytes.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 12, out.end()),
              std::vector<uint8_t>(in.begin() + 12, in.end()));
}

TEST(Cmyk, FourPixelStepsMatchThePlainForm) {
    std::mt19937 rng(5);
    struct Shape {
        uint16_t spp;
        std::vector<uint16_t> rowBytes;
    } shapes[] = {
        // Rows around multiples of the 16-byte step, a last pixel short of
        // samples, long rows, and rows past 32767 bytes (left as they are).
        {4, {4, 12, 15, 16, 17, 20, 31, 32, 33, 36, 64, 66, 9600, 32764, 32768, 40000}},
        {3, {3, 4, 48, 49, 7200}},
        {5, {5, 9, 80, 81, 12000}},
        {6, {6, 96, 100}},
    };
    for (const Shape& shape : shapes) {
        for (uint16_t n : shape.rowBytes) {
            SCOPED_TRACE(testing::Message() << "spp " << shape.spp << " bytes " << n);
            std::vector<uint8_t> src(n);
            for (auto& b : src) b = static_cast<uint8_t>(rng());
            std::vector<uint8_t> want(n + 8, 0x5A), got(n + 8, 0x5A);
            CmykToRgbRowPlain(src.data(), want.data(), n, shape.spp);
            CmykToRgbRow(src.data(), got.data(), n, shape.spp);
            EXPECT_EQ(got, want) << "into another buffer (nothing written past the row)";
            std::vector<uint8_t> inPlace = src;
            CmykToRgbRow(inPlace.data(), inPlace.data(), n, shape.spp);
            EXPECT_EQ(inPlace, std::vector<uint8_t>(want.begin(), want.begin() + n)) << "in place";
            std::vector<uint8_t> plainInPlace = src;
            CmykToRgbRowPlain(plainInPlace.data(), plainInPlace.data(), n, shape.spp);
            EXPECT_EQ(plainInPlace, inPlace);
        }
    }
}
