/*
 * Tests of the YCbCr-to-RGB conversion of data units. libtiff's RGBA reader
 * (the rendering of tiff2rgba) is the black-box reference, exactly: the same units
 * are written as an uncompressed YCbCr TIFF by the project's writer and read
 * back through TIFFReadRGBAImageOriented (support/sample_kinds.h).
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codecs/ycbcr.h"
#include "support/tiff_writer.h"
#include "support/sample_kinds.h"

namespace {

// One conversion case. An empty vector means the field is left out of the TIFF and the converter
// gets the default constants instead, so both sides must agree on those defaults.
struct Case {
    uint32_t h, v, width, height;
    std::vector<uint32_t> coefficients;     // RATIONAL pairs, or none
    std::vector<uint32_t> referenceBlackWhite;  // RATIONAL pairs, or none
    std::string name;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// Random bytes for whole data units. The row count rounds up, so 9 rows with v = 2 give 5 unit
// rows, the last of them half outside the image. The fixed seed makes a failing case repeatable.
std::vector<uint8_t> Units(const Case& c, uint32_t seed) {
    const uint64_t rowBytes = YCbCrUnitRowBytes(c.width, c.h, c.v);
    const uint32_t unitRows = (c.height + c.v - 1) / c.v;
    std::vector<uint8_t> data(rowBytes * unitRows);
    std::mt19937 rng(seed);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    return data;
}

// libtiff's RGBA rendering of the units: width x height RGB pixels.
std::vector<uint8_t> LibtiffRgb(const Case& c, const std::vector<uint8_t>& units) {
    // All units go into one uncompressed strip, so RowsPerStrip is the full height.
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {c.width});
    ifd.set(257, tjtest::kShort, {c.height});
    ifd.set(258, tjtest::kShort, {8, 8, 8});
    ifd.set(259, tjtest::kShort, {1});
    ifd.set(262, tjtest::kShort, {6});
    ifd.set(277, tjtest::kShort, {3});
    ifd.set(278, tjtest::kShort, {c.height});
    ifd.set(530, tjtest::kShort, {c.h, c.v});
    // Written only when the case has values; otherwise libtiff falls back to its own defaults.
    if (!c.coefficients.empty()) ifd.set(529, tjtest::kRational, c.coefficients);
    if (!c.referenceBlackWhite.empty()) ifd.set(532, tjtest::kRational, c.referenceBlackWhite);
    ifd.setStrips({units});
    std::vector<std::vector<uint8_t>> rows;
    // A failure here doesn't stop the caller; the size check in the test does, before any pixel is
    // compared.
    EXPECT_TRUE(tjtest::libtiffRgbRows(w.finish(), &rows));
    std::vector<uint8_t> rgb;
    for (const auto& r : rows) rgb.insert(rgb.end(), r.begin(), r.end());
    return rgb;
}

// Turns numerator and denominator pairs into doubles, so 2126, 10000 becomes 0.2126. Entries
// without a complete pair keep their default, hence an empty list yields all n defaults.
std::vector<double> Ratios(const std::vector<uint32_t>& pairs, const double* defaults, size_t n) {
    std::vector<double> v(defaults, defaults + n);
    for (size_t k = 0; k < n && 2 * k + 1 < pairs.size(); ++k)
        v[k] = static_cast<double>(pairs[2 * k]) / pairs[2 * k + 1];
    return v;
}

class YCbCrVsLibtiff : public ::testing::TestWithParam<Case> {};

TEST_P(YCbCrVsLibtiff, RgbAsLibtiffRendersIt) {
    const Case& c = GetParam();
    const auto units = Units(c, c.width * 31 + c.h);
    const auto want = LibtiffRgb(c, units);
    ASSERT_EQ(want.size(), size_t{c.width} * c.height * 3);

    const auto coefficients = Ratios(c.coefficients, kYCbCrDefaultCoefficients, 3);
    const auto rbw = Ratios(c.referenceBlackWhite, kYCbCrDefaultReferenceBlackWhite, 6);
    YCbCrConverter conv;
    YCbCrConverterInit(&conv, coefficients.data(), rbw.data());
    const uint64_t rowBytes = YCbCrUnitRowBytes(c.width, c.h, c.v);
    size_t differing = 0;
    size_t off = 0;
    std::vector<uint8_t> rgb(size_t{c.width} * 3);
    for (uint32_t y = 0; y < c.height; ++y) {
        YCbCrUnitRowToRgb(conv, units.data() + (y / c.v) * rowBytes, c.width, c.h, c.v, y % c.v,
                          rgb.data());
        // off runs on across rows, since the reference is one array of packed RGB rows. Counting
        // differences gives one failure per case instead of one per byte.
        for (size_t i = 0; i < rgb.size(); ++i, ++off)
            if (rgb[i] != want[off]) ++differing;
    }
    EXPECT_EQ(differing, 0u);
}

// Sizes such as 37 x 9 and 38 x 11 are not multiples of the larger subsamplings, so units cut by
// the right and bottom edges are covered. The names become test names and must stay unique, with
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Subsamplings, YCbCrVsLibtiff,
    ::testing::Values(Case{1, 1, 37, 9, {}, {}, "s11"}, Case{2, 1, 37, 9, {}, {}, "s21"},
                      Case{2, 2, 37, 9, {}, {}, "s22"}, Case{4, 2, 37, 9, {}, {}, "s42"},
                      Case{4, 4, 38, 11, {}, {}, "s44"}, Case{4, 1, 5, 3, {}, {}, "s41"},
                      Case{2, 2, 40, 8, {2126, 10000, 7152, 10000, 722, 10000},
                           {16, 1, 235, 1, 128, 1, 240, 1, 128, 1, 240, 1}, "bt709_ccir"},
                      Case{2, 2, 40, 8, {2126, 10000, 7152, 10000, 722, 10000}, {}, "bt709"},
                      Case{2, 2, 40, 8, {}, {16, 1, 235, 1, 128, 1, 240, 1, 128, 1, 240, 1}, "ccir"},
                      Case{1, 1, 16, 16, {}, {0, 1, 255, 1, 128, 1, 255, 1, 128, 1, 255, 1},
                           "explicit_full_range"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(YCbCr, UnitRowBytesAndSubsamplings) {
    // Width 5 rounds up to 3 units, each with 2 x 2 luma bytes plus one Cb and one Cr.
    EXPECT_EQ(YCbCrUnitRowBytes(5, 2, 2), 3u * 6u);
    EXPECT_EQ(YCbCrUnitRowBytes(8, 4, 4), 2u * 18u);
    EXPECT_EQ(YCbCrUnitRowBytes(8, 1, 2), 0u);  // v above h
    EXPECT_EQ(YCbCrUnitRowBytes(8, 3, 1), 0u);
}

}  // namespace
