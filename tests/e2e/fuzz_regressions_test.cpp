/*
 * Replays every input the fuzzers found a fault with (fuzz/regressions/
 * <target>/) through the same bounded host the fuzz targets use. Under the
 * sanitizers a fault that comes back stops the test program; in any build
 * the replay must end, and each input must be refused or decoded soundly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/loaded_filter.h"
#include "e2e/hostile_fixtures.h"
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

}  // namespace
