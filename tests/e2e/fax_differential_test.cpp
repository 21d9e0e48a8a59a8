/*
 * Fax-coded TIFF images through the whole filter: bilevel sources written
 * uncompressed, re-coded by libtiff's tiffcp with each fax variant, rows per
 * strip and fill order; the rows delivered must equal the source bits, and
 * positions taken anywhere must return the same rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/decode.h"
#include "host/file_handle.h"
#include "support/tiff_writer.h"
#include "support/tiffcp.h"

namespace {

std::shared_ptr<tjhost::Filter> filter() {
    static std::shared_ptr<tjhost::Filter> f =
        tjhost::Filter::load(tjhost::Filter::defaultPath(), nullptr);
    return f;
}

struct Source {
    uint32_t width, height;
    uint16_t photometric;
    std::vector<std::vector<uint8_t>> rows;  // packed, as stored
    std::vector<uint8_t> tiff;
};

// Text-like bilevel content: strokes of several lengths that drift from row
// to row (vertical codes), solid bands (long runs, make-up codes) and noise.
Source make(uint32_t width, uint32_t height, uint16_t photometric) {
    Source s{width, height, photometric, {}, {}};
    uint32_t seed = width * 7919u + photometric;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    const uint32_t bpr = (width + 7) / 8;
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row(bpr, 0);
        auto set = [&](uint32_t x) { row[x / 8] |= uint8_t(0x80 >> (x % 8)); };
        for (uint32_t x = 0; x < width; ++x) {
            const bool stroke = ((x + y / 3) % 23) < 3 && (y / 8) % 3 != 2;
            const bool band = y % 17 == 5 && x > width / 4;
            const bool speck = next() % 61 == 0;
            if ((stroke != band) != speck) set(x);
        }
        // Photometric 1 sources store the pattern inverted.
        if (photometric == 1)
            for (uint32_t x = 0; x < width; ++x) row[x / 8] ^= uint8_t(0x80 >> (x % 8));
        s.rows.push_back(row);
    }
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {width});
    ifd.set(257, tjtest::kShort, {height});
    ifd.set(258, tjtest::kShort, {1});
    ifd.set(259, tjtest::kShort, {1});
    ifd.set(262, tjtest::kShort, {photometric});
    ifd.set(277, tjtest::kShort, {1});
    ifd.set(278, tjtest::kShort, {height});
    std::vector<uint8_t> strip;
    for (const auto& r : s.rows) strip.insert(strip.end(), r.begin(), r.end());
    ifd.setStrips({strip});
    s.tiff = w.finish();
    return s;
}

std::vector<std::vector<std::string>> variants() {
    std::vector<std::vector<std::string>> v;
    for (const char* c : {"g3", "g3:2d", "g3:fill", "g3:2d:fill", "g4"}) {
        v.push_back({"-c", c});
        v.push_back({"-c", c, "-r", "7"});
        v.push_back({"-c", c, "-r", "1", "-f", "lsb2msb"});
        v.push_back({"-c", c, "-r", "16", "-f", "lsb2msb", "-B"});
    }
    return v;
}

std::string join(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += a + " ";
    return s;
}

TEST(FaxDifferential, DeliveredRowsEqualTheSource) {
    ASSERT_TRUE(filter());
    ASSERT_TRUE(tjtest::haveTiffcp()) << "libtiff-tools (tiffcp) is needed";
    for (uint32_t width : {1u, 13u, 64u, 203u, 1728u, 2500u}) {
        for (uint16_t photometric : {0, 1}) {
            const Source s = make(width, 41, photometric);
            for (const auto& args : variants()) {
                SCOPED_TRACE("width " + std::to_string(width) + " photometric " +
                             std::to_string(photometric) + " tiffcp " + join(args));
                std::vector<uint8_t> file;
                ASSERT_TRUE(tjtest::tiffcp(s.tiff, args, &file));
                tjhost::DecodeOptions opt;
                const auto d = tjhost::decodeBytes(filter(), file, opt);
                ASSERT_EQ(d.openStatus, 0);
                ASSERT_EQ(d.sections.size(), 1u);
                const auto& sec = d.sections[0];
                EXPECT_FALSE(sec.failed) << "status " << sec.status;
                ASSERT_EQ(sec.result.rows.size(), s.rows.size());
                for (size_t y = 0; y < s.rows.size(); ++y) {
                    // tiffcp codes the stored bits (0 as white) whatever the
                    // photometric; row delivery inverts CCITT rows whole
                    // bytes at a time for Photometric 1.
                    std::vector<uint8_t> want = s.rows[y];
                    if (photometric == 1)
                        for (uint8_t& b : want) b = uint8_t(~b);
                    ASSERT_EQ(sec.result.rows[y], want) << "row " << y;
                }
            }
        }
    }
}

TEST(FaxDifferential, PositionsReturnTheSameRows) {
    ASSERT_TRUE(filter());
    ASSERT_TRUE(tjtest::haveTiffcp());
    const Source s = make(203, 60, 0);
    for (const char* coding : {"g3", "g3:2d", "g4"}) {
        for (const char* rps : {"60", "9"}) {
            SCOPED_TRACE(std::string(coding) + " -r " + rps);
            std::vector<uint8_t> file;
            ASSERT_TRUE(tjtest::tiffcp(s.tiff, {"-c", coding, "-r", rps}, &file));
            auto handle = tjhost::memoryFile(file);
            const auto report = tjhost::verifyPositions(filter(), handle->handle(), 1501, 4);
            ASSERT_EQ(report.openStatus, 0);
            ASSERT_EQ(report.sections.size(), 1u);
            EXPECT_GT(report.sections[0].positions, 10u);
            EXPECT_EQ(report.sections[0].mismatches, 0u) << report.sections[0].firstMismatch;
        }
    }
}

}  // namespace
