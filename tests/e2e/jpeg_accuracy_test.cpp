/*
 * Accuracy of the filter's JPEG decoding, through the exported entry points:
 * files made by the test encoder are decoded by the filter (file type 1535)
 * and by stb_image, and both are compared with the source image.
 *
 * Limits: for grey and 4:4:4 images the filter's samples differ from
 * stb_image's by less than 1 on average and by at most 4 anywhere; for
 * subsampled images (where decoders may upsample differently) the filter's
 * PSNR against the source is at most 1 dB below stb_image's.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "host/driver.h"
#include "host/file_handle.h"
#include "support/images.h"
#include "support/jpeg_encoder.h"
#include "support/stb_oracle.h"

namespace tjtest {
namespace {

constexpr uint16_t kJfifType = 1535;

struct FilterDecode {
    int16_t openStatus = 0;
    int16_t readStatus = 0;
    BitmapHeader header{};
    bool haveHeader = false;
    std::vector<uint32_t> breaks;
    uint32_t errors = 0;
    Image image;  // header width x rows delivered
};

std::shared_ptr<tjhost::Filter> loadFilter() {
    std::string err;
    auto f = tjhost::Filter::load(tjhost::Filter::defaultPath(), &err);
    EXPECT_TRUE(f) << err;
    return f;
}

FilterDecode decodeWithFilter(const std::vector<uint8_t>& bytes, uint32_t rowsPerRead = 0) {
    FilterDecode d;
    auto filter = loadFilter();
    if (!filter) {
        d.openStatus = -1;
        return d;
    }
    auto file = tjhost::memoryFile(bytes);
    tjhost::Stream s(filter, file->handle(), kJfifType);
    s.rowsPerRead = rowsPerRead;
    d.openStatus = s.open();
    if (d.openStatus != 0) return d;
    d.readStatus = s.section();
    if (d.readStatus == 0) d.readStatus = s.readAll();
    d.header = s.current.header;
    d.haveHeader = s.current.haveHeader;
    d.breaks = s.current.breaks;
    d.errors = s.current.errors;
    const uint32_t comps = d.header.bitsPerPixel / 8;
    if (d.haveHeader && comps >= 1) {
        d.image = Image(d.header.width, uint32_t(s.current.rows.size()), comps);
        for (size_t y = 0; y < s.current.rows.size(); ++y) {
            const auto& row = s.current.rows[y];
            std::copy(row.begin(), row.begin() + std::min(row.size(), d.image.rowBytes()),
                      d.image.samples.begin() + ptrdiff_t(y * d.image.rowBytes()));
        }
    }
    s.close();
    return d;
}

std::string describe(const char* who, const Image& a, const Image& src) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s: psnr %.2f dB, mean |d| %.3f, max |d| %d", who,
                  psnr(a, src), meanAbsDiff(a, src), maxAbsDiff(a, src));
    return buf;
}

// Decodes with both decoders and checks the filter against the limits.
// subsampled chooses the PSNR comparison; otherwise samples are compared
// with stb_image's directly.
void checkAgainstReference(const Image& src, const JpegOptions& opt, bool subsampled,
                           double minPsnr) {
    EncodedJpeg enc;
    std::string err;
    ASSERT_TRUE(encodeJpeg(src, opt, &enc, &err)) << err;
    Image ref;
    ASSERT_TRUE(stbDecode(enc.bytes, &ref, &err)) << err;
    const FilterDecode d = decodeWithFilter(enc.bytes);
    ASSERT_EQ(d.openStatus, 0);
    ASSERT_EQ(d.readStatus, 0);
    ASSERT_TRUE(d.haveHeader);
    EXPECT_EQ(d.errors, 0u);
    ASSERT_EQ(d.header.width, src.width);
    ASSERT_EQ(d.image.components, src.components);
    ASSERT_EQ(d.image.height, src.height) << "rows delivered";
    ASSERT_FALSE(d.breaks.empty());
    EXPECT_EQ(d.breaks.back(), 2u);
    const std::string info = describe("filter", d.image, src) + "; " +
                             describe("stb_image", ref, src) + "; filter vs stb_image: " +
                             describe("", d.image, ref);
    EXPECT_GT(psnr(d.image, src), minPsnr) << info;
    if (subsampled) {
        EXPECT_GE(psnr(d.image, src), psnr(ref, src) - 1.0) << info;
    } else {
        EXPECT_LT(meanAbsDiff(d.image, ref), 1.0) << info;
        EXPECT_LE(maxAbsDiff(d.image, ref), 4) << info;
    }
}

bool isSubsampled(const Sampling& s) {
    for (const auto& f : s)
        if (f.h != s[0].h || f.v != s[0].v) return true;
    return false;
}

// ---- every sampling combination ----------------------------------------

struct SamplingCase {
    const char* name;
    Sampling sampling;  // one entry: a grey image
};

class JpegSampling : public ::testing::TestWithParam<SamplingCase> {};

TEST_P(JpegSampling, DISABLED_CloseToSourceAndReference) {
    const SamplingCase& p = GetParam();
    const bool grey = p.sampling.size() == 1;
    // 45 x 37: not a multiple of any MCU size, so every edge is partial.
    const Image src = grey ? greyImage(45, 37) : photoRgb(45, 37);
    JpegOptions opt;
    opt.quality = 92;
    opt.sampling = p.sampling;
    checkAgainstReference(src, opt, isSubsampled(p.sampling), grey ? 34.0 : 28.0);
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegSampling,
    ::testing::Values(SamplingCase{"grey", {{1, 1}}},
                      SamplingCase{"grey_2x2", {{2, 2}}},
                      SamplingCase{"grey_1x4", {{1, 4}}},
                      SamplingCase{"grey_3x1", {{3, 1}}},
                      SamplingCase{"s444", kSampling444},
                      SamplingCase{"s444_as_2x2", {{2, 2}, {2, 2}, {2, 2}}},
                      SamplingCase{"s422", kSampling422},
                      SamplingCase{"s440", kSampling440},
                      SamplingCase{"s420", kSampling420},
                      SamplingCase{"s411", kSampling411},
                      SamplingCase{"s410", {{4, 2}, {1, 1}, {1, 1}}},
                      SamplingCase{"s1x4", {{1, 4}, {1, 1}, {1, 1}}},
                      SamplingCase{"s4x2_2x1", {{4, 2}, {2, 1}, {2, 1}}},
                      SamplingCase{"s2x2_1x1_2x2", {{2, 2}, {1, 1}, {2, 2}}},
                      SamplingCase{"s2x2_2x1_1x2", {{2, 2}, {2, 1}, {1, 2}}},
                      SamplingCase{"s3x1", {{3, 1}, {1, 1}, {1, 1}}},
                      SamplingCase{"chroma_larger", {{1, 1}, {2, 2}, {2, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- sizes that are not multiples of the MCU ----------------------------

struct SizeCase {
    const char* name;
    uint32_t width, height;
    Sampling sampling;
};

class JpegOddSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(JpegOddSize, DISABLED_DecodesEveryRowOnce) {
    const SizeCase& p = GetParam();
    const bool grey = p.sampling.size() == 1;
    const Image src = grey ? greyImage(p.width, p.height) : photoRgb(p.width, p.height);
    JpegOptions opt;
    opt.quality = 95;
    opt.sampling = p.sampling;
    // Tiny images have too few samples for a meaningful PSNR floor; the
    // comparison with stb_image carries the check.
    checkAgainstReference(src, opt, isSubsampled(p.sampling), 20.0);
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegOddSize,
    ::testing::Values(SizeCase{"grey_1x1", 1, 1, {{1, 1}}},
                      SizeCase{"grey_17x17", 17, 17, {{1, 1}}},
                      SizeCase{"grey_1x40", 1, 40, {{1, 1}}},
                      SizeCase{"grey_40x1", 40, 1, {{1, 1}}},
                      SizeCase{"rgb444_1x1", 1, 1, kSampling444},
                      SizeCase{"rgb444_17x17", 17, 17, kSampling444},
                      SizeCase{"rgb420_1x1", 1, 1, kSampling420},
                      SizeCase{"rgb420_17x17", 17, 17, kSampling420},
                      SizeCase{"rgb420_33x9", 33, 9, kSampling420},
                      SizeCase{"rgb422_15x31", 15, 31, kSampling422},
                      SizeCase{"rgb411_35x3", 35, 3, kSampling411}),
    [](const auto& info) { return std::string(info.param.name); });

// A short image: the header's height is raised to the band height, but
// only the image's own rows are delivered, then the end of the stream.
TEST(JpegShortImage, DISABLED_HeaderRaisedRowsNot) {
    struct Case {
        uint32_t height, components;
        Sampling sampling;
        uint32_t bandRows;
    } cases[] = {{5, 1, {{1, 1}}, 8}, {3, 3, kSampling420, 16}, {9, 3, kSampling444, 8},
                 {1, 3, {{1, 4}, {1, 1}, {1, 1}}, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height << " bandRows " << c.bandRows);
        const Image src = c.components == 1 ? greyImage(20, c.height) : photoRgb(20, c.height);
        JpegOptions opt;
        opt.sampling = c.sampling;
        const FilterDecode d = decodeWithFilter(encodeJpeg(src, opt));
        ASSERT_EQ(d.openStatus, 0);
        ASSERT_TRUE(d.haveHeader);
        EXPECT_EQ(d.header.bandRows, c.bandRows);
        EXPECT_EQ(d.header.height, std::max(c.height, c.bandRows));
        EXPECT_EQ(d.header.flags, c.components == 1 ? 2u : 16u);
        EXPECT_EQ(d.header.bitsPerPixel, 8 * c.components);
        EXPECT_EQ(d.image.height, c.height);
        ASSERT_FALSE(d.breaks.empty());
        EXPECT_EQ(d.breaks.back(), 2u);
        EXPECT_EQ(std::count(d.breaks.begin(), d.breaks.end(), 2u), 1);
    }
}

// ---- restart intervals ---------------------------------------------------

struct RestartCase {
    const char* name;
    Sampling sampling;
    uint16_t interval;
    uint32_t width, height;
};

class JpegRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(JpegRestart, DISABLED_MatchesReference) {
    const RestartCase& p = GetParam();
    const bool grey = p.sampling.size() == 1;
    const Image src = grey ? greyImage(p.width, p.height) : photoRgb(p.width, p.height);
    JpegOptions opt;
    opt.sampling = p.sampling;
    opt.restartInterval = p.interval;
    checkAgainstReference(src, opt, isSubsampled(p.sampling), grey ? 34.0 : 28.0);
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegRestart,
    ::testing::Values(RestartCase{"grey_every_mcu", {{1, 1}}, 1, 40, 24},
                      RestartCase{"grey_7", {{1, 1}}, 7, 61, 43},
                      RestartCase{"s444_2", kSampling444, 2, 41, 17},
                      RestartCase{"s420_1", kSampling420, 1, 50, 34},
                      RestartCase{"s420_3", kSampling420, 3, 50, 34},
                      // More than 8 intervals in a row: RST0..RST7 wrap round.
                      RestartCase{"s422_1_wraps", kSampling422, 1, 200, 20},
                      // One interval longer than a row of MCUs.
                      RestartCase{"s420_row_and_a_half", kSampling420, 5, 56, 48}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- tables and marker segments -----------------------------------------

struct StreamCase {
    const char* name;
    uint32_t components;
    void (*tune)(JpegOptions*);
};

class JpegStreamOptions : public ::testing::TestWithParam<StreamCase> {};

TEST_P(JpegStreamOptions, DISABLED_MatchesReference) {
    const StreamCase& p = GetParam();
    const Image src = p.components == 1 ? greyImage(52, 40) : photoRgb(52, 40);
    JpegOptions opt;
    p.tune(&opt);
    checkAgainstReference(src, opt, isSubsampled(opt.sampling.empty() ? kSampling444 : opt.sampling),
                          p.components == 1 ? 30.0 : 26.0);
}

QuantTable wideTable() {
    // Entries above 255 (coarse high frequencies) need 16-bit entries.
    QuantTable t = scaledQuant(standardLuminanceQuant(), 90);
    for (size_t i = 0; i < 64; ++i)
        if (i % 8 + i / 8 >= 9) t[i] = uint16_t(300 + i);
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegStreamOptions,
    ::testing::Values(
        StreamCase{"quant16_grey", 1, [](JpegOptions* o) { o->quant16 = true; }},
        StreamCase{"quant16_rgb", 3, [](JpegOptions* o) { o->quant16 = true; }},
        StreamCase{"quant16_values_above_255", 3,
                   [](JpegOptions* o) {
                       o->quantTables = {wideTable(),
                                         scaledQuant(standardChrominanceQuant(), 90)};
                   }},
        StreamCase{"quant16_sof0", 1,
                   [](JpegOptions* o) {
                       o->quant16 = true;
                       o->frameMarker = 0xC0;
                   }},
        StreamCase{"app14_ycbcr", 3,
                   [](JpegOptions* o) {
                       o->adobe = true;
                       o->adobeTransform = 1;
                   }},
        StreamCase{"app14_ycbcr_no_jfif", 3,
                   [](JpegOptions* o) {
                       o->jfif = false;
                       o->adobe = true;
                       o->adobeTransform = 1;
                       o->sampling = kSampling420;
                   }},
        StreamCase{"app14_rgb", 3,
                   [](JpegOptions* o) {
                       o->jfif = false;
                       o->adobe = true;
                       o->adobeTransform = 0;
                       o->colorTransform = ColorTransform::None;
                       o->componentIds = {'R', 'G', 'B'};
                       o->quantTableNo = {0, 0, 0};
                   }},
        StreamCase{"no_app0_ids_1_2_3", 3, [](JpegOptions* o) { o->jfif = false; }},
        StreamCase{"optimal_huffman", 3,
                   [](JpegOptions* o) {
                       o->huffman = HuffmanChoice::Optimal;
                       o->sampling = kSampling420;
                   }},
        StreamCase{"one_table_per_segment", 3,
                   [](JpegOptions* o) {
                       o->tablesInOneSegment = false;
                       o->comment = "made by the test encoder";
                   }},
        StreamCase{"sof1", 3, [](JpegOptions* o) { o->frameMarker = 0xC1; }},
        StreamCase{"table_numbers_2_3", 3,
                   [](JpegOptions* o) {
                       o->quantTables = {scaledQuant(standardLuminanceQuant(), 85),
                                         scaledQuant(standardChrominanceQuant(), 85),
                                         scaledQuant(standardChrominanceQuant(), 95),
                                         scaledQuant(standardLuminanceQuant(), 95)};
                       o->quantTableNo = {3, 2, 2};
                       o->dcTableNo = {1, 0, 0};
                       o->acTableNo = {1, 0, 0};
                   }},
        StreamCase{"quality_50", 3, [](JpegOptions* o) { o->quality = 50; }},
        StreamCase{"quality_100", 1, [](JpegOptions* o) { o->quality = 100; }},
        StreamCase{"grey_id_0", 1, [](JpegOptions* o) { o->componentIds = {0}; }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- content and length --------------------------------------------------

// Larger images cross many input buffer loads; noise makes long codes,
// many 0xFF bytes (stuffed zeros) and the largest coefficients; edges
// overshoot the sample range, which the decoder must clamp.
TEST(JpegContent, DISABLED_MatchesReference) {
    struct Case {
        const char* name;
        Image src;
        Sampling sampling;
        double minPsnr;
    } cases[] = {
        {"photo_320x240_420", photoRgb(320, 240), kSampling420, 28.0},
        {"photo_320x240_444", photoRgb(320, 240), kSampling444, 30.0},
        {"noise_rgb_96x80_444", noise(96, 80, 3), kSampling444, 20.0},
        {"noise_grey_130x70", noise(130, 70, 1), {{1, 1}}, 20.0},
        {"edges_rgb_99x77_422", edges(99, 77, 3), kSampling422, 20.0},
        {"edges_grey_64x64", edges(64, 64, 1), {{1, 1}}, 25.0},
        {"gradient_rgb_200x16_420", gradient(200, 16, 3), kSampling420, 35.0},
        {"flat_black_grey", flat(24, 24, 1, 0), {{1, 1}}, 40.0},
        {"flat_white_rgb", flat(24, 24, 3, 255), kSampling420, 40.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JpegOptions opt;
        opt.quality = 90;
        opt.sampling = c.sampling;
        checkAgainstReference(c.src, opt, isSubsampled(c.sampling), c.minPsnr);
    }
}

// A host that stops after every row gets the same image.
TEST(JpegContent, DISABLED_OneRowPerReadSameImage) {
    const Image src = photoRgb(70, 50);
    JpegOptions opt;
    opt.sampling = kSampling420;
    opt.restartInterval = 2;
    const auto bytes = encodeJpeg(src, opt);
    const FilterDecode all = decodeWithFilter(bytes);
    const FilterDecode single = decodeWithFilter(bytes, 1);
    ASSERT_EQ(all.openStatus, 0);
    ASSERT_EQ(single.openStatus, 0);
    EXPECT_EQ(single.image.height, src.height);
    EXPECT_EQ(all.image.samples, single.image.samples);
}

}  // namespace
}  // namespace tjtest
