/*
 * Four-component JPEG delivered as RGB by the CMYK rule of TIFF CMYK
 * images: Adobe CMYK and YCCK (inverted samples) and plain CMYK in JFIF
 * files, checked against the source inks and stb_image, sequential and
 * progressive; inside a TIFF (Compression 7, Photometric 5) the samples are
 * the TIFF's own inks, checked against libtiff's rendering.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "host/decode.h"
#include "support/images.h"
#include "support/jpeg_encoder.h"
#include "support/loaded_filter.h"
#include "support/stb_oracle.h"
#include "support/tiff_writer.h"
#include "support/tiffcp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Inks with shading in each: C, M, Y from a picture's complements, K a
// ramp over part of the image.
tjtest::Image inks(uint32_t width, uint32_t height) {
    const tjtest::Image rgb = tjtest::photoRgb(width, height, 11);
    tjtest::Image out(width, height, 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < 3; ++c) out.at(x, y, c) = uint8_t(255 - rgb.at(x, y, c));
            out.at(x, y, 3) = uint8_t(x < width / 2 ? 0 : (x - width / 2) * 160 / (width / 2 + 1));
        }
    return out;
}

// The rule TIFF CMYK images are delivered by.
tjtest::Image cmykRule(const tjtest::Image& ink) {
    tjtest::Image out(ink.width, ink.height, 3);
    for (uint32_t y = 0; y < ink.height; ++y)
        for (uint32_t x = 0; x < ink.width; ++x) {
            const uint32_t w = 255 - ink.at(x, y, 3);
            for (uint32_t c = 0; c < 3; ++c)
                out.at(x, y, c) = uint8_t((w * (255u - ink.at(x, y, c)) + 127) >> 8);
        }
    return out;
}

tjtest::Image rowsImage(const tjhost::DecodedFile& d, uint32_t width) {
    return d.sections.empty() ? tjtest::Image{} : tjtest::fromRows(d.sections[0].result.rows, width, 3);
}

struct Kind {
    const char* name;
    // gtest prints the case by its name, not its bytes.
    friend void PrintTo(const Kind& c, std::ostream* os) { *os << c.name; }
    tjtest::ColorTransform transform;
    bool adobe;
    uint8_t adobeTransform;
    tjtest::Sampling sampling;
    bool progressive;
    bool stbReads;  // stb_image reads Adobe's conventions
};

class FourComponents : public ::testing::TestWithParam<Kind> {};

TEST_P(FourComponents, JfifCloseToTheInksAndToStbImage) {
    const Kind& k = GetParam();
    const tjtest::Image ink = inks(61, 43);
    tjtest::JpegOptions opt;
    opt.quality = 92;
    opt.jfif = false;
    opt.adobe = k.adobe;
    opt.adobeTransform = k.adobeTransform;
    opt.colorTransform = k.transform;
    opt.sampling = k.sampling;
    if (k.progressive) opt.progressive = tjtest::progressiveScript(tjtest::ScanScript::Successive, 4);
    std::string err;
    tjtest::EncodedJpeg enc;
    ASSERT_TRUE(tjtest::encodeJpeg(ink, opt, &enc, &err)) << err;

    tjhost::DecodeOptions o;
    o.fileType = 1535;
    auto d = tjhost::decodeBytes(tjtest::loadedFilter(), enc.bytes, o);
    ASSERT_EQ(d.openStatus, 0);
    ASSERT_EQ(d.sections.size(), 1u);
    EXPECT_FALSE(d.sections[0].failed);
    EXPECT_EQ(d.sections[0].result.header.bitsPerPixel, 24u);
    const tjtest::Image ours = rowsImage(d, ink.width);
    ASSERT_EQ(ours.height, ink.height);
    EXPECT_GT(tjtest::psnr(ours, cmykRule(ink)), 30.0);
    if (k.stbReads) {
        tjtest::Image ref;
        ASSERT_TRUE(tjtest::stbDecodeAs(enc.bytes, 3, &ref, &err)) << err;
        // stb_image interpolates subsampled components where the filter
        // replicates them: a wider gap there.
        const bool sampled = !k.sampling.empty();
        EXPECT_GT(tjtest::psnr(ours, ref), sampled ? 34.0 : 40.0);
        EXPECT_LE(tjtest::maxAbsDiff(ours, ref), sampled ? 40 : 16);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FourComponents,
    ::testing::Values(
        Kind{"adobe_cmyk", tjtest::ColorTransform::CmykInverted, true, 0, {}, false, true},
        Kind{"adobe_ycck", tjtest::ColorTransform::CmykToYcck, true, 2, {}, false, true},
        Kind{"adobe_ycck_sampled", tjtest::ColorTransform::CmykToYcck, true, 2, {{2, 2}, {1, 1}, {1, 1}, {2, 2}},
             false, true},
        Kind{"adobe_cmyk_progressive", tjtest::ColorTransform::CmykInverted, true, 0, {}, true, true},
        Kind{"adobe_ycck_progressive", tjtest::ColorTransform::CmykToYcck, true, 2, {}, true, true},
        Kind{"plain_cmyk_without_adobe_segment", tjtest::ColorTransform::None, false, 0, {}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// libtiff's JPEG compression of a CMYK TIFF, read by the filter and by
// tiff2rgba: close, and not inverted.
TEST(FourComponentsInTiff, CloseToLibtiff) {
    if (!tjtest::haveTiffcp()) GTEST_SKIP() << "tiffcp is not installed";
    const tjtest::Image ink = inks(57, 35);
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {ink.width});
    ifd.set(257, tjtest::kShort, {ink.height});
    ifd.set(258, tjtest::kShort, {8, 8, 8, 8});
    ifd.set(259, tjtest::kShort, {1});
    ifd.set(262, tjtest::kShort, {5});
    ifd.set(277, tjtest::kShort, {4});
    ifd.set(278, tjtest::kShort, {ink.height});
    ifd.setStrips({ink.samples});
    const Bytes plain = w.finish();

    for (const char* rows : {"35", "16"}) {
        SCOPED_TRACE(std::string("rows per strip ") + rows);
        Bytes jpeg;
        ASSERT_TRUE(tjtest::tiffcp(plain, {"-c", "jpeg:90", "-r", rows}, &jpeg));
        Bytes rgba;
        ASSERT_TRUE(tjtest::tiff2rgba(jpeg, &rgba));
        auto ours = tjhost::decodeBytes(tjtest::loadedFilter(), jpeg, {});
        auto theirs = tjhost::decodeBytes(tjtest::loadedFilter(), rgba, {});
        ASSERT_EQ(ours.openStatus, 0);
        ASSERT_EQ(theirs.openStatus, 0);
        ASSERT_EQ(ours.sections.size(), 1u);
        EXPECT_FALSE(ours.sections[0].failed) << ours.sections[0].status;
        EXPECT_EQ(ours.sections[0].result.header.bitsPerPixel, 24u);
        const tjtest::Image a = rowsImage(ours, ink.width), b = rowsImage(theirs, ink.width);
        ASSERT_EQ(a.height, ink.height);
        EXPECT_GT(tjtest::psnr(a, b), 40.0);
        EXPECT_LE(tjtest::maxAbsDiff(a, b), 12);
        EXPECT_GT(tjtest::psnr(a, cmykRule(ink)), 30.0) << "the inks as stored, not inverted";
    }
}

}  // namespace
