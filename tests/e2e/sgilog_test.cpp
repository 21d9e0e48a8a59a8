/*
 * LogL and LogLuv images in SGILog data: tiffcp codes them from images the
 * tests write (LogL values as stored, XYZ floating-point samples for
 * LogLuv); the rows are libtiff's RGBA rendering (tiff2rgba's) within 2,
 * positions return exactly, and data cut inside a row report the status.
 * 24-bit LogLuv (SGILog24, 34677) is refused: its chroma cells are not
 * built.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <tiffio.h>

#include "base/status.h"
#include "host/decode.h"
#include "host/file_handle.h"
#include "support/loaded_filter.h"
#include "support/sample_kinds.h"
#include "support/tiff_writer.h"
#include "support/tiffcp.h"
#include "support/tiling.h"

namespace {

// Makes small luminance and colour TIFFs in memory, has tiffcp recode them as SGILog strips or
// tiles, and compares what the loaded filter delivers with libtiff's rendering. The two source
// builders feed the first test, which hands the coded files to expectNear. The other tests shorten
// a coded file or write a 24-bit one directly, and check the section's status and row count
// instead of pixels. The tests assert that filter() gives a filter before they decode with it.
std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

// Neither size fits the layouts below: 53 = 3 x 16 + 5 and 14 = 3 x 4 + 2, so the last tile column
// and the last 4-row strip are partial.
constexpr uint32_t kWidth = 53, kHeight = 14;

// LogL: 16-bit Le values over luminances from 2^-9 to 2^1, stored as
// signed samples (libtiff's raw LogL data).
std::vector<uint8_t> logLSource() {
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {kWidth});
    ifd.set(257, tjtest::kShort, {kHeight});
    ifd.set(258, tjtest::kShort, {16});
    ifd.set(259, tjtest::kShort, {1});
    ifd.set(262, tjtest::kShort, {32844});
    ifd.set(278, tjtest::kShort, {kHeight});
    ifd.set(339, tjtest::kShort, {2});
    std::vector<uint8_t> strip;
    std::mt19937 rng(4);
    for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
        // The exponent runs from -9 to 0.99, so Y is above zero and its logarithm exists.
        const double Y = std::exp2(-9.0 + 10.0 * (rng() % 1000) / 1000.0);
        // Le = 256 (log2 Y + 64): Y = 2^-9 gives 256 x 55 = 14080, and the top exponent 0.99 gives
        // 16637. Both stay below 32768, so the signed sample is positive.
        const uint32_t le = static_cast<uint32_t>(256.0 * (std::log2(Y) + 64.0));
        // Low byte first, because the writer was made little-endian.
        strip.insert(strip.end(), {static_cast<uint8_t>(le), static_cast<uint8_t>(le >> 8)});
    }
    ifd.setStrips({strip});
    return w.finish();
}

// LogLuv: XYZ floats of colours over the sRGB gamut and its edges.
std::vector<uint8_t> xyzSource() {
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {kWidth});
    ifd.set(257, tjtest::kShort, {kHeight});
    ifd.set(258, tjtest::kShort, {32, 32, 32});
    ifd.set(259, tjtest::kShort, {1});
    ifd.set(262, tjtest::kShort, {32845});
    ifd.set(277, tjtest::kShort, {3});
    ifd.set(278, tjtest::kShort, {kHeight});
    ifd.set(284, tjtest::kShort, {1});
    ifd.set(339, tjtest::kShort, {3, 3, 3});
    std::vector<uint8_t> strip;
    std::mt19937 rng(6);
    for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
        double rgb[3];
        // Components run from 0.001 to about 1.1: never zero, so the luminance has a logarithm,
        // and sometimes above 1, so the rendering has to clip.
        for (double& c : rgb) c = 0.001 + 1.1 * (rng() % 1000) / 1000.0;
        // Linear RGB to XYZ with the sRGB primaries. The Y weights add up to 1, so equal
        // components c give Y = c.
        const float xyz[3] = {float(0.4124 * rgb[0] + 0.3576 * rgb[1] + 0.1805 * rgb[2]),
                              float(0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]),
                              float(0.0193 * rgb[0] + 0.1192 * rgb[1] + 0.9505 * rgb[2])};
        const uint8_t* b = reinterpret_cast<const uint8_t*>(xyz);
        // Three floats of 4 bytes in the host's byte order, which agrees with the little-endian
        // file on a little-endian host.
        strip.insert(strip.end(), b, b + 12);
    }
    ifd.setStrips({strip});
    return w.finish();
}

// An ASSERT in here returns from this helper only; the calling test goes on with its next file.
void expectNear(const std::vector<uint8_t>& file, const std::string& what) {
    std::vector<std::vector<uint8_t>> want;
    ASSERT_TRUE(tjtest::libtiffRgbRows(file, &want)) << what;
    // Five rows a read divide neither the 14 rows nor a 4-row strip, so reads end inside strips.
    for (uint32_t rowsPerRead : {0u, 5u}) {
        tjhost::DecodeOptions opt;
        opt.rowsPerRead = rowsPerRead;
        const auto d = tjhost::decodeBytes(filter(), file, opt);
        ASSERT_EQ(d.sections.size(), 1u) << what;
        const auto& s = d.sections[0];
        ASSERT_FALSE(s.failed) << what << ": " << s.status;
        // The expected rows hold three bytes a pixel. A grey result has one channel, which is
        // compared with all three of them; a 24-bit result is compared channel by channel.
        const uint32_t channels = s.result.header.bitsPerPixel / 8;
        ASSERT_EQ(s.result.rows.size(), want.size()) << what;
        for (size_t y = 0; y < want.size(); ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    ASSERT_NEAR(s.result.rows[y][x * channels + (channels == 1 ? 0 : c)], want[y][3 * x + c], 2)
                        << what << " row " << y << " pixel " << x;
    }
    auto h = tjhost::memoryView(file.data(), file.size());
    const auto report = tjhost::verifyPositions(filter(), h->handle(), 0, 3, 11);
    // Checked first, since after a failed open the loop over the sections would prove nothing.
    ASSERT_EQ(report.openStatus, 0);
    for (const auto& r : report.sections) EXPECT_EQ(r.mismatches, 0u) << what << ": " << r.firstMismatch;
}

TEST(SgiLog, LogLAndLogLuvWithinTwoOfLibtiffsRendering) {
    ASSERT_TRUE(filter());
    ASSERT_TRUE(tjtest::haveTiffcp());
    const struct {
        const char* name;
        std::vector<uint8_t> source;
        uint32_t bitsPerPixel;
    } cases[] = {{"LogL", logLSource(), 8}, {"LogLuv", xyzSource(), 24}};
    for (const auto& c : cases) {
        // Three layouts for both sources: tiffcp's own strip size, 4-row strips in a big-endian
        // file, and 16x16 tiles.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-c", "sgilog"}, std::vector<std::string>{"-c", "sgilog", "-r", "4", "-B"},
              std::vector<std::string>{"-c", "sgilog", "-t", "-w", "16", "-l", "16"}}) {
            const std::string what = std::string(c.name) + " " + args.back();
            std::vector<uint8_t> file;
            ASSERT_TRUE(tjtest::tiffcp(c.source, args, &file)) << what;
            const auto d = tjhost::decodeBytes(filter(), file, {});
            ASSERT_EQ(d.sections.size(), 1u);
            // expectNear takes the channel count from the header, so grey delivered as 24-bit
            // would pass there; the depth is pinned here.
            EXPECT_EQ(d.sections[0].result.header.bitsPerPixel, c.bitsPerPixel) << what;
            expectNear(file, what);
        }
    }
}

TEST(SgiLog, DataEndingInsideARowAndLogLInSgiLog24Refused) {
    ASSERT_TRUE(filter());
    ASSERT_TRUE(tjtest::haveTiffcp());
    std::vector<uint8_t> file;
    // All 14 rows go in one strip, so the byte count stands in the directory entry itself and not
    // in an array elsewhere.
    ASSERT_TRUE(tjtest::tiffcp(xyzSource(), {"-c", "sgilog", "-r", std::to_string(kHeight)}, &file));
    // One strip, its byte count in the entry: halved.
    std::vector<uint8_t> cut = file;
    // The count of the one strip, found as the StripByteCounts entry's value.
    const uint32_t ifd = cut[4] | cut[5] << 8 | cut[6] << 16 | uint32_t{cut[7]} << 24;
    // The directory starts with a 2-byte entry count, followed by entries of 12 bytes: tag, type,
    // count, and the value at byte 8.
    const uint32_t n = cut[ifd] | cut[ifd + 1] << 8;
    for (uint32_t e = 0; e < n; ++e) {
        uint8_t* p = &cut[ifd + 2 + 12 * e];
        if ((p[0] | p[1] << 8) == 279) {
            uint32_t count = p[8] | p[9] << 8 | p[10] << 16 | uint32_t{p[11]} << 24;
            count /= 2;
            // Only the count changes; the file keeps its length. The coded data therefore runs out
            // inside the strip, not at the end of the file.
            std::memcpy(p + 8, &count, 4);
        }
    }
    const auto d = tjhost::decodeBytes(filter(), cut, {});
    ASSERT_EQ(d.sections.size(), 1u);
    EXPECT_EQ(d.sections[0].status, kSgiLogCorrupt);
    // All 14 rows are still delivered, so the status alone tells that the data was damaged.
    EXPECT_EQ(d.sections[0].result.rows.size(), size_t{kHeight});

    // LogL under SGILog24 (34677): refused as libtiff refuses it.
    tjtest::TiffWriter w(false);
    auto& logL = w.addIfd();
    logL.set(256, tjtest::kShort, {4});
    logL.set(257, tjtest::kShort, {2});
    logL.set(258, tjtest::kShort, {16});
    logL.set(259, tjtest::kShort, {34677});
    logL.set(262, tjtest::kShort, {32844});
    logL.set(278, tjtest::kShort, {2});
    logL.setStrips({std::vector<uint8_t>(16, 0x40)});
    const auto r = tjhost::decodeBytes(filter(), w.finish(), {});
    ASSERT_EQ(r.sections.size(), 1u);
    EXPECT_EQ(r.sections[0].status, kCheckCompression);
}

// 24-bit LogLuv (3 bytes a pixel, most significant first) is refused
// as a compression, in strips and in tiles, before any row.
TEST(SgiLog, LogLuv24Refused) {
    ASSERT_TRUE(filter());
    for (const bool tiled : {false, true}) {
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        ifd.set(256, tjtest::kShort, {32});
        ifd.set(257, tjtest::kShort, {16});
        // The tag says 48 bits a pixel although 3 bytes are stored.
        ifd.set(258, tjtest::kShort, {16, 16, 16});
        ifd.set(259, tjtest::kShort, {34677});
        ifd.set(262, tjtest::kShort, {32845});
        ifd.set(277, tjtest::kShort, {3});
        const tjtest::Rows rows(16, std::vector<uint8_t>(32 * 3, 0x5A));
        if (tiled) {
            // The 32x16 image makes two tiles of 16 x 16 x 3 = 768 bytes.
            ifd.setTiles(tjtest::cutTiles(rows, 32, 24, 16, 16), {16, 16});
        } else {
            ifd.set(278, tjtest::kShort, {16});
            ifd.setStrips({std::vector<uint8_t>(32 * 16 * 3, 0x5A)});
        }
        const auto d = tjhost::decodeBytes(filter(), w.finish(), {});
        ASSERT_EQ(d.sections.size(), 1u);
        EXPECT_EQ(d.sections[0].status, kCheckCompression) << (tiled ? "tiles" : "strips");
        // No rows at all, unlike the damaged strip above, which fails only once decoding has
        // begun.
        EXPECT_TRUE(d.sections[0].result.rows.empty());
    }
}

}  // namespace
