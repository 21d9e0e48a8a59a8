/*
 * Uncompressed rows small enough to be read ahead, many rows in one host
 * read: every row must come out as a read of that row alone gives it, across
 * strip ends, after positions, one row per host call, behind a leading
 * header, and when the file ends
 * inside the image (the rows there are what the file still holds, then zero
 * bytes).
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/decode.h"
#include "host/driver.h"
#include "host/file_handle.h"
#include "support/loaded_filter.h"
#include "support/tiff_writer.h"

namespace {

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

struct Made {
    std::vector<uint8_t> file;
    std::vector<uint32_t> stripOffsets;  // in the file
    uint32_t rowBytes;
};

// A grey (8-bit) or bilevel (1-bit) uncompressed image whose row y holds
// bytes derived from y, in strips of rowsPerStrip rows.
Made make(uint32_t width, uint32_t height, uint32_t bits, uint32_t rowsPerStrip,
          bool leadingHeader = false) {
    Made m;
    m.rowBytes = (width * bits + 7) / 8;
    tjtest::TiffWriter w(false);
    if (leadingHeader) w.setLeadingHeader(40);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kLong, {width});
    ifd.set(257, tjtest::kLong, {height});
    ifd.set(258, tjtest::kShort, {bits});
    ifd.set(259, tjtest::kShort, {1});
    ifd.set(262, tjtest::kShort, {1});
    ifd.set(277, tjtest::kShort, {1});
    ifd.set(278, tjtest::kLong, {rowsPerStrip});
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t y = 0; y < height; y += rowsPerStrip) {
        std::vector<uint8_t> s;
        for (uint32_t r = y; r < std::min(height, y + rowsPerStrip); ++r)
            for (uint32_t x = 0; x < m.rowBytes; ++x) s.push_back(uint8_t(r * 31u + x * 7u + 1u));
        strips.push_back(s);
    }
    auto blobs = ifd.setStrips(strips);
    m.file = w.finish();
    for (auto b : blobs) m.stripOffsets.push_back(w.tiffStart() + w.blobOffset(b));
    return m;
}

// Row y as a read of that row alone gives it from the (possibly cut) file.
std::vector<uint8_t> expectedRow(const Made& m, const std::vector<uint8_t>& file, uint32_t y,
                                 uint32_t rowsPerStrip) {
    std::vector<uint8_t> row(m.rowBytes, 0);
    const uint64_t at = uint64_t(m.stripOffsets[y / rowsPerStrip]) + uint64_t(y % rowsPerStrip) * m.rowBytes;
    for (uint32_t x = 0; x < m.rowBytes && at + x < file.size(); ++x) row[x] = file[at + x];
    return row;
}

TEST(UncompressedRead, RowsAsStoredForEveryStripLayout) {
    ASSERT_TRUE(filter());
    struct Case {
        uint32_t width, height, bits, rowsPerStrip;
        bool leadingHeader;
    };
    const Case cases[] = {{100, 300, 1, 300, false}, {100, 300, 1, 7, false},
                          {37, 500, 8, 64, false},   {37, 500, 8, 1, false},
                          {1728, 90, 1, 40, true},   {3000, 40, 8, 40, false},
                          {40000, 3, 8, 3, false}};
    for (const Case& c : cases) {
        const Made m = make(c.width, c.height, c.bits, c.rowsPerStrip, c.leadingHeader);
        for (uint32_t perRead : {0u, 1u}) {
            tjhost::DecodeOptions o;
            o.rowsPerRead = perRead;
            const tjhost::DecodedFile d = tjhost::decodeBytes(filter(), m.file, o);
            ASSERT_EQ(d.sections.size(), 1u);
            const auto& rows = d.sections[0].result.rows;
            ASSERT_EQ(rows.size(), c.height) << c.width << " x " << c.height;
            for (uint32_t y = 0; y < c.height; ++y)
                ASSERT_EQ(rows[y], expectedRow(m, m.file, y, c.rowsPerStrip))
                    << c.width << " x " << c.height << " row " << y;
        }
        auto handle = tjhost::memoryFile(m.file);
        const tjhost::PositionReport p =
            tjhost::verifyPositions(filter(), handle->handle(), c.leadingHeader ? 1504 : 1501, 13);
        EXPECT_TRUE(p.ok()) << c.width << " x " << c.height;
    }
}

TEST(UncompressedRead, FileEndingInsideTheImage) {
    ASSERT_TRUE(filter());
    for (uint32_t rowsPerStrip : {200u, 16u}) {
        const Made m = make(50, 200, 8, rowsPerStrip);
        // Cut inside row 120 (and so inside the read-ahead of the rows before).
        const uint32_t strip = 120 / rowsPerStrip;
        const size_t cut = m.stripOffsets[strip] + (120 % rowsPerStrip) * 50 + 17;
        std::vector<uint8_t> file(m.file.begin(), m.file.begin() + long(cut));
        // The directory lies before the strips, so it survives the cut.
        ASSERT_LT(m.stripOffsets[0], cut);
        const tjhost::DecodedFile d = tjhost::decodeBytes(filter(), file, {});
        ASSERT_EQ(d.sections.size(), 1u);
        const auto& rows = d.sections[0].result.rows;
        ASSERT_EQ(rows.size(), 200u) << rowsPerStrip;
        for (uint32_t y = 0; y < 200; ++y)
            ASSERT_EQ(rows[y], expectedRow(m, file, y, rowsPerStrip)) << "row " << y;
    }
}

}  // namespace
