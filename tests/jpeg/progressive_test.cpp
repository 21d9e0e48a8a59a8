/*
 * Progressive JPEG (SOF2): the rows equal those of a baseline stream of the
 * same quantised coefficients, for every scan script, sampling and size,
 * also after every saved position; close to stb_image; damaged and
 * truncated streams deliver every row with a status; the coefficient limit
 * refuses an image at its open.
 */
#include <gtest/gtest.h>

#include "frame/jpeg_link.h"

#include <ostream>

#include <string>
#include <vector>

#include "base/instance.h"
#include "host/decode.h"
#include "host/file_handle.h"
#include "support/images.h"
#include "support/jpeg_encoder.h"
#include "support/loaded_filter.h"
#include "support/stb_oracle.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<Bytes>;
constexpr uint16_t kJfif = 1535;

tjhost::DecodedFile decode(const Bytes& jpeg, uint32_t rowsPerRead = 0) {
    tjhost::DecodeOptions o;
    o.fileType = kJfif;
    o.rowsPerRead = rowsPerRead;
    return tjhost::decodeBytes(tjtest::loadedFilter(), jpeg, o);
}

Rows rowsOf(const Bytes& jpeg, uint32_t rowsPerRead = 0) {
    auto d = decode(jpeg, rowsPerRead);
    EXPECT_EQ(d.openStatus, 0);
    EXPECT_EQ(d.sections.size(), 1u);
    if (d.sections.empty()) return {};
    EXPECT_FALSE(d.sections[0].failed) << "status " << d.sections[0].status;
    return d.sections[0].result.rows;
}

struct SameCoefficients {
    const char* name;
    // gtest prints the case by its name, not its bytes.
    friend void PrintTo(const SameCoefficients& c, std::ostream* os) { *os << c.name; }
    uint32_t width, height, components;
    tjtest::Sampling sampling;
    tjtest::ScanScript script;
    uint16_t restart;
};

class ProgressiveRows : public ::testing::TestWithParam<SameCoefficients> {};

// The same options with and without a scan script give the same quantised
// blocks: the rows must be identical, whatever the host's break policy, and
// after every saved position.
TEST_P(ProgressiveRows, EqualBaselineOfTheSameCoefficients) {
    const SameCoefficients& p = GetParam();
    tjtest::Image src = p.components == 1 ? tjtest::greyImage(p.width, p.height)
                        : p.components == 3 ? tjtest::photoRgb(p.width, p.height)
                                            : tjtest::noise(p.width, p.height, 4, 3);
    tjtest::JpegOptions opt;
    opt.quality = 85;
    opt.sampling = p.sampling;
    opt.restartInterval = p.restart;
    if (p.components == 4) {
        opt.colorTransform = tjtest::ColorTransform::CmykToYcck;
        opt.adobe = true;
        opt.adobeTransform = 2;
    }
    std::string err;
    tjtest::EncodedJpeg baseline, progressive;
    ASSERT_TRUE(tjtest::encodeJpeg(src, opt, &baseline, &err)) << err;
    opt.progressive = tjtest::progressiveScript(p.script, int(p.components));
    ASSERT_TRUE(tjtest::encodeJpeg(src, opt, &progressive, &err)) << err;

    const Rows expected = rowsOf(baseline.bytes);
    ASSERT_EQ(expected.size(), p.height);
    EXPECT_EQ(rowsOf(progressive.bytes), expected);
    EXPECT_EQ(rowsOf(progressive.bytes, 1), expected);

    auto file = tjhost::memoryFile(progressive.bytes);
    auto report = tjhost::verifyPositions(tjtest::loadedFilter(), file->handle(), kJfif, 1);
    EXPECT_TRUE(report.ok());
    ASSERT_EQ(report.sections.size(), 1u);
    EXPECT_EQ(report.sections[0].positions, p.height);
    EXPECT_EQ(report.sections[0].mismatches, 0u) << report.sections[0].firstMismatch;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ProgressiveRows,
    ::testing::Values(
        SameCoefficients{"grey_dc_then_ac", 64, 48, 1, {}, tjtest::ScanScript::DcThenAc, 0},
        SameCoefficients{"grey_odd_successive", 17, 13, 1, {}, tjtest::ScanScript::Successive, 0},
        SameCoefficients{"grey_bands_restarts", 61, 29, 1, {}, tjtest::ScanScript::SpectralBands, 3},
        SameCoefficients{"grey_sampled_2x2", 35, 41, 1, {{2, 2}}, tjtest::ScanScript::Successive, 0},
        SameCoefficients{"grey_1x1", 1, 1, 1, {}, tjtest::ScanScript::DcRefinements, 0},
        SameCoefficients{"ycc444_bands", 40, 24, 3, tjtest::kSampling444, tjtest::ScanScript::SpectralBands, 0},
        SameCoefficients{"ycc444_dc_refinements", 33, 17, 3, tjtest::kSampling444,
                         tjtest::ScanScript::DcRefinements, 0},
        SameCoefficients{"ycc422_successive_restarts", 45, 33, 3, tjtest::kSampling422,
                         tjtest::ScanScript::Successive, 3},
        SameCoefficients{"ycc420_successive", 64, 48, 3, tjtest::kSampling420, tjtest::ScanScript::Successive, 0},
        SameCoefficients{"ycc420_odd_dc_refinements", 37, 21, 3, tjtest::kSampling420,
                         tjtest::ScanScript::DcRefinements, 0},
        SameCoefficients{"ycc420_restart_every_mcu", 50, 50, 3, tjtest::kSampling420,
                         tjtest::ScanScript::Successive, 1},
        SameCoefficients{"ycc440_dc_then_ac", 23, 39, 3, tjtest::kSampling440, tjtest::ScanScript::DcThenAc, 2},
        SameCoefficients{"ycc411_bands", 70, 9, 3, tjtest::kSampling411, tjtest::ScanScript::SpectralBands, 0},
        SameCoefficients{"ycc_mixed_2x1_1x2", 31, 27, 3, {{2, 1}, {1, 2}, {1, 1}},
                         tjtest::ScanScript::Successive, 0},
        SameCoefficients{"ycc_3x2_luma", 50, 21, 3, {{3, 2}, {1, 1}, {1, 1}}, tjtest::ScanScript::SpectralBands, 2},
        SameCoefficients{"ycc_chroma_larger", 26, 18, 3, {{1, 1}, {2, 2}, {2, 2}}, tjtest::ScanScript::DcThenAc, 0},
        SameCoefficients{"ycck_successive", 29, 19, 4, {}, tjtest::ScanScript::Successive, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// An image of large flat areas makes end-of-band runs of many blocks, in
// first and refinement scans, across restart intervals.
TEST(Progressive, LongEndOfBandRuns) {
    tjtest::Image src = tjtest::flat(400, 64, 3, 90);
    for (uint32_t y = 20; y < 30; ++y)
        for (uint32_t x = 0; x < 400; x += 7) src.at(x, y, 1) = 250;
    for (uint16_t restart : {0, 5}) {
        tjtest::JpegOptions opt;
        opt.sampling = tjtest::kSampling420;
        opt.restartInterval = restart;
        std::string err;
        tjtest::EncodedJpeg baseline, progressive;
        ASSERT_TRUE(tjtest::encodeJpeg(src, opt, &baseline, &err)) << err;
        opt.progressive = tjtest::progressiveScript(tjtest::ScanScript::Successive, 3);
        ASSERT_TRUE(tjtest::encodeJpeg(src, opt, &progressive, &err)) << err;
        EXPECT_EQ(rowsOf(progressive.bytes), rowsOf(baseline.bytes)) << "restart " << restart;
    }
}

TEST(Progressive, CloseToStbImage) {
    struct Case {
        const char* name;
        uint32_t components;
        tjtest::Sampling sampling;
        tjtest::ScanScript script;
    };
    for (const Case& c : {Case{"grey", 1, {}, tjtest::ScanScript::Successive},
                          Case{"ycc420", 3, tjtest::kSampling420, tjtest::ScanScript::Successive},
                          Case{"ycc444", 3, tjtest::kSampling444, tjtest::ScanScript::SpectralBands},
                          Case{"ycc422", 3, tjtest::kSampling422, tjtest::ScanScript::DcRefinements}}) {
        SCOPED_TRACE(c.name);
        tjtest::Image src = c.components == 1 ? tjtest::greyImage(83, 61) : tjtest::photoRgb(83, 61);
        tjtest::JpegOptions opt;
        opt.quality = 90;
        opt.sampling = c.sampling;
        opt.progressive = tjtest::progressiveScript(c.script, int(c.components));
        Bytes jpeg = tjtest::encodeJpeg(src, opt);
        ASSERT_FALSE(jpeg.empty());
        tjtest::Image ref;
        std::string err;
        ASSERT_TRUE(tjtest::stbDecode(jpeg, &ref, &err)) << err;
        tjtest::Image ours = tjtest::fromRows(rowsOf(jpeg), src.width, c.components);
        ASSERT_EQ(ours.height, src.height);
        EXPECT_GT(tjtest::psnr(ours, ref), 38.0);
        EXPECT_LE(tjtest::maxAbsDiff(ours, ref), 40);
        EXPECT_GT(tjtest::psnr(ours, src), 28.0);
    }
}

// Cut short or damaged: every row still arrives, the read says 4005 and the
// host hears of the damage; the rows show the coefficients decoded so far.
TEST(Progressive, TruncatedAndDamagedStreams) {
    tjtest::Image src = tjtest::photoRgb(48, 40);
    tjtest::JpegOptions opt;
    opt.sampling = tjtest::kSampling420;
    opt.restartInterval = 4;
    opt.progressive = tjtest::progressiveScript(tjtest::ScanScript::Successive, 3);
    const Bytes whole = tjtest::encodeJpeg(src, opt);
    ASSERT_FALSE(whole.empty());
    const tjtest::Image full = tjtest::fromRows(rowsOf(whole), src.width, 3);

    size_t headerEnd = 0;  // the first scan's data start
    for (size_t i = 0; i + 1 < whole.size(); ++i)
        if (whole[i] == 0xFF && whole[i + 1] == 0xDA) {
            headerEnd = i + 2 + (size_t(whole[i + 2]) << 8 | whole[i + 3]);
            break;
        }
    ASSERT_GT(headerEnd, 0u);
    int checked = 0;
    for (size_t cut = headerEnd; cut < whole.size() - 2; cut += 37, ++checked) {
        Bytes part(whole.begin(), whole.begin() + long(cut));
        auto d = decode(part);
        ASSERT_EQ(d.openStatus, 0) << "cut " << cut;
        ASSERT_EQ(d.sections.size(), 1u);
        const auto& sec = d.sections[0];
        EXPECT_EQ(sec.result.rows.size(), src.height) << "cut " << cut;
        EXPECT_EQ(sec.status, 4005) << "cut " << cut;
        EXPECT_GE(sec.result.errors, 1u) << "cut " << cut;
        ASSERT_FALSE(sec.result.breaks.empty());
        EXPECT_EQ(sec.result.breaks.back(), 2u);
    }
    EXPECT_GT(checked, 10);

    // Positions in a cut stream return the rows delivered the first time.
    {
        Bytes part(whole.begin(), whole.begin() + long(whole.size() / 2));
        auto file = tjhost::memoryFile(part);
        auto report = tjhost::verifyPositions(tjtest::loadedFilter(), file->handle(), kJfif, 3);
        ASSERT_EQ(report.sections.size(), 1u);
        EXPECT_GT(report.sections[0].positions, 5u);
        EXPECT_EQ(report.sections[0].mismatches, 0u) << report.sections[0].firstMismatch;
    }

    // A late cut loses only refinement bits: the picture is nearly whole.
    Bytes late(whole.begin(), whole.begin() + long(whole.size() * 9 / 10));
    auto d = decode(late);
    ASSERT_EQ(d.sections.size(), 1u);
    tjtest::Image coarse = tjtest::fromRows(d.sections[0].result.rows, src.width, 3);
    EXPECT_GT(tjtest::psnr(coarse, full), 24.0);

    // Bytes overwritten inside the scans: still every row and a status.
    for (size_t at = headerEnd + 5; at < whole.size() - 2; at += 53) {
        Bytes bad = whole;
        for (size_t k = at; k < at + 4 && k < bad.size() - 2; ++k) bad[k] = uint8_t(bad[k] * 7 + 0x35);
        auto r = decode(bad);
        ASSERT_EQ(r.openStatus, 0);
        ASSERT_EQ(r.sections.size(), 1u);
        EXPECT_EQ(r.sections[0].result.rows.size(), src.height) << "at " << at;
    }
}

// Memory running out at every allocation of the first read in turn (the
// coefficient tables, the rows of coefficients as scans reach them, the
// row-set buffers): the image is not delivered and the host is told, and
// nothing leaks; with enough, the rows are whole.
TEST(Progressive, ExhaustedMemory) {
    tjtest::JpegOptions opt;
    opt.sampling = tjtest::kSampling420;
    opt.progressive = tjtest::progressiveScript(tjtest::ScanScript::Successive, 3);
    const Bytes bytes = tjtest::encodeJpeg(tjtest::photoRgb(40, 40), opt);
    ASSERT_FALSE(bytes.empty());
    const Rows full = rowsOf(bytes);
    bool enough = false;
    for (uint32_t budget = 0; budget < 60; ++budget) {
        auto file = tjhost::memoryFile(bytes);
        tjhost::Stream s(tjtest::loadedFilter(), file->handle(), kJfif);
        ASSERT_EQ(s.open(), 0);
        JpegDecoder& js = Jpeg(s.record());
        js.alloc_limited = 1;
        js.alloc_budget = budget;
        ASSERT_EQ(s.section(), 0);
        int16_t status = 0;
        for (int i = 0; i < 1000 && !s.sectionDone(); ++i) {
            const size_t before = s.current.rows.size();
            const int16_t r = s.read();
            if (r != 0 && status == 0) status = r;
            if (r == 0 && s.current.rows.size() == before) break;
        }
        if (s.current.rows == full && status == 0) {
            enough = true;
            break;
        }
        EXPECT_GE(s.current.errors, 1u) << budget;
        EXPECT_TRUE(s.current.rows.empty() || s.current.rows.size() == full.size()) << budget;
    }
    EXPECT_TRUE(enough);
}

// A scan header the frame cannot have: the rows of the scans before it.
TEST(Progressive, MalformedScansEndTheDecoding) {
    tjtest::Image src = tjtest::greyImage(24, 16);
    tjtest::JpegOptions opt;
    opt.progressive = tjtest::progressiveScript(tjtest::ScanScript::DcThenAc, 1);
    const Bytes whole = tjtest::encodeJpeg(src, opt);
    ASSERT_FALSE(whole.empty());
    // The second SOS: its spectral selection, then its component selector.
    std::vector<size_t> sos;
    for (size_t i = 0; i + 1 < whole.size(); ++i)
        if (whole[i] == 0xFF && whole[i + 1] == 0xDA) sos.push_back(i);
    ASSERT_EQ(sos.size(), 2u);
    struct Change {
        const char* name;
        size_t offset;  // from the second SOS marker
        uint8_t value;
    };
    for (const Change& c : {Change{"band_end_before_start", 8, 0}, Change{"band_end_64", 8, 64},
                            Change{"dc_band_beyond_0", 7, 0}, Change{"unknown_component", 5, 9},
                            Change{"approximation_14", 9, 0x0E}}) {
        SCOPED_TRACE(c.name);
        Bytes bad = whole;
        bad[sos[1] + c.offset] = c.value;
        auto d = decode(bad);
        ASSERT_EQ(d.openStatus, 0);
        ASSERT_EQ(d.sections.size(), 1u);
        EXPECT_EQ(d.sections[0].status, 4005);
        EXPECT_EQ(d.sections[0].result.rows.size(), src.height);
    }
}

// The limit counts the coefficients of the frame at the open: a frame too
// large is refused before anything is allocated for it, one just within it
// opens.
TEST(Progressive, CoefficientLimitAtTheOpen) {
    auto frame = [](uint16_t width, uint16_t height, std::vector<std::pair<uint8_t, uint8_t>> comps) {
        Bytes b = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
        b.insert(b.end(), 64, 1);
        b.insert(b.end(), {0xFF, 0xC4, 0x00, 0x14, 0x00, 1});
        b.insert(b.end(), 15, 0);
        b.push_back(0);
        const uint16_t len = uint16_t(8 + 3 * comps.size());
        b.insert(b.end(), {0xFF, 0xC2, uint8_t(len >> 8), uint8_t(len), 8, uint8_t(height >> 8), uint8_t(height),
                           uint8_t(width >> 8), uint8_t(width), uint8_t(comps.size())});
        for (size_t i = 0; i < comps.size(); ++i) b.insert(b.end(), {uint8_t(i + 1), comps[i].first, 0});
        const uint16_t slen = uint16_t(6 + 2 * comps.size());
        b.insert(b.end(), {0xFF, 0xDA, uint8_t(slen >> 8), uint8_t(slen), uint8_t(comps.size())});
        for (size_t i = 0; i < comps.size(); ++i) b.insert(b.end(), {uint8_t(i + 1), 0x00});
        b.insert(b.end(), {0, 0, 0});
        b.insert(b.end(), 16, 0);
        b.insert(b.end(), {0xFF, 0xD9});
        return b;
    };
    auto openStatus = [](const Bytes& b) {
        auto file = tjhost::memoryFile(b);
        tjhost::Stream s(tjtest::loadedFilter(), file->handle(), kJfif);
        return s.open();
    };
    // 32767 x 32767 grey: 2 GiB of coefficients; 4:2:0 colour 16384 x 8192:
    // 384 MiB; 4:2:0 colour 9456 x 9456 (255.8 MiB) opens, 9472 x 9472 (256.7
    // MiB) does not.
    EXPECT_EQ(openStatus(frame(32767, 32767, {{0x11, 0}})), 4004);
    EXPECT_EQ(openStatus(frame(16384, 8192, {{0x22, 0}, {0x11, 0}, {0x11, 0}})), 4004);
    EXPECT_EQ(openStatus(frame(9456, 9456, {{0x22, 0}, {0x11, 0}, {0x11, 0}})), 0);
    EXPECT_EQ(openStatus(frame(9472, 9472, {{0x22, 0}, {0x11, 0}, {0x11, 0}})), 4004);
    // The limit is each instance's own: two open side by side.
    const Bytes near = frame(9456, 9456, {{0x22, 0}, {0x11, 0}, {0x11, 0}});
    auto f1 = tjhost::memoryFile(near), f2 = tjhost::memoryFile(near);
    tjhost::Stream a(tjtest::loadedFilter(), f1->handle(), kJfif), b(tjtest::loadedFilter(), f2->handle(), kJfif);
    EXPECT_EQ(a.open(), 0);
    EXPECT_EQ(b.open(), 0);
}

}  // namespace
