/*
 * Replays every input the fuzzers found a fault with (fuzz/regressions/
 * <target>/) through the same bounded host the fuzz targets use. Under the
 * sanitizers a fault that comes back stops the test program; in any build
 * the replay must end, and each input must be refused or decoded soundly.
 * The differential targets' inputs are judged again against libtiff and
 * stb_image: none may be a finding, and those kept for a recorded
 * divergence must still be judged by the rule that records it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/loaded_filter.h"
#include "e2e/hostile_fixtures.h"
#include "fuzz/diff_libtiff.h"
#include "fuzz/diff_stb.h"
#include "fuzz/fuzz_drive.h"
#include "host/driver.h"
#include "host/file_handle.h"

namespace {

namespace fs = std::filesystem;

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

std::vector<fs::path> inputs(const char* target) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(TJ_SOURCE_DIR) / "fuzz" / "regressions" / target, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> bytesOf(const fs::path& p) {
    std::vector<uint8_t> b;
    EXPECT_TRUE(tjhost::readWholeFile(p.string(), &b)) << p;
    return b;
}

// Every TIFF input that once made the filter fail (among them Compression 6
// images whose header announced wider rows than the JPEG path delivers).
TEST(FuzzRegressions, TiffInputs) {
    ASSERT_TRUE(filter());
    for (const auto& p : inputs("tiff")) {
        SCOPED_TRACE(p.filename().string());
        const auto b = bytesOf(p);
        const tjfuzz::Outcome out = tjfuzz::runTiffInput(filter(), b.data(), b.size());
        EXPECT_TRUE(out.openStatus == 0 || out.openStatus == -2) << out.openStatus;
    }
}

TEST(FuzzRegressions, JfifInputs) {
    ASSERT_TRUE(filter());
    for (const auto& p : inputs("jfif")) {
        SCOPED_TRACE(p.filename().string());
        const auto b = bytesOf(p);
        const tjfuzz::Outcome out = tjfuzz::runJfifInput(filter(), b.data(), b.size());
        EXPECT_TRUE(tjhostile::knownOpenStatus(out.openStatus)) << out.openStatus;
    }
}

TEST(FuzzRegressions, SaveAreaInputs) {
    ASSERT_TRUE(filter());
    const auto fixtures = tjfuzz::loadPositionFixtures(TJ_SOURCE_DIR);
    ASSERT_FALSE(fixtures.empty());
    const auto foreign = tjfuzz::takeForeignAreas(filter(), fixtures);
    for (const auto& p : inputs("positions")) {
        SCOPED_TRACE(p.filename().string());
        const auto b = bytesOf(p);
        tjfuzz::runPositionsInput(filter(), fixtures, foreign, b.data(), b.size());
    }
}

// Every input of the differential targets agrees with its peer, or is set
// aside by one of the recorded rules (fuzz/README.md), never a finding.
TEST(FuzzRegressions, DifferentialTiffInputsAgreeWithLibtiff) {
    ASSERT_TRUE(filter());
    const auto files = inputs("diff_tiff");
    ASSERT_FALSE(files.empty());
    for (const auto& p : files) {
        SCOPED_TRACE(p.filename().string());
        const auto b = bytesOf(p);
        const tjfuzz::Judgement j = tjfuzz::judgeTiff(filter(), b.data(), b.size());
        EXPECT_FALSE(j.isFinding()) << j.what << ": " << j.detail;
    }
}

TEST(FuzzRegressions, DifferentialJpegInputsAgreeWithStbImage) {
    ASSERT_TRUE(filter());
    const auto files = inputs("diff_jfif");
    ASSERT_FALSE(files.empty());
    for (const auto& p : files) {
        SCOPED_TRACE(p.filename().string());
        const auto b = bytesOf(p);
        const tjfuzz::Judgement j = tjfuzz::judgeJpeg(filter(), b.data(), b.size());
        EXPECT_FALSE(j.isFinding()) << j.what << ": " << j.detail;
    }
}

// The inputs kept for recorded divergences are judged by their rule, so a
// rule that stops applying (or a divergence that goes away) shows.
TEST(FuzzRegressions, RecordedDivergencesKeepTheirRule) {
    struct Case {
        const char* target;
        const char* file;
        const char* rule;
    };
    static const Case kCases[] = {
        {"diff_tiff", "packbits-run-across-rows", "packbits-run-across-rows-not-compared"},
        {"diff_tiff", "deflate-stream-longer-than-strip-rgba-reader-black", "rgba-reader-differs-from-scanline-reader"},
        {"diff_tiff", "ycbcr-strip-byte-count-zero", "uncompressed-chunk-short-not-compared"},
        {"diff_tiff", "strip-count-past-end-rows-whole", "damage-reported-rows-compared"},
        {"diff_tiff", "deflate-checksum-damaged", "deflate-stream-damaged-not-compared"},
        {"diff_tiff", "lzw-photometric-absent-grey", "photometric-absent-white-is-zero"},
        {"diff_jfif", "grey-low-image-header-raised", "low-image-header-raised-to-mcu-row"},
        {"diff_jfif", "jfif-and-adobe-rgb", "jfif-and-rgb-signals-not-compared"},
        {"diff_jfif", "luma-subsampled-size-only", "upsampled-not-chroma-size-compared"},
        {"diff_jfif", "app0-not-jfif-refused", "appn-refused-by-marker-rules"},
        {"diff_jfif", "app14-length-11-refused", "appn-refused-by-marker-rules"},
        {"diff_jfif", "progressive-refinement-value-past-band-reported-damaged", "structure-not-compared"},
        {"diff_jfif", "frame-without-a-scan", "structure-not-compared"},
        {"diff_jfif", "adobe-segments-repeated-after-fill-bytes", "adobe-segments-repeated-not-compared"},
        {"diff_jfif", "adobe-transform-101-four-components", "adobe-transform-other-four-components-not-compared"},
    };
    ASSERT_TRUE(filter());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const auto b = bytesOf(fs::path(TJ_SOURCE_DIR) / "fuzz" / "regressions" / c.target / c.file);
        const tjfuzz::Judgement j = std::string(c.target) == "diff_tiff"
                                        ? tjfuzz::judgeTiff(filter(), b.data(), b.size())
                                        : tjfuzz::judgeJpeg(filter(), b.data(), b.size());
        EXPECT_NE(std::find_if(j.rules.begin(), j.rules.end(),
                               [&](const char* r) { return std::string(r) == c.rule; }),
                  j.rules.end())
            << "verdict " << int(j.verdict) << " " << j.detail;
    }
}

}  // namespace
