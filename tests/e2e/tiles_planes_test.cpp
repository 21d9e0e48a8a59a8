// Tiled images and images in separate planes, written by the test writer
// with each coder: the rows equal the source and what libtiff's library
// decodes from the same file, whichever way the host reads them and after
// every seek; chunks that are missing or damaged end in a status with the
// rows before them intact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/hostile_fixtures.h"
#include "host/decode.h"
#include "host/file_handle.h"
#include "support/libtiff_oracle.h"
#include "support/loaded_filter.h"
#include "support/sample_kinds.h"
#include "support/tiffcp.h"
#include "support/tiling.h"

namespace {

using tjhostile::Chunking;
using tjhostile::Coder;
using tjhostile::Layout;

// Builds TIFF files whose tile and plane layout the tests control, decodes them through the filter
// and compares the rows with a known reference. The pixels come from sourceRows(), a sample kind
// or noise; chunkedImage(), tiffcp or a directory filled by hand turns them into a file.
// decodeBytes() then gives rows and status, and expectPositionsHold() checks reading after seeks.
// The reference depends on the test: libtiff's decoding, the same image in strips, or the source
// rows that a missing or damaged chunk leaves intact.
std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

struct Kind {
    const char* name;
    uint16_t spp, photometric;
};

// Gives rows of interleaved 8-bit samples, with noise as the fourth one. A row of 37 pixels takes
// 37, 111 or 148 bytes. The photometric value is not looked at, so cmyk8 gets the same bytes as
// rgba8.
tjtest::Rows sourceRows(const Kind& k, uint32_t width, uint32_t height) {
    const tjtest::Image rgb = tjtest::photoRgb(width, height);
    const tjtest::Image grey = tjtest::greyImage(width, height);
    const tjtest::Image extra = tjtest::noise(width, height, 1, 5);
    tjtest::Rows rows;
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row;
        for (uint32_t x = 0; x < width; ++x) {
            if (k.spp == 1) {
                row.push_back(grey.at(x, y));
                continue;
            }
            for (uint32_t c = 0; c < 3; ++c) row.push_back(rgb.at(x, y, c));
            if (k.spp == 4) row.push_back(extra.at(x, y));
        }
        rows.push_back(row);
    }
    return rows;
}

// Runs the position check with two settings, each on a fresh handle. An ASSERT in here leaves only
// this helper; the calling test goes on.
void expectPositionsHold(const std::vector<uint8_t>& file) {
    for (uint32_t every : {1u, 5u}) {
        auto handle = tjhost::memoryFile(file);
        const auto report = tjhost::verifyPositions(filter(), handle->handle(), 1501, every, 7 + every);
        ASSERT_EQ(report.sections.size(), 1u);
        // Without this, a run that checked no position would pass as free of mismatches.
        EXPECT_GT(report.sections[0].positions, 0u);
        EXPECT_EQ(report.sections[0].mismatches, 0u) << report.sections[0].firstMismatch;
    }
}

TEST(TilesAndPlanes, EveryCoderAndLayoutMatchesLibtiff) {
    ASSERT_TRUE(filter());
    const Kind kinds[] = {{"grey8", 1, 1}, {"rgb8", 3, 2}, {"rgba8", 4, 2}, {"cmyk8", 4, 5}};
    // A tile width of 0 stands for strips, and the second number is then the rows in a strip. With
    // 5x7 tiles the 37 x 23 image needs 8 by 4 of them, and the last column and the last row of
    // tiles hold just 2 image columns and 2 image rows.
    const struct {
        const char* name;
        Chunking chunking;
    } layouts[] = {
        {"tiles 16x16", {16, 16, false, false}},
        {"tiles 32x16 under the strip tags", {32, 16, false, true}},
        {"tiles 48x48 (one, larger than the image)", {48, 48, false, false}},
        {"tiles 5x7 (not multiples of 16)", {5, 7, false, false}},
        {"tiles 64x1", {64, 1, false, false}},
        {"planes in strips of 5 rows", {0, 5, true, false}},
        {"planes in tiles 16x32", {16, 32, true, false}},
    };
    const struct {
        const char* name;
        Coder coder;
    } coders[] = {{"none", Coder::None},
                  {"packbits", Coder::PackBits},
                  {"lzw", Coder::Lzw},
                  {"lzw predictor", Coder::LzwPredictor}};
    const uint32_t width = 37, height = 23;
    for (const Kind& k : kinds) {
        const tjtest::Rows rows = sourceRows(k, width, height);
        for (const auto& l : layouts) {
            // One sample means a single plane, so separate planes would add nothing. Grey runs 5
            // layouts and the other three kinds 7, which with 4 coders makes 104 files.
            if (l.chunking.separate && k.spp == 1) continue;
            for (const auto& c : coders) {
                SCOPED_TRACE(std::string(k.name) + ", " + l.name + ", " + c.name);
                Layout layout{width, height, 8, k.spp, k.photometric};
                const auto f = tjhostile::chunkedImage("t", rows, layout, c.coder, l.chunking, k.spp == 3);
                tjtest::LibtiffImage oracle;
                std::string error;
                ASSERT_TRUE(tjtest::libtiffDecode(f.bytes, &oracle, &error)) << error;
                // Checks the fixture before the filter: if libtiff does not get the source rows
                // back, the file is wrong and comparing the filter's rows would prove nothing.
                ASSERT_EQ(oracle.rows, rows);
                const auto want = tjtest::deliveredRows(oracle);
                for (uint32_t rowsPerRead : {0u, 1u}) {
                    tjhost::DecodeOptions opt;
                    opt.rowsPerRead = rowsPerRead;
                    const auto d = tjhost::decodeBytes(filter(), f.bytes, opt);
                    ASSERT_EQ(d.sections.size(), 1u);
                    EXPECT_FALSE(d.sections[0].failed) << "status " << d.sections[0].status;
                    EXPECT_EQ(d.sections[0].result.rows, want);
                }
                expectPositionsHold(f.bytes);
            }
        }
    }
}

// A grey 32 x 32 image in 16 x 16 tiles (two tile rows) with LZW.
tjhostile::Fixture twoTileRows(Chunking chunking = {}) {
    const tjtest::Rows rows = sourceRows({"grey8", 1, 1}, 32, 32);
    return tjhostile::chunkedImage("t", rows, {32, 32}, Coder::Lzw, chunking, false);
}

TEST(TilesAndPlanes, MissingChunksEndTheImageWithAStatus) {
    ASSERT_TRUE(filter());
    const tjtest::Rows rows = sourceRows({"grey8", 1, 1}, 32, 32);
    const tjtest::Rows rgb = sourceRows({"rgb8", 3, 2}, 32, 32);
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        size_t rowsBefore;
    } cases[] = {
        // Two of the four tiles listed: the first tile row is delivered.
        {"tiles", [&] {
             auto f = twoTileRows();
             tjtest::TiffWriter w(false);
             auto& ifd = w.addIfd();
             tjhostile::fillIfd(ifd, {32, 32, 8, 1, 1, 5, 32}, {});
             auto tiles = tjtest::cutTiles(rows, 32, 8, 16, 16);
             // 32 x 32 pixels need four tiles of 16 x 16, ordered left to right and then down.
             // Keeping two leaves rows 0 to 15 complete and nothing for rows 16 to 31.
             tiles.resize(2);
             for (auto& t : tiles) t = tjhostile::lzwEncode(t);
             // Tag 278 holds the rows per strip, which has no place beside tiles.
             ifd.erase(278);
             ifd.setTiles(tiles);
             return w.finish();
         }(), 16},
        // The strips of two of three planes: no row can be made.
        {"planes", [&] {
             tjtest::TiffWriter w(false);
             auto& ifd = w.addIfd();
             tjhostile::fillIfd(ifd, {32, 32, 8, 3, 2, 1, 32}, {});
             // Value 2 means separate planes, so the directory calls for three strips of 32 rows,
             // one per plane, while two are listed below.
             ifd.set(284, tjtest::kShort, {2});
             auto planes = tjtest::splitPlanes(rgb, 32, 3, 8);
             ifd.setStrips({tjtest::joinStrips(planes[0], 32)[0], tjtest::joinStrips(planes[1], 32)[0]});
             return w.finish();
         }(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = tjhost::decodeBytes(filter(), c.file, {});
        ASSERT_EQ(d.sections.size(), 1u);
        EXPECT_TRUE(d.sections[0].failed);
        EXPECT_EQ(d.sections[0].status, 1002);
        ASSERT_EQ(d.sections[0].result.rows.size(), c.rowsBefore);
        // The planes case has no rows to compare, so the grey source can serve as the reference
        // for both cases.
        for (size_t y = 0; y < c.rowsBefore; ++y) EXPECT_EQ(d.sections[0].result.rows[y], rows[y]);
    }
}

TEST(TilesAndPlanes, ADamagedTileReportsItsStatusAndTheOtherTilesDecode) {
    ASSERT_TRUE(filter());
    const tjtest::Rows rows = sourceRows({"grey8", 1, 1}, 32, 32);
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    tjhostile::fillIfd(ifd, {32, 32, 8, 1, 1, 5, 32}, {});
    auto tiles = tjtest::cutTiles(rows, 32, 8, 16, 16);
    // Coding comes before the damage, so that the coded bytes are what gets changed. The first
    // four bytes of tile 3 survive, which at the initial 9 bits a code are three whole codes.
    for (auto& t : tiles) t = tjhostile::lzwEncode(t);
    // Tile 3 (bottom right): codes naming entries not yet defined.
    for (size_t i = 4; i < tiles[3].size(); ++i) tiles[3][i] = 0xFF;
    ifd.erase(278);
    ifd.setTiles(tiles);
    const auto file = w.finish();
    const auto d = tjhost::decodeBytes(filter(), file, {});
    ASSERT_EQ(d.sections.size(), 1u);
    // The status reports the damage, yet the full 32 rows must arrive, unlike with a missing tile,
    // where the rows stop.
    EXPECT_EQ(d.sections[0].status, 2001);
    const auto& got = d.sections[0].result.rows;
    ASSERT_EQ(got.size(), 32u);
    for (size_t y = 0; y < 32; ++y) {
        const size_t same = y < 16 ? 32 : 16;  // the left tile of the second tile row is sound
        // Rows 16 to 31 are compared over their first 16 bytes; what the damaged tile yields in
        // the other 16 is left open.
        EXPECT_TRUE(std::equal(rows[y].begin(), rows[y].begin() + long(same), got[y].begin())) << "row " << y;
    }
    expectPositionsHold(file);
}

// Every sample depth in tiles as libtiff writes them (with its Deflate and
// predictor where they apply) and in separate planes (which tiffcp makes of
// 8-bit samples only) from the test writer: the rows are those of the strip
// image, the depth rule applied to the assembled rows, and positions return.
TEST(TilesAndPlanes, SampleDepthsInTilesAndPlanesWrittenByTiffcp) {
    ASSERT_TRUE(filter());
    ASSERT_TRUE(tjtest::haveTiffcp());
    for (uint16_t bits : {1, 2, 4, 12, 16, 32}) {
        for (uint16_t spp : {1, 3}) {
            tjtest::KindSpec k;
            k.bits = bits;
            k.spp = spp;
            k.photometric = spp == 3 ? 2 : 1;
            k.bigEndian = bits == 16;
            k.width = 37;
            k.height = 23;
            const auto f = tjtest::makeKind(k);
            // libtiff's predictor takes 8, 16 and 32-bit samples only.
            const std::string zip = bits >= 16 ? "zip:2" : "zip";
            // The first layout cuts 37 x 23 into six tiles, partial at the right and bottom; the
            // second makes two tiles, both taller than the image.
            std::vector<std::vector<std::string>> layouts = {{"-c", zip, "-t", "-w", "16", "-l", "16"},
                                                             {"-c", "lzw", "-t", "-w", "32", "-l", "48", "-B"}};
            if (spp == 3) {
                // Separate planes of every depth from the test writer: the
                // samples as libtiff reads them from the chunky file.
                tjtest::LibtiffImage chunky;
                // The planes are made from the samples at their stored depth. f.delivered would
                // not do as input, because the depth rule has already been applied to it.
                ASSERT_TRUE(tjtest::libtiffDecode(f.file, &chunky));
                for (const auto& [coder, chunking] :
                     {std::pair{Coder::None, Chunking{0, 5, true}}, std::pair{Coder::Lzw, Chunking{16, 16, true}}}) {
                    SCOPED_TRACE(k.name() + (chunking.tileWidth ? " planes in tiles" : " planes in strips"));
                    const auto planar = tjhostile::chunkedImage(
                        "p", chunky.rows, {k.width, k.height, bits, 3, 2}, coder, chunking, false);
                    const auto d = tjhost::decodeBytes(filter(), planar.bytes, {});
                    ASSERT_EQ(d.sections.size(), 1u);
                    ASSERT_FALSE(d.sections[0].failed) << "status " << d.sections[0].status;
                    // The expected rows are those of the chunky file, as the layout must not show
                    // in the result.
                    EXPECT_EQ(d.sections[0].result.rows, f.delivered);
                    expectPositionsHold(planar.bytes);
                }
            }
            for (const auto& args : layouts) {
                std::string what = k.name();
                for (const auto& a : args) what += " " + a;
                SCOPED_TRACE(what);
                std::vector<uint8_t> file;
                ASSERT_TRUE(tjtest::tiffcp(f.file, args, &file));
                const auto d = tjhost::decodeBytes(filter(), file, {});
                ASSERT_EQ(d.sections.size(), 1u);
                ASSERT_FALSE(d.sections[0].failed) << "status " << d.sections[0].status;
                EXPECT_EQ(d.sections[0].result.header.bitsPerPixel, f.deliveredBitsPerPixel);
                EXPECT_EQ(d.sections[0].result.rows, f.delivered);
                expectPositionsHold(file);
            }
        }
    }
}

// YCbCr data units in tiles (each tile whole units, the edge tiles padded):
// the rows equal those of the same units in one strip, for every
// subsampling, uncompressed and LZW, with positions.
TEST(TilesAndPlanes, YCbCrUnitsInTilesAsInStrips) {
    ASSERT_TRUE(filter());
    const uint32_t width = 37, height = 23, tile = 16;
    const uint32_t samplings[][2] = {{1, 1}, {2, 1}, {2, 2}, {4, 2}, {4, 4}};
    for (const auto& hv : samplings) {
        // A unit is h * v luma samples followed by one Cb and one Cr, so 10 bytes at 4 x 2.
        const uint32_t h = hv[0], v = hv[1], unitBytes = h * v + 2;
        // Rounding up gives 3 by 2 tiles for 37 x 23, an area of 48 x 32 pixels. At 4 x 2 that is
        // 12 units across and 16 down.
        const uint32_t across = (width + tile - 1) / tile, down = (height + tile - 1) / tile;
        const uint32_t unitsAcross = across * tile / h, unitsDown = down * tile / v;
        const tjtest::Image noise = tjtest::noise(unitsAcross * unitBytes, unitsDown, 1, 9);
        // Points into noise, whose rows serve as rows of units: 120 bytes wide and 16 high at 4 x
        // 2. Strip and tiles both fetch their units here, so the same position in the image has
        // the same bytes in both files.
        auto unit = [&](uint32_t ux, uint32_t uy) { return noise.row(uy) + size_t(ux) * unitBytes; };
        for (Coder coder : {Coder::None, Coder::Lzw}) {
            SCOPED_TRACE(std::to_string(h) + "x" + std::to_string(v) + (coder == Coder::Lzw ? " lzw" : ""));
            auto code = [&](std::vector<uint8_t> raw) {
                return coder == Coder::Lzw ? tjhostile::lzwEncode(raw) : raw;
            };
            std::vector<uint8_t> strip;
            // The strip takes just the units that touch the image, 10 across and 12 down at 4 x 2,
            // so 1200 bytes. The tiles below carry the padding units as well.
            for (uint32_t uy = 0; uy < (height + v - 1) / v; ++uy)
                for (uint32_t ux = 0; ux < (width + h - 1) / h; ++ux)
                    strip.insert(strip.end(), unit(ux, uy), unit(ux, uy) + unitBytes);
            std::vector<std::vector<uint8_t>> tiles;
            for (uint32_t ty = 0; ty < down; ++ty)
                for (uint32_t tx = 0; tx < across; ++tx) {
                    std::vector<uint8_t> t;
                    // These divisions are exact because 16 is a multiple of every h and v in the
                    // list; another tile size could split a unit. At 4 x 2, tile tx = 1 covers ux
                    // 4 to 7, and a tile holds 4 * 8 units, 320 bytes.
                    for (uint32_t uy = ty * tile / v; uy < (ty + 1) * tile / v; ++uy)
                        for (uint32_t ux = tx * tile / h; ux < (tx + 1) * tile / h; ++ux)
                            t.insert(t.end(), unit(ux, uy), unit(ux, uy) + unitBytes);
                    tiles.push_back(code(t));
                }
            std::vector<uint8_t> files[2];
            for (int tiled = 0; tiled < 2; ++tiled) {
                tjtest::TiffWriter w(tiled == 1);
                auto& ifd = w.addIfd();
                tjhostile::fillIfd(ifd, {width, height, 8, 3, 6, tjhostile::compressionOf(coder), height}, {});
                // Without this tag TIFF assumes 2 x 2, and units of another size would be taken
                // apart in the wrong places.
                ifd.set(530, tjtest::kShort, {h, v});
                if (tiled) {
                    ifd.erase(278);
                    ifd.setTiles(tiles);
                } else {
                    ifd.setStrips({code(strip)});
                }
                files[tiled] = w.finish();
            }
            const auto strips = tjhost::decodeBytes(filter(), files[0], {});
            const auto tiled = tjhost::decodeBytes(filter(), files[1], {});
            ASSERT_EQ(strips.sections.size(), 1u);
            ASSERT_EQ(tiled.sections.size(), 1u);
            ASSERT_FALSE(strips.sections[0].failed) << strips.sections[0].status;
            ASSERT_FALSE(tiled.sections[0].failed) << tiled.sections[0].status;
            // The tiles hold 32 rows, but 23 must arrive: the padding at the bottom may not reach
            // the host.
            ASSERT_EQ(tiled.sections[0].result.rows.size(), height);
            // The strip decoding is the reference here, hence the check above that it did not
            // fail.
            EXPECT_EQ(tiled.sections[0].result.rows, strips.sections[0].result.rows);
            expectPositionsHold(files[1]);
        }
    }
}

}  // namespace
