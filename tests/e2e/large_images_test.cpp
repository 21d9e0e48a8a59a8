// Images past 16-bit sizes: rows of more than 65535 bytes, more than 65535
// pixels either way, more than 65535 strips, a fax page of 70000 rows. They
// decode through the exported entry points as smaller images do, positions
// return exactly at any row, memory stays one band, and what still cannot
// be read ends in a status. The fixtures are built here, cheaply: patterned
// rows, tiles that repeat one blob.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/heap_watch.h"
#include "host/decode.h"
#include "host/file_handle.h"
#include "support/fax_encoder.h"
#include "support/images.h"
#include "support/loaded_filter.h"
#include "support/sample_kinds.h"
#include "support/tiff_coders.h"
#include "support/tiff_writer.h"
#include "support/tiling.h"

namespace {

using tjtest::kLong;
using tjtest::kShort;
using tjtest::Rows;

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

enum class Code { None, PackBits, Lzw, Deflate };

uint16_t CompressionOf(Code c) {
    switch (c) {
        case Code::None: return 1;
        case Code::PackBits: return 32773;
        case Code::Lzw: return 5;
        case Code::Deflate: return 8;
    }
    return 1;
}

// Rows of 8-bit samples that differ along the row, down the image and
// between samples (and stay compressible).
Rows PatternRows(uint32_t width, uint32_t height, uint32_t spp) {
    Rows rows(height, std::vector<uint8_t>(size_t{width} * spp));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < spp; ++c)
                rows[y][size_t{x} * spp + c] =
                    static_cast<uint8_t>((x / 3 + y * 5 + c * 77 + (x >> 12) * 31) & 0xFF);
    return rows;
}

std::vector<uint8_t> Encode(std::vector<uint8_t> raw, Code code, size_t rowBytes, bool predictor,
                            uint32_t spp) {
    if (predictor)
        for (size_t r = 0; r + rowBytes <= raw.size(); r += rowBytes)
            for (size_t i = rowBytes; i-- > spp;) raw[r + i] = static_cast<uint8_t>(raw[r + i] - raw[r + i - spp]);
    switch (code) {
        case Code::None: return raw;
        case Code::PackBits: {
            std::vector<uint8_t> out;
            for (size_t r = 0; r + rowBytes <= raw.size(); r += rowBytes) {
                const auto p = tjtest::packBits(raw.data() + r, rowBytes);
                out.insert(out.end(), p.begin(), p.end());
            }
            return out;
        }
        case Code::Lzw: return tjtest::lzwEncode(raw);
        case Code::Deflate: return tjtest::zlibEncode(raw);
    }
    return raw;
}

struct Layout {
    uint32_t width, height, spp;
    Code code;
    bool predictor;
    uint32_t rowsPerStrip;                // strips (tileWidth 0)
    uint32_t tileWidth = 0, tileLength = 0;
};

// A grey (spp 1) or RGB (spp 3) image of the rows, dimensions as LONGs.
std::vector<uint8_t> LargeTiff(const Layout& l, const Rows& rows) {
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, kLong, {l.width});
    ifd.set(257, kLong, {l.height});
    ifd.set(258, kShort, std::vector<uint32_t>(l.spp, 8));
    ifd.set(259, kShort, {CompressionOf(l.code)});
    ifd.set(262, kShort, {l.spp == 1 ? 1u : 2u});
    ifd.set(277, kShort, {l.spp});
    if (l.predictor) ifd.set(317, kShort, {2});
    const size_t rowBytes = size_t{l.width} * l.spp;
    std::vector<std::vector<uint8_t>> chunks;
    if (l.tileWidth != 0) {
        const size_t tileRowBytes = size_t{l.tileWidth} * l.spp;
        for (auto& tile : tjtest::cutTiles(rows, l.width, 8 * l.spp, l.tileWidth, l.tileLength))
            chunks.push_back(Encode(std::move(tile), l.code, tileRowBytes, l.predictor, l.spp));
        tjtest::TileOptions t;
        t.tileWidth = l.tileWidth;
        t.tileLength = l.tileLength;
        t.sizeType = kLong;
        ifd.setTiles(chunks, t);
    } else {
        ifd.set(278, kLong, {l.rowsPerStrip});
        for (const auto& strip : tjtest::joinStrips(rows, l.rowsPerStrip))
            chunks.push_back(Encode(strip, l.code, rowBytes, l.predictor, l.spp));
        ifd.setStrips(chunks);
    }
    return w.finish();
}

TEST(LargeImages, WideTallAndManyStripImagesDecodeWhole) {
    ASSERT_TRUE(filter());
    const Layout cases[] = {
        {30000, 4, 3, Code::None, false, 4},           // a panorama strip: RGB rows of 90000 bytes
        {30000, 4, 3, Code::Deflate, true, 2},
        {70000, 3, 1, Code::Lzw, false, 2},            // wider than 65535 pixels
        {70000, 5, 1, Code::PackBits, false, 5},
        {3, 70000, 1, Code::Lzw, true, 70000},         // taller than 65535 rows, one strip
        {3, 70000, 1, Code::None, false, 1},           // 70000 strips
        {5, 66000, 1, Code::PackBits, false, 1},
        {66000, 40, 1, Code::Deflate, false, 0, 1024, 16},   // tiles across a wide image
        {40, 66000, 3, Code::Lzw, true, 0, 16, 4096},        // tiles down a tall one
    };
    for (const Layout& l : cases) {
        SCOPED_TRACE(std::to_string(l.width) + "x" + std::to_string(l.height) + " spp " +
                     std::to_string(l.spp) + " compression " + std::to_string(CompressionOf(l.code)) +
                     (l.tileWidth ? " tiles" : " strips of " + std::to_string(l.rowsPerStrip)));
        const Rows rows = PatternRows(l.width, l.height, l.spp);
        const auto file = tjhost::decodeBytes(filter(), LargeTiff(l, rows), {});
        ASSERT_EQ(file.openStatus, 0);
        ASSERT_EQ(file.sections.size(), 1u);
        const auto& s = file.sections[0];
        EXPECT_FALSE(s.failed) << s.status;
        EXPECT_EQ(s.result.header.width, l.width);
        EXPECT_EQ(s.result.header.height, l.height);
        EXPECT_EQ(s.result.header.bitsPerPixel, 8 * l.spp);
        ASSERT_EQ(s.result.rows.size(), rows.size());
        for (size_t y = 0; y < rows.size(); ++y)
            ASSERT_EQ(s.result.rows[y], rows[y]) << "row " << y;
        ASSERT_FALSE(s.result.breaks.empty());
        EXPECT_EQ(s.result.breaks.back(), uint32_t{kBreakStreamDone});
    }
}

// A bilevel page of `height` rows, T.6-coded in one strip: a document
// page's rows over and over.
struct FaxPage {
    std::vector<uint8_t> file;
    tjtest::Bilevel page;  // the rows that repeat
};

FaxPage T6Page(uint32_t width, uint32_t height) {
    FaxPage f;
    f.page = tjtest::documentPage(width, 500);
    std::vector<faxenc::Pixels> pixels;
    for (uint32_t y = 0; y < f.page.height; ++y)
        pixels.push_back(faxenc::unpackRow(f.page.bits.data() + y * f.page.rowBytes(), width));
    faxenc::BitWriter bits;
    faxenc::Pixels reference(width, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const faxenc::Pixels& row = pixels[y % f.page.height];
        faxenc::put2dRow(bits, row, reference);
        reference = row;
    }
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, kLong, {width});
    ifd.set(257, kLong, {height});
    ifd.set(258, kShort, {1});
    ifd.set(259, kShort, {4});
    ifd.set(262, kShort, {0});
    ifd.set(278, kLong, {height});
    ifd.setStrips({bits.bytes()});
    f.file = w.finish();
    return f;
}

TEST(LargeImages, T6PageOf70000RowsDecodesAndReturnsToAnyRow) {
    ASSERT_TRUE(filter());
    const FaxPage fax = T6Page(1728, 70000);
    const auto file = tjhost::decodeBytes(filter(), fax.file, {});
    ASSERT_EQ(file.sections.size(), 1u);
    const auto& s = file.sections[0];
    EXPECT_FALSE(s.failed) << s.status;
    EXPECT_EQ(s.result.header.height, 70000u);
    EXPECT_EQ(s.result.header.flags, uint32_t{kBitmapBiLevel | kBitmapWhiteIsZero});
    ASSERT_EQ(s.result.rows.size(), 70000u);
    const size_t rowBytes = fax.page.rowBytes();
    for (uint32_t y = 0; y < 70000; y += 1) {
        const uint8_t* want = fax.page.bits.data() + (y % fax.page.height) * rowBytes;
        ASSERT_EQ(std::vector<uint8_t>(want, want + rowBytes), s.result.rows[y]) << "row " << y;
    }
    // Positions past row 65535 carry the coding position and the reference row.
    auto handle = tjhost::memoryFile(fax.file);
    const auto report = tjhost::verifyPositions(filter(), handle->handle(), 1501, 32768, 5);
    ASSERT_EQ(report.sections.size(), 1u);
    EXPECT_EQ(report.sections[0].positions, 3u);
    EXPECT_EQ(report.sections[0].mismatches, 0u) << report.sections[0].firstMismatch;
}

TEST(LargeImages, PositionsReturnExactlyAtAnyRowOfA100000RowImage) {
    ASSERT_TRUE(filter());
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"LZW strips of 8 rows", LargeTiff({16, 100000, 1, Code::Lzw, true, 8}, PatternRows(16, 100000, 1))},
        {"Deflate tiles 16 x 16", LargeTiff({32, 100000, 1, Code::Deflate, false, 0, 16, 16},
                                            PatternRows(32, 100000, 1))},
        {"uncompressed, one strip", LargeTiff({4, 100000, 3, Code::None, false, 100000},
                                              PatternRows(4, 100000, 3))},
        {"T.6, one strip", T6Page(64, 100000).file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Positions at rows 0, 65535 and 65536 + ..., and at an odd spread.
        for (uint32_t every : {65535u, 65536u, 14983u}) {
            auto handle = tjhost::memoryFile(c.file);
            const auto report = tjhost::verifyPositions(filter(), handle->handle(), 1501, every, every);
            ASSERT_EQ(report.sections.size(), 1u);
            EXPECT_EQ(report.sections[0].positions, (100000 + every - 1) / every);
            EXPECT_EQ(report.sections[0].mismatches, 0u) << report.sections[0].firstMismatch;
        }
    }
}

TEST(LargeImages, MemoryStaysOneBandOfAnImageFarLargerThanIt) {
    ASSERT_TRUE(filter());
    // 100000 x 1024 grey (100 MB of pixels) in 256 x 256 Deflate tiles, the
    // tiles of a column of tiles all the same (each column its own data, as
    // a file holds at least the data a band decodes from): one band is
    // 25.6 MB.
    const uint32_t width = 100000, height = 1024, tile = 256;
    const uint32_t across = (width + tile - 1) / tile, down = (height + tile - 1) / tile;
    const Rows tileRows = PatternRows(tile, tile, 1);
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, kLong, {width});
    ifd.set(257, kLong, {height});
    ifd.set(258, kShort, {8});
    ifd.set(259, kShort, {8});
    ifd.set(262, kShort, {1});
    ifd.set(322, kShort, {tile});
    ifd.set(323, kShort, {tile});
    std::vector<tjtest::Blob> columns;
    for (uint32_t c = 0; c < across; ++c) {
        std::vector<uint8_t> raw;
        for (const auto& r : tileRows) raw.insert(raw.end(), r.begin(), r.end());
        raw[0] = static_cast<uint8_t>(c);  // the column's own data
        columns.push_back(w.addBlob(tjtest::zlibEncode(raw)));
    }
    std::vector<tjtest::Blob> tiles;
    std::vector<uint32_t> counts;
    for (uint32_t t = 0; t < across * down; ++t) {
        tiles.push_back(columns[t % across]);
        counts.push_back(w.blobSize(columns[t % across]));
    }
    ifd.setOffsets(324, kLong, tiles);
    ifd.set(325, kLong, counts);
    const std::vector<uint8_t> file = w.finish();
    ASSERT_LT(file.size(), 2u << 20);

    // The host keeps no more than the 16 rows of one read call.
    auto handle = tjhost::memoryFile(file);
    tjheap::Watch watch;
    tjhost::Stream s(filter(), handle->handle(), 1501);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    s.rowsPerRead = 16;
    uint32_t rows = 0;
    const Rows want = PatternRows(tile, tile, 1);
    while (!s.sectionDone() && rows < height) {
        ASSERT_EQ(s.read(), 0);
        watch.sample();
        for (const auto& row : s.current.rows) {
            ASSERT_EQ(row.size(), width);
            ASSERT_EQ(row[width - 1], want[rows % tile][(width - 1) % tile]) << "row " << rows;
            ++rows;
        }
        s.current.rows.clear();
    }
    s.close();
    EXPECT_EQ(rows, height);
    EXPECT_EQ(s.current.errors, 0u);
    EXPECT_LT(watch.peakBytes(), 40ll << 20);
}

TEST(LargeImages, WhatStillCannotBeReadEndsInAStatus) {
    ASSERT_TRUE(filter());
    auto image = [](uint32_t width, uint32_t height, uint16_t bits, uint16_t compression,
                    std::vector<std::pair<uint16_t, uint32_t>> more) {
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        ifd.set(256, kLong, {width});
        ifd.set(257, kLong, {height});
        ifd.set(258, kShort, {bits});
        ifd.set(259, kShort, {compression});
        ifd.set(262, kShort, {1});
        for (const auto& [tag, value] : more) ifd.set(tag, kLong, {value});
        ifd.setStrips({std::vector<uint8_t>(64, 0)});
        return w.finish();
    };
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        int16_t status;
    } cases[] = {
        {"grey rows of more than 8 MiB", image((8u << 20) + 1, 2, 8, 1, {}), 14},
        {"2-bit rows delivered at more than 8 MiB", image(10000000, 2, 2, 1, {}), 14},
        {"tile rows of more than 8 MiB", image(100, 2, 8, 8, {{322, 9000000}, {323, 16}}), 20},
        {"T.6 rows wider than 4096 bytes", image(40000, 70000, 1, 4, {}), 16},
        {"JPEG strips of 70000 rows", image(64, 70000, 8, 7, {{278, 16}}), 19},
        {"JPEG strips 70000 wide", image(70000, 16, 8, 7, {}), 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = tjhost::decodeBytes(filter(), c.file, {});
        ASSERT_EQ(file.sections.size(), 1u);
        EXPECT_TRUE(file.sections[0].failed);
        EXPECT_EQ(file.sections[0].status, c.status);
        EXPECT_TRUE(file.sections[0].result.rows.empty());
    }
}

}  // namespace
