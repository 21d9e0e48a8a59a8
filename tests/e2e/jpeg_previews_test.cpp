// JPEG previews (host option 273251): the decoder makes the rows at 1/2,
// 1/4 or 1/8 of the size by its reduced inverse DCT, for JFIF files and
// JPEG inside TIFF (strips, old-style fields, interchange streams, the
// tiles within the image of a tiled one). The
// reduced rows are as many and as long as the box filter of the full
// decode gives, and lie within a mean of 2 of it; the blocks at the right
// and bottom edges count only the image's samples, whatever the encoder
// padded with; positions return exactly, in fresh records too.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/hostile_fixtures.h"
#include "e2e/reduced_pixels.h"
#include "fuzz/fuzz_drive.h"
#include "host/decode.h"
#include "host/file_handle.h"
#include "support/jpeg_encoder.h"
#include "support/loaded_filter.h"

namespace {

using tjhostile::Fixture;
using tjtest::Image;
using tjtest::JpegOptions;

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

// The 1535 ends up as the fixture's file type, which the position and damage tests hand to the
// filter. The decoding comparison passes only the bytes, so it does not depend on that value.
Fixture Jfif(const std::string& name, const Image& img, JpegOptions o) {
    return {name, tjtest::encodeJpeg(img, o), 1535, {}};
}

// Starting options for every fixture here. An empty sampling is what the grey images pass. The
// restart interval counts MCUs, not rows: with 4:2:0 at width 130 a row has 9 MCUs of 16 pixels,
// so an interval of 3 gives three intervals per MCU row. An interval of 0 means no restart
// markers.
JpegOptions Sampled(const tjtest::Sampling& sampling, uint16_t restarts = 0) {
    JpegOptions o;
    o.quality = 85;
    o.sampling = sampling;
    o.restartInterval = restarts;
    return o;
}

// Inks of a photograph-like picture: C, M, Y from its red, green, blue,
// K a soft ramp.
Image Inks(uint32_t width, uint32_t height) {
    const Image rgb = tjtest::photoRgb(width, height, 9);
    Image ink(width, height, 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < 3; ++c) ink.at(x, y, c) = static_cast<uint8_t>(255 - rgb.at(x, y, c));
            // The product comes before the division, since dividing first would give 0 for every
            // pixel. At 45x38 the last pixel has x + y = 81, and 81 * 60 / 83 is 58, so K runs
            // from 0 to 58 and never reaches 60.
            ink.at(x, y, 3) = static_cast<uint8_t>((x + y) * 60 / (width + height));
        }
    return ink;
}

// A Compression 6 image of one strip, tables in the fields.
Fixture OldStyle(const std::string& name, const Image& img, uint16_t restarts) {
    JpegOptions o = Sampled(tjtest::kSampling444, restarts);
    // The first component uses table 0 and the other two share table 1, for quantisation, DC and
    // AC alike.
    o.quantTableNo = {0, 1, 1};
    o.dcTableNo = {0, 1, 1};
    o.acTableNo = {0, 1, 1};
    tjtest::EncodedJpeg enc;
    std::string err;
    // A failed encode gives a fixture with no bytes, which the comparison test stops at by name.
    if (!tjtest::encodeJpeg(img, o, &enc, &err)) return {name, {}, 1501, {}};
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    // Only the entropy-coded data goes into the strip. It has no headers of its own, so sampling,
    // restart interval and tables must all come from the fields set below and must agree with the
    // options used for encoding.
    tjhostile::fillIfd(ifd, {img.width, img.height, 8, 3, 6, 6, img.height}, {enc.entropyData});
    // Must match the 4:4:4 encoding above; TIFF's default when the field is absent is 2, 2, which
    // would group the blocks wrongly.
    ifd.set(530, tjtest::kShort, {1, 1});
    ifd.set(515, tjtest::kShort, {restarts});
    tjhostile::setJpegTableFields(w, ifd, enc, 3);
    return {name, w.finish(), 1501, {}};
}

// A whole stream at JPEGInterchangeFormat.
Fixture Interchange(const std::string& name, const Image& img, const JpegOptions& o) {
    const auto jpeg = tjtest::encodeJpeg(img, o);
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    tjhostile::fillIfd(ifd, {img.width, img.height, 8, 3, 6, 6, img.height}, {});
    // With the strip offsets and byte counts gone, 513 and 514 are the only way to the image data,
    // so the decoder cannot take the strip route instead.
    ifd.erase(273);
    ifd.erase(279);
    const tjtest::Blob blob = w.addBlob(jpeg);
    ifd.setOffsets(513, tjtest::kLong, {blob});
    ifd.set(514, tjtest::kLong, {static_cast<uint32_t>(jpeg.size())});
    return {name, w.finish(), 1501, {}};
}

// Compression 7 tiles of tile x tile pixels: JPEGTables, then an
// abbreviated stream per tile (the edge tiles padded by repeating the
// image's last column and row).
Fixture Tiled(const std::string& name, const Image& img, uint32_t tile, const tjtest::Sampling& sampling) {
    // The tables stream and the tiles both start from the same quality and sampling. That
    // agreement matters because the tiles carry no tables: a change to one set of options must be
    // made to the other.
    JpegOptions tables = Sampled(sampling);
    tables.layout = tjtest::StreamLayout::TablesOnly;
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    std::vector<std::vector<uint8_t>> tiles;
    // Tiles are collected left to right, then top to bottom, the order TIFF numbers them in. A
    // 100x70 image with 32-pixel tiles gives 4 across and 3 down, 12 in all; the last of each row
    // starts at x = 96 and has only 4 columns of the image, the other 28 repeating column 99.
    for (uint32_t y0 = 0; y0 < img.height; y0 += tile)
        for (uint32_t x0 = 0; x0 < img.width; x0 += tile) {
            Image part(tile, tile, 3);
            for (uint32_t y = 0; y < tile; ++y)
                for (uint32_t x = 0; x < tile; ++x)
                    for (uint32_t c = 0; c < 3; ++c)
                        part.at(x, y, c) = img.at(std::min(x0 + x, img.width - 1), std::min(y0 + y, img.height - 1), c);
            JpegOptions o = Sampled(sampling);
            o.layout = tjtest::StreamLayout::NoTables;
            tiles.push_back(tjtest::encodeJpeg(part, o));
        }
    tjhostile::fillIfd(ifd, {img.width, img.height, 8, 3, 6, 7, tile}, {});
    // Rows per strip was filled in by the shared helper and has no place in a tiled image.
    ifd.erase(278);
    tjtest::TileOptions size;
    size.tileWidth = size.tileLength = tile;
    ifd.setTiles(tiles, size);
    ifd.setBytes(347, tjtest::kUndefined, tjtest::encodeJpeg(img, tables));
    return {name, w.finish(), 1501, {}};
}

// Most sizes end inside an MCU, so that the edge blocks are only partly covered at the reductions:
// 101x77 in 4:2:0 leaves 5 columns and 13 rows in the last MCUs. The names appear in failure
// traces and in the printed table, so each should stay distinct.
std::vector<Fixture> PreviewFixtures() {
    std::vector<Fixture> out;
    out.push_back(Jfif("444 64x48", tjtest::photoRgb(64, 48, 3), Sampled(tjtest::kSampling444)));
    out.push_back(Jfif("420 101x77", tjtest::photoRgb(101, 77, 4), Sampled(tjtest::kSampling420)));
    out.push_back(Jfif("422 90x35", tjtest::photoRgb(90, 35, 5), Sampled(tjtest::kSampling422)));
    out.push_back(Jfif("440 50x61", tjtest::photoRgb(50, 61, 6), Sampled(tjtest::kSampling440)));
    out.push_back(Jfif("411 75x20", tjtest::photoRgb(75, 20, 7), Sampled(tjtest::kSampling411)));
    out.push_back(Jfif("grey 99x51", tjtest::greyImage(99, 51, 8), Sampled({})));
    // One restart marker after each MCU, here a single 8x8 block, so the DC prediction starts
    // again at every block.
    out.push_back(Jfif("grey restarts 70x45", tjtest::greyImage(70, 45, 9), Sampled({}, 1)));
    out.push_back(Jfif("420 restarts 130x90", tjtest::photoRgb(130, 90, 10), Sampled(tjtest::kSampling420, 3)));
    {
        JpegOptions o = Sampled(tjtest::kSampling420);
        o.progressive = tjtest::progressiveScript(tjtest::ScanScript::DcRefinements, 3);
        out.push_back(Jfif("progressive 420 97x66", tjtest::photoRgb(97, 66, 11), o));
        JpegOptions r = Sampled(tjtest::kSampling444, 2);
        r.progressive = tjtest::progressiveScript(tjtest::ScanScript::Successive, 3);
        out.push_back(Jfif("progressive 444 restarts 41x30", tjtest::photoRgb(41, 30, 12), r));
        JpegOptions g = Sampled({});
        g.progressive = tjtest::progressiveScript(tjtest::ScanScript::DcRefinements, 1);
        out.push_back(Jfif("progressive grey 57x41", tjtest::greyImage(57, 41, 13), g));
    }
    {
        // Four components at full resolution. The Adobe marker replaces the JFIF one, and its
        // transform value tells the decoder whether the inks were coded directly (0) or as YCCK
        // (2).
        JpegOptions o = Sampled({{1, 1}, {1, 1}, {1, 1}, {1, 1}});
        o.jfif = false;
        o.adobe = true;
        o.adobeTransform = 0;
        o.colorTransform = tjtest::ColorTransform::CmykInverted;
        out.push_back(Jfif("cmyk 45x38", Inks(45, 38), o));
        // The same options are reused, so the Adobe marker stays on and the JFIF one off. K is
        // sampled like Y at 2x2, while the two chroma components are halved both ways.
        o.adobeTransform = 2;
        o.colorTransform = tjtest::ColorTransform::CmykToYcck;
        o.sampling = {{2, 2}, {1, 1}, {1, 1}, {2, 2}};
        out.push_back(Jfif("ycck 420 45x38", Inks(45, 38), o));
    }
    out.push_back({"tiff c7 strips 420 72x80", tjhostile::jpegStripsTiff(tjtest::photoRgb(72, 80, 14),
                                                                          Sampled(tjtest::kSampling420), false),
                   1501, {}});
    out.push_back({"tiff c7 tables 420 61x48", tjhostile::jpegStripsTiff(tjtest::photoRgb(61, 48, 15),
                                                                          Sampled(tjtest::kSampling420, 2), true),
                   1501, {}});
    {
        JpegOptions o = Sampled(tjtest::kSampling420);
        o.progressive = tjtest::progressiveScript(tjtest::ScanScript::DcRefinements, 3);
        out.push_back({"tiff c7 progressive strips 40x40",
                       tjhostile::jpegStripsTiff(tjtest::photoRgb(40, 40, 16), o, false), 1501, {}});
    }
    out.push_back(Tiled("tiff c7 tiles 420 100x70", tjtest::photoRgb(100, 70, 19), 32, tjtest::kSampling420));
    out.push_back(Tiled("tiff c7 tiles 444 64x48", tjtest::photoRgb(64, 48, 20), 16, tjtest::kSampling444));
    out.push_back(OldStyle("tiff c6 fields 44x37", tjtest::photoRgb(44, 37, 17), 2));
    out.push_back(Interchange("tiff interchange 420 45x33", tjtest::photoRgb(45, 33, 18),
                              Sampled(tjtest::kSampling420)));
    return out;
}

// Decodes each fixture at full size, averages that result down, and holds the decoder's own
// reduced rows against it. The reference comes from the same decoder, so this checks that the two
// paths agree, not that the full decode is right.
TEST(JpegPreviews, ReducedRowsAreWithinAMeanOfTwoOfTheBoxFilteredFullDecode) {
    ASSERT_TRUE(filter());
    for (const auto& f : PreviewFixtures()) {
        ASSERT_FALSE(f.bytes.empty()) << f.name;
        const auto full = tjhost::decodeBytes(filter(), f.bytes, {});
        ASSERT_EQ(full.openStatus, 0) << f.name;
        ASSERT_EQ(full.sections.size(), 1u) << f.name;
        const auto& whole = full.sections[0].result;
        ASSERT_EQ(full.sections[0].status, 0) << f.name;
        for (uint32_t factor : {2u, 4u, 8u}) {
            SCOPED_TRACE(f.name + " at 1/" + std::to_string(factor));
            uint32_t channels = 0;
            const auto want = tjtest::BoxFiltered(whole, factor, &channels);
            // The decode call below is the same as the full one; the reduction is in force through
            // this object while it lives. The full decode must therefore come before it, and the
            // object must end with the loop body before the next fixture is decoded.
            ASSERT_FALSE(want.empty());
            tjtest::Reduction asked(factor);
            const auto small = tjhost::decodeBytes(filter(), f.bytes, {});
            ASSERT_EQ(small.sections.size(), 1u);
            EXPECT_EQ(small.sections[0].status, 0);
            const auto& part = small.sections[0].result;
            // Sizes round up, so a partial group at the edge still gives a pixel: 101x77 becomes
            // 26x20 at 1/4 and 13x10 at 1/8.
            EXPECT_EQ(part.header.width, (whole.header.width + factor - 1) / factor);
            EXPECT_EQ(part.header.height, (whole.header.height + factor - 1) / factor);
            EXPECT_EQ(part.header.bitsPerPixel, 8 * channels);
            ASSERT_EQ(part.rows.size(), want.size());
            // A row may be longer than the filtered one but not shorter; this is checked before
            // the two are compared.
            for (const auto& row : part.rows) ASSERT_GE(row.size(), want[0].size());
            const tjtest::Difference d = tjtest::Compare(part.rows, want);
            EXPECT_LE(d.mean, 2.0);
            std::printf("%-34s 1/%u  mean %.3f  max %d\n", f.name.c_str(), factor, d.mean, d.max);
            EXPECT_EQ(part.breaks.back(), whole.breaks.back());
        }
    }
}

// A 4:4:4 or 4:2:0 image whose frame says it is 3 pixels narrower and
// shorter than the picture coded: the columns and rows past the frame's
// size are black padding, the picture white. Every reduced pixel is the
// box filter's, also at the edges.
std::vector<uint8_t> PaddedWithBlack(const tjtest::Sampling& sampling, uint32_t width, uint32_t height) {
    // The frame's size is rewritten after encoding, so it must still need as many MCUs as the
    // coded picture. Width 61 is coded as 64, and both take 8 blocks, or 4 MCUs in 4:2:0. A width
    // of 62 would be coded as 65, 9 blocks against 8, and the scan would no longer fit its frame.
    Image img(width + 3, height + 3, 3);
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                img.at(x, y, c) = x < width && y < height ? static_cast<uint8_t>(200 + (x + 2 * y + 9 * c) % 50) : 0;
    JpegOptions o = Sampled(sampling);
    o.quality = 95;
    auto bytes = tjtest::encodeJpeg(img, o);
    // Finds the baseline frame header. After the two marker bytes come two of length and one of
    // precision, so height is at offsets 5 and 6 and width at 7 and 8, high byte first.
    // Progressive frames have another marker and would be left unchanged.
    for (size_t i = 0; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = static_cast<uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<uint8_t>(height);
            bytes[i + 7] = static_cast<uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    return bytes;
}

// The picture's samples lie between 200 and 249 and the padding is 0, so padding that leaks into
// an edge pixel shows clearly. At width 61 and 1/8 the last column covers x = 56 to 60 plus three
// black columns; averaging all eight gives at most 249 * 5 / 8, about 155, well under the limit of
// 190. The margin from 200 down to 190 is for coding loss.
TEST(JpegPreviews, EdgeGroupsTakeOnlyTheImagesSamples) {
    ASSERT_TRUE(filter());
    // Widths and heights that are multiples of 8 but not of the factors'
    // blocks, and ones that end inside a block.
    for (const auto& sampling : {tjtest::kSampling444, tjtest::kSampling420})
        for (const uint32_t size : {61u, 45u, 35u}) {
            const auto bytes = PaddedWithBlack(sampling, size, size - 8);
            const auto full = tjhost::decodeBytes(filter(), bytes, {});
            ASSERT_EQ(full.sections.size(), 1u);
            for (uint32_t factor : {2u, 4u, 8u}) {
                SCOPED_TRACE(std::to_string(sampling[0].h) + "x" + std::to_string(sampling[0].v) + " size " +
                             std::to_string(size) + " at 1/" + std::to_string(factor));
                uint32_t channels = 0;
                const auto want = tjtest::BoxFiltered(full.sections[0].result, factor, &channels);
                tjtest::Reduction asked(factor);
                const auto small = tjhost::decodeBytes(filter(), bytes, {});
                ASSERT_EQ(small.sections.size(), 1u);
                const auto& rows = small.sections[0].result.rows;
                ASSERT_EQ(rows.size(), want.size());
                // The last column and row: nothing of the black padding.
                for (size_t y = 0; y < want.size(); ++y)
                    for (uint32_t c = 0; c < 3; ++c) {
                        // The index of the last pixel is taken from the filtered row, since a
                        // decoded row may be longer than its pixels.
                        const size_t i = want[y].size() - 3 + c;
                        EXPECT_GE(rows[y][i], 190) << "row " << y;
                        EXPECT_NEAR(rows[y][i], want[y][i], 6) << "row " << y;
                    }
                for (size_t i = 0; i < want.back().size(); ++i) EXPECT_GE(rows.back()[i], 190) << "column " << i / 3;
                EXPECT_LE(tjtest::Compare(rows, want).mean, 2.0);
            }
        }
}

// Takes positions while a reduction is in force and returns to them. The check that some fresh
// returns took place is needed because a run that made none would also report no mismatches.
TEST(JpegPreviews, PositionsOnReducedSectionsReturnExactly) {
    ASSERT_TRUE(filter());
    for (const auto& f : PreviewFixtures()) {
        for (uint32_t factor : {2u, 4u, 8u}) {
            SCOPED_TRACE(f.name + " at 1/" + std::to_string(factor));
            tjtest::Reduction asked(factor);
            auto handle = tjhost::memoryFile(f.bytes);
            const auto report = tjhost::verifyPositions(filter(), handle->handle(), f.fileType, 2, factor);
            ASSERT_EQ(report.sections.size(), 1u);
            EXPECT_GT(report.sections[0].freshReturns, 0u);
            EXPECT_EQ(report.sections[0].mismatches, 0u) << report.sections[0].firstMismatch;
        }
    }
}

// Drives damaged and shortened files through the decoder at two reductions. The decoded rows are
// not compared with anything: the test asks that each run comes to an end and that the open status
// is one of the known ones, whether or not the open succeeded.
TEST(JpegPreviews, DamagedAndCutStreamsEndSoundlyAtAReduction) {
    ASSERT_TRUE(filter());
    std::vector<Fixture> all = tjhostile::jpegFixtures();
    // Searching backwards from position 0 can match only at the start of the name, so this keeps
    // the names that begin with the prefix.
    for (auto& f : tjhostile::tiffFixtures())
        if (f.name.rfind("tiff-jpeg-", 0) == 0) all.push_back(std::move(f));
    for (auto& f : PreviewFixtures()) all.push_back(std::move(f));
    size_t index = 0;
    for (const auto& f : all) {
        // Counted once per fixture, outside the factor loop, so both factors ask for the same set
        // of corruptions.
        ++index;
        for (uint32_t factor : {2u, 8u}) {
            SCOPED_TRACE(f.name + " at 1/" + std::to_string(factor));
            tjtest::Reduction asked(factor);
            auto drive = [&](const std::vector<uint8_t>& bytes, uint32_t seed) {
                // The seed is the number of the change or cut, so a failing case runs the same way
                // again. The row budget bounds the work when damage turns the image's height into
                // a very large one.
                tjfuzz::Plan plan;
                plan.seed = seed;
                plan.budget.rows = 4096;
                const tjfuzz::Outcome out =
                    tjfuzz::driveBytes(filter(), bytes.data(), bytes.size(), f.fileType, plan);
                EXPECT_TRUE(tjhostile::knownOpenStatus(out.openStatus)) << "open status " << out.openStatus;
            };
            // A quarter of the sweep's single-byte changes, and cuts at 64
            // lengths.
            tjhostile::forEachCorruption(f, index, [&](int i, size_t, uint8_t, const std::vector<uint8_t>& bytes) {
                // The factors take different quarters: 1/2 drives changes 2, 6, 10 and so on, 1/8
                // drives 0, 4, 8 and so on. Odd-numbered changes are not driven here.
                if (i % 4 == int(factor) % 4) drive(bytes, uint32_t(i));
            });
            for (size_t k = 1; k <= 64; ++k) {
                // Dividing by 65 keeps the longest cut short of the whole file. A 650-byte file is
                // cut at 10, 20 and on to 640; a file under 65 bytes also gives an empty input at
                // the first step.
                const size_t cut = f.bytes.size() * k / 65;
                drive(std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + static_cast<long>(cut)), uint32_t(k));
            }
        }
    }
}

}  // namespace
