// A single PackBits strip whose byte count is smaller than its data (as some
// writers record it): validation divides it into pieces, and every row must
// still come out in its place, read in order, one row per call, or after a
// return to a saved position.
#include <gtest/gtest.h>

#include "hostile_fixtures.h"
#include "host/decode.h"
#include "host/file_handle.h"
#include "support/images.h"
#include "support/loaded_filter.h"
#include "support/tiff_writer.h"

namespace {

std::vector<uint8_t> singleStripFile(const tjtest::Image& img, uint32_t recordedBytes,
                                     std::vector<std::vector<uint8_t>>* rows) {
    std::vector<uint8_t> coded;
    for (uint32_t y = 0; y < img.height; ++y) {
        auto r = tjhostile::packBits(img.row(y), img.rowBytes());
        coded.insert(coded.end(), r.begin(), r.end());
        rows->emplace_back(img.row(y), img.row(y) + img.rowBytes());
    }
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {img.width});
    ifd.set(257, tjtest::kShort, {img.height});
    ifd.set(258, tjtest::kShort, std::vector<uint32_t>(img.components, 8));
    ifd.set(259, tjtest::kShort, {32773});
    ifd.set(262, tjtest::kShort, {img.components == 3 ? 2u : 1u});
    ifd.set(277, tjtest::kShort, {img.components});
    ifd.set(278, tjtest::kShort, {img.height});
    auto blob = w.addBlob(coded);
    ifd.setOffsets(273, tjtest::kLong, {blob});
    ifd.set(279, tjtest::kLong, {recordedBytes});
    return w.finish();
}

TEST(PackBitsPieces, EveryRowInItsPlace) {
    struct Case {
        tjtest::Image img;
        uint32_t divisor;
    };
    const Case cases[] = {{tjtest::greyImage(37, 100, 3), 10},
                          {tjtest::photoRgb(29, 61, 4), 4},
                          {tjtest::noise(50, 40, 1, 9), 3},
                          {tjtest::flat(20, 70, 1, 200), 7}};
    for (const auto& c : cases) {
        // A byte count that names only part of the strip's data.
        std::vector<std::vector<uint8_t>> rows;
        size_t codedSize = 0;
        for (uint32_t y = 0; y < c.img.height; ++y) codedSize += tjhostile::packBits(c.img.row(y), c.img.rowBytes()).size();
        auto bytes = singleStripFile(c.img, uint32_t(codedSize / c.divisor + 1), &rows);
        SCOPED_TRACE(testing::Message() << c.img.width << "x" << c.img.height << " / " << c.divisor);
        for (uint32_t perRead : {0u, 1u}) {
            tjhost::DecodeOptions o;
            o.rowsPerRead = perRead;
            auto d = tjhost::decodeBytes(tjtest::loadedFilter(), bytes, o);
            ASSERT_EQ(d.openStatus, 0);
            ASSERT_EQ(d.sections.size(), 1u);
            EXPECT_FALSE(d.sections[0].failed);
            ASSERT_EQ(d.sections[0].result.rows.size(), rows.size());
            for (size_t y = 0; y < rows.size(); ++y) ASSERT_EQ(d.sections[0].result.rows[y], rows[y]) << "row " << y;
        }
        auto file = tjhost::memoryView(bytes.data(), bytes.size());
        auto report = tjhost::verifyPositions(tjtest::loadedFilter(), file->handle(), 1501, 5);
        ASSERT_EQ(report.sections.size(), 1u);
        EXPECT_EQ(report.sections[0].mismatches, 0u) << report.sections[0].firstMismatch;
    }
}

}  // namespace
