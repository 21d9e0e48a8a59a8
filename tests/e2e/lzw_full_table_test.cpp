// LZW strips whose writer goes on past a full code table without a Clear
// (a deferred clear): the image gives the rows of the same data coded with
// a Clear at the usual place, in both LZW styles, through plain strip reads
// and positions; libtiff reads the same files to the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/decode.h"
#include "host/file_handle.h"
#include "support/images.h"
#include "support/libtiff_oracle.h"
#include "support/loaded_filter.h"
#include "support/tiff_coders.h"
#include "support/tiff_writer.h"

namespace {

using tjtest::kShort;
using Rows = std::vector<std::vector<uint8_t>>;

// A big-endian RGB image of five-row LZW strips coded with the options.
std::vector<uint8_t> LzwRgb(const tjtest::Image& img, const tjtest::LzwOptions& options) {
    constexpr uint32_t kRowsPerStrip = 5;
    tjtest::TiffWriter w(true);
    auto& ifd = w.addIfd();
    ifd.set(256, kShort, {img.width});
    ifd.set(257, kShort, {img.height});
    ifd.set(258, kShort, {8, 8, 8});
    ifd.set(259, kShort, {5});
    ifd.set(262, kShort, {2});
    ifd.set(277, kShort, {3});
    ifd.set(278, kShort, {kRowsPerStrip});
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t y = 0; y < img.height; y += kRowsPerStrip) {
        const uint32_t rows = std::min(kRowsPerStrip, img.height - y);
        const std::vector<uint8_t> data(img.row(y), img.row(y) + rows * img.rowBytes());
        strips.push_back(tjtest::lzwEncode(data, options));
    }
    ifd.setStrips(strips);
    return w.finish();
}

Rows SourceRows(const tjtest::Image& img) {
    Rows rows;
    for (uint32_t y = 0; y < img.height; ++y) rows.emplace_back(img.row(y), img.row(y) + img.rowBytes());
    return rows;
}

TEST(LzwFullTable, StripsGoingOnPastAFullTableGiveTheRowsOfClearedOnes) {
    // Noise fills the 4096-entry table inside each strip of 5 x 300 pixels.
    const tjtest::Image img = tjtest::noise(300, 23, 3, 8);
    const Rows want = SourceRows(img);
    for (bool oldStyle : {false, true}) {
        for (uint32_t clearAfterFull : {0u, 2u, 300u}) {
            SCOPED_TRACE(testing::Message() << (oldStyle ? "old style" : "current style")
                                            << ", Clear after full " << clearAfterFull);
            tjtest::LzwOptions usual;
            usual.oldStyle = oldStyle;
            tjtest::LzwOptions deferred = usual;
            deferred.clearWhenFull = false;
            deferred.clearAfterFull = clearAfterFull;
            const auto cleared = tjhost::decodeBytes(tjtest::loadedFilter(), LzwRgb(img, usual), {});
            const auto bytes = LzwRgb(img, deferred);
            const auto d = tjhost::decodeBytes(tjtest::loadedFilter(), bytes, {});
            ASSERT_EQ(d.sections.size(), 1u);
            ASSERT_EQ(cleared.sections.size(), 1u);
            EXPECT_FALSE(d.sections[0].failed) << d.sections[0].status;
            EXPECT_TRUE(d.sections[0].result.rows == want);
            EXPECT_TRUE(d.sections[0].result.rows == cleared.sections[0].result.rows);

            tjtest::LibtiffImage lt;
            std::string error;
            ASSERT_TRUE(tjtest::libtiffDecode(bytes, &lt, &error)) << error;
            EXPECT_TRUE(lt.rows == want);

            auto file = tjhost::memoryView(bytes.data(), bytes.size());
            const auto report = tjhost::verifyPositions(tjtest::loadedFilter(), file->handle(), kFileTypeTiff, 4);
            ASSERT_EQ(report.sections.size(), 1u);
            EXPECT_EQ(report.sections[0].mismatches, 0u) << report.sections[0].firstMismatch;
        }
    }
}

}  // namespace
