// JPEG inside TIFF, by each of the three routes: a complete stream at
// JPEGInterchangeFormat, Compression 7 with JPEGTables and one stream per
// strip, and Compression 6 with its tables in TIFF fields. The rows must be
// those of the same JPEG data decoded from a JFIF file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/loaded_filter.h"
#include "host/decode.h"
#include "host/file_handle.h"
#include "support/images.h"
#include "support/jpeg_encoder.h"
#include "support/jpeg_tiff_fields.h"
#include "support/sample_kinds.h"
#include "support/tiff_writer.h"
#include "support/tiffcp.h"
#include "support/tiling.h"

namespace {

using tjtest::kLong;
using tjtest::kShort;

// Builds TIFF files in memory around JPEG data from the test encoder, decodes them through the
// loaded filter and compares the rows. The expected rows mostly come from the same filter:
// jfifRows decodes a complete JPEG stream as file type 1535, so an error shared by both paths
// would not show here; only the tiffcp test measures against the source pixels. The builders
// return finished file bytes, and those for the table-based routes also fill the expected rows
// while they encode, which keeps both sides on the same options. Several tests then hand the same
// bytes to verifyPositions, which must report no mismatch when decoding resumes at a position.
std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

using Rows = std::vector<std::vector<uint8_t>>;

// The reference decoder for the comparisons. It returns a value, so it can only use EXPECT, as
// ASSERT needs a void function. A file without sections therefore records a failure and gives
// empty rows instead of indexing past the end.
Rows jfifRows(const std::vector<uint8_t>& jpeg) {
    tjhost::DecodeOptions o;
    o.fileType = 1535;
    auto d = tjhost::decodeBytes(filter(), jpeg, o);
    EXPECT_EQ(d.openStatus, 0);
    EXPECT_EQ(d.sections.size(), 1u);
    return d.sections.empty() ? Rows{} : d.sections[0].result.rows;
}

// Sets the fields that do not depend on how the data is stored: size, bits per sample,
// compression, photometric and samples per pixel. Each caller still has to add strips, tiles or a
// stream, and RowsPerStrip (278) where the image is split.
void commonTags(tjtest::Ifd& ifd, const tjtest::Image& img, uint32_t compression, uint32_t photometric) {
    ifd.set(256, kShort, {img.width});
    ifd.set(257, kShort, {img.height});
    // BitsPerSample holds one value for each component, so a colour image gets {8, 8, 8} and a
    // grey one {8}.
    ifd.set(258, kShort, std::vector<uint32_t>(img.components, 8));
    ifd.set(259, kShort, {compression});
    ifd.set(262, kShort, {photometric});
    ifd.set(277, kShort, {img.components});
}

// Copies rows y0 to y0 + rows - 1 into an image of its own, so that a strip can be encoded as a
// separate JPEG. There is no bounds check: callers clamp the count for the last strip, for example
// 2 rows at y0 = 48 of a 50-row image.
tjtest::Image sub(const tjtest::Image& img, uint32_t y0, uint32_t rows) {
    tjtest::Image s(img.width, rows, img.components);
    for (uint32_t y = 0; y < rows; ++y)
        std::copy(img.row(y0 + y), img.row(y0 + y) + img.rowBytes(), s.samples.begin() + long(y * img.rowBytes()));
    return s;
}

struct Kind {
    std::string name;
    bool grey;
    tjtest::Sampling sampling;
    uint16_t restart;
    bool whiteIsZero = false;  // grey stored with 0 white (Photometric 0)
};

uint32_t photometricOf(const Kind& k) { return k.whiteIsZero ? 0 : k.grey ? 1 : 6; }

// The order matters: two tests take kinds()[2] and expect the 4:2:0 colour variant there, so new
// variants belong at the end.
std::vector<Kind> kinds() {
    return {{"grey", true, {}, 0},
            {"ycc444", false, tjtest::kSampling444, 0},
            {"ycc420", false, tjtest::kSampling420, 0},
            {"ycc422_restarts", false, tjtest::kSampling422, 2}};
}

// The picture has to agree with k, because the builders take the photometric value from k.grey but
// the component count from the image.
tjtest::Image imageFor(const Kind& k, uint32_t w, uint32_t h) {
    return k.grey ? tjtest::greyImage(w, h, 5) : tjtest::photoRgb(w, h, 9);
}

// The TIFF streams and their JFIF references both start from these options. Changing quality or
// sampling on one side only would make the rows differ for a reason unrelated to the TIFF path.
tjtest::JpegOptions optionsFor(const Kind& k) {
    tjtest::JpegOptions o;
    o.quality = 80;
    if (!k.grey) o.sampling = k.sampling;
    o.restartInterval = k.restart;
    return o;
}

// Route 1: the whole JFIF stream inside the TIFF file (a Compression 6
// image), with tiles of other data when `tiled`.
std::vector<uint8_t> interchange(const Kind& k, const tjtest::Image& img, const std::vector<uint8_t>& jpeg,
                                 bool tiled) {
    tjtest::TiffWriter w(k.grey);
    auto& ifd = w.addIfd();
    commonTags(ifd, img, 6, photometricOf(k));
    auto blob = w.addBlob(jpeg);
    ifd.setOffsets(513, kLong, {blob});
    ifd.set(514, kLong, {uint32_t(jpeg.size())});
    if (tiled) {
        tjtest::TileOptions t;
        t.tileWidth = t.tileLength = 32;
        ifd.setTiles(std::vector<std::vector<uint8_t>>(4, std::vector<uint8_t>(64, 0x55)), t);
    }
    return w.finish();
}

// A tiled image that also has the whole stream is read from the stream.
TEST(JpegInTiff, InterchangeStream) {
    for (const auto& k : kinds()) {
        for (bool tiled : {false, true}) {
            SCOPED_TRACE(k.name + (tiled ? " tiled" : ""));
            tjtest::Image img = imageFor(k, 45, 37);
            auto jpeg = tjtest::encodeJpeg(img, optionsFor(k));
            ASSERT_FALSE(jpeg.empty());
            auto bytes = interchange(k, img, jpeg, tiled);
            auto d = tjhost::decodeBytes(filter(), bytes, {});
            ASSERT_EQ(d.openStatus, 0);
            ASSERT_EQ(d.sections.size(), 1u);
            EXPECT_FALSE(d.sections[0].failed);
            EXPECT_EQ(d.sections[0].result.rows, jfifRows(jpeg));
        }
    }
}

// An old-style image whose JPEGInterchangeFormat has no length (and no
// tables in fields): the stream is read to its end of image, also with
// bytes after it and as the file's last bytes; cut short, every row is
// still delivered (as the JPEG decoder gives a cut stream's rows).
// Positions return exactly in the whole streams. (In a cut 4:2:0 stream
// they do not, with a length or without: the JPEG path's own matter.)
TEST(JpegInTiff, InterchangeStreamWithoutLength) {
    for (const auto& k : kinds()) {
        SCOPED_TRACE(k.name);
        tjtest::Image img = imageFor(k, 45, 37);
        auto jpeg = tjtest::encodeJpeg(img, optionsFor(k));
        ASSERT_FALSE(jpeg.empty());
        for (int layout = 0; layout < 3; ++layout) {
            SCOPED_TRACE(layout);
            tjtest::TiffWriter w(false);
            auto& ifd = w.addIfd();
            commonTags(ifd, img, 6, photometricOf(k));
            // 0: the stream last in the file; 1: more bytes after it; 2: cut short.
            std::vector<uint8_t> stream = jpeg;
            if (layout == 2) stream.resize(jpeg.size() * 2 / 3);
            ifd.setOffsets(513, kLong, {w.addBlob(stream)});
            if (layout == 1) w.addBlob(std::vector<uint8_t>(300, 0x5A));
            const auto bytes = w.finish();
            auto d = tjhost::decodeBytes(filter(), bytes, {});
            ASSERT_EQ(d.openStatus, 0);
            ASSERT_EQ(d.sections.size(), 1u);
            const auto want = jfifRows(jpeg);
            ASSERT_EQ(d.sections[0].result.rows.size(), want.size());
            if (layout < 2) {
                EXPECT_FALSE(d.sections[0].failed) << d.sections[0].status;
                EXPECT_EQ(d.sections[0].result.rows, want);
                // libtiff reads the stream too (its inverse DCT and
                // upsampling differ a little).
                Rows libtiff;
                ASSERT_TRUE(tjtest::libtiffRgbRows(bytes, &libtiff));
                ASSERT_EQ(libtiff.size(), want.size());
                const uint32_t channels = k.grey ? 1 : 3;
                double sum = 0;
                for (size_t y = 0; y < want.size(); ++y)
                    for (uint32_t x = 0; x < img.width; ++x)
                        for (uint32_t c = 0; c < 3; ++c)
                            sum += std::abs(int(libtiff[y][3 * x + c]) - int(want[y][x * channels + (channels == 1 ? 0 : c)]));
                EXPECT_LT(sum / (3.0 * img.width * want.size()), 1.5) << "mean difference from libtiff's rendering";
            }
            if (layout == 2) continue;
            auto file = tjhost::memoryView(bytes.data(), bytes.size());
            auto report = tjhost::verifyPositions(filter(), file->handle(), 1501, 5);
            for (const auto& s : report.sections) EXPECT_EQ(s.mismatches, 0u) << s.firstMismatch;
        }
    }
}

// Route 2: JPEGTables (field type 7) and one abbreviated stream per strip.
std::vector<uint8_t> compression7(const Kind& k, const tjtest::Image& img, uint32_t rowsPerStrip,
                                  Rows* expected) {
    tjtest::JpegOptions tables = optionsFor(k);
    tables.layout = tjtest::StreamLayout::TablesOnly;
    auto tableStream = tjtest::encodeJpeg(img, tables);
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    commonTags(ifd, img, 7, photometricOf(k));
    ifd.set(278, kShort, {rowsPerStrip});
    ifd.setBytes(347, tjtest::kUndefined, tableStream);
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t y = 0; y < img.height; y += rowsPerStrip) {
        uint32_t n = std::min(rowsPerStrip, img.height - y);
        tjtest::Image part = sub(img, y, n);
        tjtest::JpegOptions o = optionsFor(k);
        o.layout = tjtest::StreamLayout::NoTables;
        strips.push_back(tjtest::encodeJpeg(part, o));
        Rows r = jfifRows(tjtest::encodeJpeg(part, optionsFor(k)));
        expected->insert(expected->end(), r.begin(), r.end());
    }
    ifd.setStrips(strips);
    return w.finish();
}

TEST(JpegInTiff, TablesAndStreamPerStrip) {
    for (const auto& k : kinds()) {
        // With 50 rows, 64 rows per strip give a single strip shorter than the field says, and 16
        // give four strips.
        for (uint32_t rps : {64u, 16u}) {
            SCOPED_TRACE(k.name + " rows per strip " + std::to_string(rps));
            tjtest::Image img = imageFor(k, 41, 50);
            Rows expected;
            auto bytes = compression7(k, img, rps, &expected);
            auto d = tjhost::decodeBytes(filter(), bytes, {});
            ASSERT_EQ(d.openStatus, 0);
            ASSERT_EQ(d.sections.size(), 1u);
            EXPECT_FALSE(d.sections[0].failed) << d.sections[0].status;
            // The row count is asserted first, so a missing strip is reported as a number and not
            // as a dump of all rows.
            ASSERT_EQ(d.sections[0].result.rows.size(), expected.size());
            EXPECT_EQ(d.sections[0].result.rows, expected);
            EXPECT_GT(tjtest::psnr(img, img), 0);
        }
    }
}

// Compression 7 tiles: JPEGTables and one abbreviated stream per tile, the
// tiles at the right and bottom edges padded beyond the image (with the
// edge pixels). Each tile's rows are those of the tile as a JFIF stream,
// cut to the image.
std::vector<uint8_t> compression7Tiles(const Kind& k, const tjtest::Image& img, uint32_t tileWidth,
                                       uint32_t tileLength, Rows* expected) {
    tjtest::JpegOptions tables = optionsFor(k);
    tables.layout = tjtest::StreamLayout::TablesOnly;
    tjtest::TiffWriter w(true);
    auto& ifd = w.addIfd();
    commonTags(ifd, img, 7, photometricOf(k));
    ifd.setBytes(347, tjtest::kUndefined, tjtest::encodeJpeg(img, tables));
    expected->assign(img.height, {});
    std::vector<std::vector<uint8_t>> tiles;
    for (uint32_t y0 = 0; y0 < img.height; y0 += tileLength)
        for (uint32_t x0 = 0; x0 < img.width; x0 += tileWidth) {
            const tjtest::Image tile = tjtest::tileOf(img, x0, y0, tileWidth, tileLength);
            tjtest::JpegOptions o = optionsFor(k);
            o.layout = tjtest::StreamLayout::NoTables;
            tiles.push_back(tjtest::encodeJpeg(tile, o));
            const Rows r = jfifRows(tjtest::encodeJpeg(tile, optionsFor(k)));
            const size_t keep = size_t(std::min(tileWidth, img.width - x0)) * img.components;
            for (uint32_t y = 0; y < tileLength && y0 + y < img.height && y < r.size(); ++y)
                (*expected)[y0 + y].insert((*expected)[y0 + y].end(), r[y].begin(), r[y].begin() + long(keep));
        }
    tjtest::TileOptions t;
    t.tileWidth = tileWidth;
    t.tileLength = tileLength;
    ifd.setTiles(tiles, t);
    return w.finish();
}

TEST(JpegInTiff, TablesAndStreamPerTile) {
    for (const auto& k : kinds()) {
        // Only the width varies, as the length stays 16. A 41 x 50 image then has 3 x 4 = 12 tiles
        // or 2 x 4 = 8, the second with tiles that are not square.
        for (uint32_t tile : {16u, 32u}) {
            SCOPED_TRACE(k.name + " tiles " + std::to_string(tile));
            tjtest::Image img = imageFor(k, 41, 50);
            Rows expected;
            auto bytes = compression7Tiles(k, img, tile, 16, &expected);
            // The rows must not depend on how many are asked for in one read, so both settings are
            // held to the same expected rows.
            for (uint32_t rowsPerRead : {0u, 1u}) {
                tjhost::DecodeOptions o;
                o.rowsPerRead = rowsPerRead;
                auto d = tjhost::decodeBytes(filter(), bytes, o);
                ASSERT_EQ(d.openStatus, 0);
                ASSERT_EQ(d.sections.size(), 1u);
                EXPECT_FALSE(d.sections[0].failed) << d.sections[0].status;
                // Subsampled colour must still come out as full 24-bit pixels.
                EXPECT_EQ(d.sections[0].result.header.bitsPerPixel, k.grey ? 8u : 24u);
                ASSERT_EQ(d.sections[0].result.rows.size(), expected.size());
                EXPECT_EQ(d.sections[0].result.rows, expected);
            }
            auto file = tjhost::memoryView(bytes.data(), bytes.size());
            auto report = tjhost::verifyPositions(filter(), file->handle(), 1501, 3);
            ASSERT_EQ(report.sections.size(), 1u);
            EXPECT_EQ(report.sections[0].mismatches, 0u) << report.sections[0].firstMismatch;
        }
    }
}

// JPEG tiles as libtiff writes them (YCbCr 4:2:0 by default, and RGB),
// partial tiles at the right and bottom edges.
TEST(JpegInTiff, TilesWrittenByTiffcp) {
    // A missing tiffcp fails the test instead of skipping it, so the tool is a requirement of the
    // test environment.
    ASSERT_TRUE(tjtest::haveTiffcp());
    const tjtest::Image img = tjtest::photoRgb(45, 37, 3);
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    // Compression 1 with photometric 2 is plain RGB in a single strip, which gives tiffcp an
    // undamaged source to compress.
    commonTags(ifd, img, 1, 2);
    ifd.set(278, kShort, {img.height});
    ifd.setStrips({img.samples});
    const auto source = w.finish();
    // With "jpeg" libtiff converts to YCbCr, and with "jpeg:r" it keeps RGB. The 45 x 37 image
    // becomes 3 x 3 tiles of 16 x 16 in the first case and 2 x 3 tiles of 32 x 16 in the second.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-c", "jpeg", "-t", "-w", "16", "-l", "16"},
          std::vector<std::string>{"-c", "jpeg:r", "-t", "-w", "32", "-l", "16"}}) {
        SCOPED_TRACE(args[1]);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(tjtest::tiffcp(source, args, &bytes));
        auto d = tjhost::decodeBytes(filter(), bytes, {});
        ASSERT_EQ(d.sections.size(), 1u);
        EXPECT_FALSE(d.sections[0].failed) << d.sections[0].status;
        const auto& rows = d.sections[0].result.rows;
        ASSERT_EQ(rows.size(), img.height);
        tjtest::Image got(img.width, img.height, 3);
        for (uint32_t y = 0; y < img.height; ++y) {
            // The copy below places each row at a fixed offset in one buffer. A row of the wrong
            // length would shift or overwrite its neighbours, or run past the end on the last
            // line, so the length is asserted first.
            ASSERT_EQ(rows[y].size(), img.rowBytes());
            std::copy(rows[y].begin(), rows[y].end(), got.samples.begin() + long(y * img.rowBytes()));
        }
        // The data was encoded by libtiff, so there is no JFIF twin to match exactly and the lossy
        // result is held against the source. For 8-bit samples 28 dB is a root mean square error
        // of about 10 levels, a bound that swapped channels or misplaced tiles should break.
        EXPECT_GT(tjtest::psnr(got, img), 28.0);
        auto file = tjhost::memoryView(bytes.data(), bytes.size());
        auto report = tjhost::verifyPositions(filter(), file->handle(), 1501, 5);
        ASSERT_EQ(report.sections.size(), 1u);
        EXPECT_EQ(report.sections[0].mismatches, 0u) << report.sections[0].firstMismatch;
    }
}

// Compression 7 in separate planes (tiffcp's RGB JPEG, strips of 16 and 32
// rows and tiles, and RGB with an extra sample): each plane's strip a one-
// component stream, decoded plane by plane into a band of one strip row of
// each plane. The rows are libtiff's RGBA rendering within 2 (the two
// inverse DCTs differ) and positions return exactly.
TEST(JpegInTiff, SeparatePlanesWrittenByTiffcp) {
    ASSERT_TRUE(tjtest::haveTiffcp());
    for (uint32_t spp : {3u, 4u}) {
        const tjtest::Image img = tjtest::photoRgb(45, 37, 3);
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        commonTags(ifd, img, 1, 2);
        ifd.set(278, kShort, {img.height});
        if (spp == 4) {
            ifd.set(258, kShort, {8, 8, 8, 8});
            ifd.set(277, kShort, {4});
            ifd.set(338, kShort, {0});
            std::vector<uint8_t> rgba;
            for (size_t i = 0; i < img.samples.size(); i += 3)
                rgba.insert(rgba.end(), {img.samples[i], img.samples[i + 1], img.samples[i + 2], uint8_t(i)});
            ifd.setStrips({rgba});
        } else {
            ifd.setStrips({img.samples});
        }
        const auto source = w.finish();
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-c", "jpeg:r", "-p", "separate", "-r", "16"},
              std::vector<std::string>{"-c", "jpeg:r", "-p", "separate", "-r", "32"},
              std::vector<std::string>{"-c", "jpeg:r", "-p", "separate", "-t", "-w", "16", "-l", "16"}}) {
            const std::string what = std::to_string(spp) + " samples " + args.back();
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(tjtest::tiffcp(source, args, &bytes)) << what;
            Rows want;
            ASSERT_TRUE(tjtest::libtiffRgbRows(bytes, &want)) << what;
            auto d = tjhost::decodeBytes(filter(), bytes, {});
            ASSERT_EQ(d.sections.size(), 1u) << what;
            EXPECT_FALSE(d.sections[0].failed) << what << ": " << d.sections[0].status;
            EXPECT_EQ(d.sections[0].result.header.bitsPerPixel, 24u) << what;
            const auto& rows = d.sections[0].result.rows;
            ASSERT_EQ(rows.size(), want.size()) << what;
            for (size_t y = 0; y < rows.size(); ++y)
                for (size_t i = 0; i < rows[y].size(); ++i)
                    ASSERT_NEAR(rows[y][i], want[y][i], 2) << what << " row " << y << " byte " << i;
            auto file = tjhost::memoryView(bytes.data(), bytes.size());
            auto report = tjhost::verifyPositions(filter(), file->handle(), 1501, 5);
            ASSERT_EQ(report.sections.size(), 1u);
            EXPECT_EQ(report.sections[0].mismatches, 0u) << what << ": " << report.sections[0].firstMismatch;
        }
    }
}

// Route 3: the tables in JPEGQTables, JPEGDCTables and JPEGACTables, the
// entropy-coded data in one strip or in strips that follow one another.
std::vector<uint8_t> compression6(const Kind& k, const tjtest::Image& img, bool severalStrips,
                                  Rows* expected) {
    tjtest::JpegOptions o = optionsFor(k);
    const int n = k.grey ? 1 : 3;
    for (int i = 0; i < n; ++i) {
        o.quantTableNo.push_back(uint8_t(i));
        o.dcTableNo.push_back(uint8_t(i));
        o.acTableNo.push_back(uint8_t(i));
    }
    // Table i belongs to component i: three tables of each kind.
    o.quantTables = {tjtest::scaledQuant(tjtest::standardLuminanceQuant(), 80),
                     tjtest::scaledQuant(tjtest::standardChrominanceQuant(), 80),
                     tjtest::scaledQuant(tjtest::standardChrominanceQuant(), 70)};
    o.huffman = tjtest::HuffmanChoice::Given;
    o.dcTables = {tjtest::standardDcLuminance(), tjtest::standardDcChrominance(),
                  tjtest::standardDcChrominance()};
    o.acTables = {tjtest::standardAcLuminance(), tjtest::standardAcChrominance(),
                  tjtest::standardAcChrominance()};
    if (severalStrips && o.restartInterval == 0) o.restartInterval = 1;
    tjtest::EncodedJpeg enc;
    std::string err;
    EXPECT_TRUE(tjtest::encodeJpeg(img, o, &enc, &err)) << err;
    *expected = jfifRows(enc.bytes);

    tjtest::TiffWriter w(true);
    auto& ifd = w.addIfd();
    commonTags(ifd, img, 6, photometricOf(k));
    if (!k.grey) ifd.set(530, kShort, {o.sampling[0].h, o.sampling[0].v});
    if (o.restartInterval) ifd.set(515, kShort, {o.restartInterval});
    tjtest::setJpegTableFields(w, ifd, enc, n);
    std::vector<std::vector<uint8_t>> strips;
    if (!severalStrips) {
        strips.push_back(enc.entropyData);
    } else {
        // Split after each restart marker: strips lie back to back.
        std::vector<uint8_t> cur;
        for (size_t i = 0; i < enc.entropyData.size(); ++i) {
            cur.push_back(enc.entropyData[i]);
            if (i > 0 && enc.entropyData[i - 1] == 0xFF && enc.entropyData[i] >= 0xD0 &&
                enc.entropyData[i] <= 0xD7) {
                strips.push_back(cur);
                cur.clear();
            }
        }
        if (!cur.empty()) strips.push_back(cur);
        EXPECT_GT(strips.size(), 2u);
    }
    tjtest::StripOptions so;
    ifd.setStrips(strips, so);
    w.setAlignment(1);  // strips back to back
    return w.finish();
}

TEST(JpegInTiff, TablesInFields) {
    for (const auto& k : kinds()) {
        for (bool several : {false, true}) {
            SCOPED_TRACE(k.name + (several ? " several strips" : " one strip"));
            tjtest::Image img = imageFor(k, 40, 35);
            Rows expected;
            auto bytes = compression6(k, img, several, &expected);
            auto d = tjhost::decodeBytes(filter(), bytes, {});
            ASSERT_EQ(d.openStatus, 0);
            ASSERT_EQ(d.sections.size(), 1u);
            EXPECT_FALSE(d.sections[0].failed) << d.sections[0].status;
            // A band is one row of MCUs, 8 lines times the vertical luma factor: 16 for 4:2:0, and
            // 8 for 4:4:4, 4:2:2 and grey.
            EXPECT_EQ(d.sections[0].result.header.bandRows,
                      8u * (k.grey ? 1u : uint32_t(k.sampling[0].v)));
            ASSERT_EQ(d.sections[0].result.rows.size(), expected.size());
            EXPECT_EQ(d.sections[0].result.rows, expected);
        }
    }
}

// A JPEG image between two strip images: each follows the other in order,
// with break code 3 after the JPEG image; and positions in all of them.
TEST(JpegInTiff, AmongOtherImagesWithPositions) {
    tjtest::Image grey = tjtest::greyImage(20, 11, 2);
    Kind k = kinds()[2];
    tjtest::Image photo = imageFor(k, 33, 40);
    Rows expected7;
    // Build the Compression 7 image first to reuse its layout.
    tjtest::JpegOptions tables = optionsFor(k);
    tables.layout = tjtest::StreamLayout::TablesOnly;
    auto tableStream = tjtest::encodeJpeg(photo, tables);

    // Each directory is filled completely before the next addIfd, so no reference to an earlier
    // one is used after the writer has grown.
    tjtest::TiffWriter w(false);
    auto& a = w.addIfd();
    commonTags(a, grey, 1, 1);
    a.setStrips({grey.samples});
    auto& b = w.addIfd();
    commonTags(b, photo, 7, 6);
    b.set(278, kShort, {16});
    b.setBytes(347, tjtest::kUndefined, tableStream);
    std::vector<std::vector<uint8_t>> strips;
    // 40 rows make strips of 16, 16 and 8, each with its own reference appended in the same order.
    for (uint32_t y = 0; y < photo.height; y += 16) {
        tjtest::Image part = sub(photo, y, std::min(16u, photo.height - y));
        tjtest::JpegOptions o = optionsFor(k);
        o.layout = tjtest::StreamLayout::NoTables;
        strips.push_back(tjtest::encodeJpeg(part, o));
        Rows r = jfifRows(tjtest::encodeJpeg(part, optionsFor(k)));
        expected7.insert(expected7.end(), r.begin(), r.end());
    }
    b.setStrips(strips);
    auto& c = w.addIfd();
    // The same samples as the first image but with photometric 0, where 0 is white.
    commonTags(c, grey, 1, 0);
    c.setStrips({grey.samples});
    auto bytes = w.finish();

    auto d = tjhost::decodeBytes(filter(), bytes, {});
    ASSERT_EQ(d.openStatus, 0);
    ASSERT_EQ(d.sections.size(), 3u);
    EXPECT_EQ(d.sections[1].result.rows, expected7);
    // The last break code of a section tells whether another one follows, so only the final image
    // may end the stream.
    EXPECT_EQ(d.sections[1].result.breaks.back(), uint32_t(kBreakSectionFollows));
    EXPECT_EQ(d.sections[2].result.breaks.back(), uint32_t(kBreakStreamDone));
    for (const auto& s : d.sections) EXPECT_FALSE(s.failed);

    // Steps 5 and 7 share no factor with the 16-row strips, so the checks do not keep falling at
    // the same place in a strip.
    for (uint32_t every : {1u, 5u, 7u}) {
        auto file = tjhost::memoryView(bytes.data(), bytes.size());
        auto report = tjhost::verifyPositions(filter(), file->handle(), 1501, every);
        ASSERT_EQ(report.sections.size(), 3u);
        for (const auto& s : report.sections) EXPECT_EQ(s.mismatches, 0u) << every << ": " << s.firstMismatch;
    }
}

TEST(JpegInTiff, PositionsOfEveryRoute) {
    for (const auto& k : kinds()) {
        tjtest::Image img = imageFor(k, 37, 45);
        Rows ignore;
        // In the trace, file 0 is strips with JPEGTables, file 1 has the tables in fields with one
        // strip, and file 2 the same with a strip for each restart interval.
        std::vector<std::vector<uint8_t>> files = {compression7(k, img, 16, &ignore),
                                                   compression6(k, img, false, &ignore),
                                                   compression6(k, img, true, &ignore)};
        for (size_t f = 0; f < files.size(); ++f) {
            SCOPED_TRACE(k.name + " file " + std::to_string(f));
            auto file = tjhost::memoryView(files[f].data(), files[f].size());
            auto report = tjhost::verifyPositions(filter(), file->handle(), 1501, 3);
            ASSERT_EQ(report.openStatus, 0);
            for (const auto& s : report.sections) EXPECT_EQ(s.mismatches, 0u) << s.firstMismatch;
        }
    }
}

// Grey JPEG data of a WhiteIsZero image hold the samples as its uncompressed
// strips do, 0 white. On every route (the interchange stream, Compression 7
// strips and tiles, Compression 6 with its tables in fields, and what tiffcp
// writes) they are delivered as decoded and announced with 0 white, as the
// uncompressed image is: the same picture within the JPEG error, and the
// picture libtiff renders from the same file.
TEST(JpegInTiff, WhiteIsZeroGreyIsTheUncompressedPicture) {
    ASSERT_TRUE(tjtest::haveTiffcp());
    Kind k = kinds()[0];
    k.whiteIsZero = true;
    const tjtest::Image img = imageFor(k, 41, 50);
    const uint32_t kindBits = kBitmapGreyScale | kBitmapBiLevel | kBitmapPaletted | kBitmapRgb24 | kBitmapWhiteIsZero;

    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    commonTags(ifd, img, 1, 0);
    ifd.setStrips({img.samples});
    const auto source = w.finish();
    const auto plain = tjhost::decodeBytes(filter(), source, {});
    ASSERT_EQ(plain.sections.size(), 1u);
    const auto& stored = plain.sections[0].result;
    ASSERT_EQ(stored.header.flags & kindBits, uint32_t(kBitmapGreyScale | kBitmapWhiteIsZero));
    ASSERT_EQ(tjtest::fromRows(stored.rows, img.width, 1).samples, img.samples);

    struct Case {
        std::string name;
        std::vector<uint8_t> file;
        Rows expected;  // the rows of the same JPEG data as JFIF files (none for tiffcp's)
        // libtiff reads no more than the first of the restart intervals
        // stored as strips back to back.
        bool libtiffReads = true;
    };
    std::vector<Case> cases;
    const auto jpeg = tjtest::encodeJpeg(img, optionsFor(k));
    cases.push_back({"interchange stream", interchange(k, img, jpeg, false), jfifRows(jpeg)});
    for (uint32_t rps : {64u, 16u}) {
        Case c{"Compression 7, rows per strip " + std::to_string(rps), {}, {}};
        c.file = compression7(k, img, rps, &c.expected);
        cases.push_back(c);
    }
    {
        Case c{"Compression 7 tiles", {}, {}};
        c.file = compression7Tiles(k, img, 16, 16, &c.expected);
        cases.push_back(c);
    }
    for (bool several : {false, true}) {
        Case c{std::string("Compression 6 tables in fields, ") + (several ? "several strips" : "one strip"), {}, {}};
        c.file = compression6(k, img, several, &c.expected);
        c.libtiffReads = !several;
        cases.push_back(c);
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-c", "jpeg", "-r", "16"},
          std::vector<std::string>{"-c", "jpeg", "-t", "-w", "16", "-l", "16"}}) {
        Case c{args[2] == "-t" ? "tiffcp tiles" : "tiffcp strips", {}, {}};
        ASSERT_TRUE(tjtest::tiffcp(source, args, &c.file));
        cases.push_back(c);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = tjhost::decodeBytes(filter(), c.file, {});
        ASSERT_EQ(d.openStatus, 0);
        ASSERT_EQ(d.sections.size(), 1u);
        ASSERT_FALSE(d.sections[0].failed) << d.sections[0].status;
        const auto& r = d.sections[0].result;
        EXPECT_EQ(r.header.flags & kindBits, stored.header.flags & kindBits);
        EXPECT_EQ(r.header.bitsPerPixel, 8u);
        if (!c.expected.empty()) {
            EXPECT_EQ(r.rows, c.expected);
        }
        ASSERT_EQ(r.rows.size(), img.height);
        const tjtest::Image got = tjtest::fromRows(r.rows, img.width, 1);
        EXPECT_GT(tjtest::psnr(got, img), 30.0);

        // The picture as a host shows it from the header, and as libtiff
        // renders the file.
        if (c.libtiffReads) {
            std::vector<uint8_t> rgba;
            ASSERT_TRUE(tjtest::tiff2rgba(c.file, &rgba));
            auto theirs = tjhost::decodeBytes(filter(), rgba, {});
            ASSERT_EQ(theirs.sections.size(), 1u);
            const tjtest::Image rendered = tjtest::fromRows(theirs.sections[0].result.rows, img.width, 3);
            tjtest::Image ours(img.width, img.height, 3);
            const bool whiteIsZero = r.header.flags & kBitmapWhiteIsZero;
            for (size_t i = 0; i < got.samples.size(); ++i)
                for (size_t s = 0; s < 3; ++s)
                    ours.samples[3 * i + s] = whiteIsZero ? uint8_t(255 - got.samples[i]) : got.samples[i];
            EXPECT_LE(tjtest::maxAbsDiff(ours, rendered), 4);
        }

        auto file = tjhost::memoryView(c.file.data(), c.file.size());
        auto report = tjhost::verifyPositions(filter(), file->handle(), 1501, 3);
        ASSERT_EQ(report.sections.size(), 1u);
        EXPECT_EQ(report.sections[0].mismatches, 0u) << report.sections[0].firstMismatch;
    }
}

// Damaged tables and data: a status or a complete image, never a crash.
TEST(JpegInTiff, DamagedTablesAndData) {
    Kind k = kinds()[2];
    tjtest::Image img = imageFor(k, 24, 24);
    Rows ignore;
    // JPEGTables that do not start with SOI: -2 from the section set-up.
    {
        auto bytes = compression7(k, img, 64, &ignore);
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        commonTags(ifd, img, 7, 6);
        // The strip itself is a proper abbreviated stream, so the failure can only come from the
        // tables.
        ifd.setBytes(347, tjtest::kUndefined, {0x12, 0x34, 0x56, 0x78, 0x9A});
        tjtest::JpegOptions o = optionsFor(k);
        o.layout = tjtest::StreamLayout::NoTables;
        ifd.setStrips({tjtest::encodeJpeg(img, o)});
        auto d = tjhost::decodeBytes(filter(), w.finish(), {});
        ASSERT_EQ(d.sections.size(), 1u);
        EXPECT_EQ(d.sections[0].status, -2);
    }
    // A Huffman table with more than 256 values: reported, no crash.
    {
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        commonTags(ifd, img, 6, 1);
        std::vector<uint8_t> bad(16 + 300, 0);
        // Sixteen counts of 20 announce 320 codes, more than the 256 a Huffman table can have and
        // also more than the 300 value bytes that follow the counts.
        for (int i = 0; i < 16; ++i) bad[i] = 20;
        auto blob = w.addBlob(bad);
        // Both the DC (520) and the AC (521) field point to the same bad table.
        ifd.setOffsets(520, kLong, {blob});
        ifd.setOffsets(521, kLong, {blob});
        ifd.setStrips({std::vector<uint8_t>(100, 0x55)});
        auto d = tjhost::decodeBytes(filter(), w.finish(), {});
        ASSERT_EQ(d.sections.size(), 1u);
        EXPECT_TRUE(d.sections[0].failed);
    }
    // Every route's file cut at several points.
    std::vector<std::vector<uint8_t>> files = {compression7(k, img, 16, &ignore),
                                               compression6(k, img, true, &ignore)};
    for (const auto& f : files) {
        // Starts behind the 8-byte TIFF header and makes at most 23 cuts whatever the size: a
        // 2300-byte file is cut at 8, 109, 210 and so on. Adding 1 keeps the step above zero for
        // very small files.
        for (size_t cut = 8; cut < f.size(); cut += f.size() / 23 + 1) {
            std::vector<uint8_t> part(f.begin(), f.begin() + long(cut));
            tjhost::DecodeOptions o;
            // The type is set outright, so a file cut short is still taken as a TIFF.
            o.fileType = 1501;
            auto d = tjhost::decodeBytes(filter(), part, o);
            for (const auto& s : d.sections) {
                // A failed section is an accepted result, and so is a file that does not open.
                // Only a section that claims success is checked, and it may not have more rows
                // than the image.
                if (!s.failed) {
                    EXPECT_LE(s.result.rows.size(), img.height);
                }
            }
        }
    }
}

// Compression 7 with a whole stream in each strip, of any kind the JPEG
// path takes: progressive streams give the rows of the same streams read
// as JFIF files; four components of a separated image are the TIFF's inks
// whatever Adobe segment the stream carries, and YCCK is refused.
std::vector<uint8_t> wholeStreamStrips(const tjtest::Image& img, uint32_t photometric,
                                       const std::vector<std::vector<uint8_t>>& strips, uint32_t rowsPerStrip) {
    // No JPEGTables field is written, as every stream carries its own tables. The streams must
    // match rowsPerStrip, with the last one covering the rows that remain.
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    commonTags(ifd, img, 7, photometric);
    ifd.set(278, kShort, {rowsPerStrip});
    ifd.setStrips(strips);
    return w.finish();
}

// Two progressive images in one file: a position in the first, sought while
// the second is held, sets the first up again and decodes its scans again.
TEST(JpegInTiff, PositionsAcrossProgressiveImages) {
    const tjtest::Image a = tjtest::photoRgb(40, 27, 2), b = tjtest::greyImage(33, 19, 3);
    tjtest::JpegOptions oa, ob;
    oa.sampling = tjtest::kSampling420;
    // The last argument is the number of components in the scan script, so it has to fit the
    // picture: 3 here and 1 for the grey image.
    oa.progressive = tjtest::progressiveScript(tjtest::ScanScript::Successive, 3);
    ob.progressive = tjtest::progressiveScript(tjtest::ScanScript::SpectralBands, 1);
    const auto ja = tjtest::encodeJpeg(a, oa), jb = tjtest::encodeJpeg(b, ob);
    tjtest::TiffWriter w(false);
    auto& first = w.addIfd();
    commonTags(first, a, 7, 6);
    first.set(278, kShort, {a.height});
    first.setStrips({ja});
    auto& second = w.addIfd();
    commonTags(second, b, 7, 1);
    second.set(278, kShort, {b.height});
    second.setStrips({jb});
    const auto bytes = w.finish();
    auto d = tjhost::decodeBytes(filter(), bytes, {});
    ASSERT_EQ(d.sections.size(), 2u);
    EXPECT_EQ(d.sections[0].result.rows, jfifRows(ja));
    EXPECT_EQ(d.sections[1].result.rows, jfifRows(jb));
    auto file = tjhost::memoryView(bytes.data(), bytes.size());
    auto report = tjhost::verifyPositions(filter(), file->handle(), 1501, 4);
    ASSERT_EQ(report.sections.size(), 2u);
    for (const auto& s : report.sections) {
        // Ensures that positions were really tried in both images, since zero mismatches would
        // mean nothing otherwise.
        EXPECT_GT(s.positions, 3u);
        EXPECT_EQ(s.mismatches, 0u) << s.firstMismatch;
    }
}

TEST(JpegInTiff, ProgressiveAndFourComponentStreams) {
    const tjtest::Image rgb = tjtest::photoRgb(43, 29, 4);
    tjtest::JpegOptions prog;
    prog.sampling = tjtest::kSampling420;
    prog.progressive = tjtest::progressiveScript(tjtest::ScanScript::Successive, 3);
    const auto progressive = tjtest::encodeJpeg(rgb, prog);
    ASSERT_FALSE(progressive.empty());
    {
        auto d = tjhost::decodeBytes(filter(), wholeStreamStrips(rgb, 6, {progressive}, 29), {});
        ASSERT_EQ(d.openStatus, 0);
        ASSERT_EQ(d.sections.size(), 1u);
        EXPECT_FALSE(d.sections[0].failed) << d.sections[0].status;
        EXPECT_EQ(d.sections[0].result.rows, jfifRows(progressive));
    }
    // One progressive stream a strip (of 16 rows, the last of 13): the rows
    // of the strips' streams read as JFIF files, one after another, also
    // after every position.
    {
        std::vector<std::vector<uint8_t>> strips;
        Rows expected;
        for (uint32_t y = 0; y < rgb.height; y += 16) {
            const auto part = tjtest::encodeJpeg(sub(rgb, y, std::min(16u, rgb.height - y)), prog);
            ASSERT_FALSE(part.empty());
            strips.push_back(part);
            const Rows r = jfifRows(part);
            expected.insert(expected.end(), r.begin(), r.end());
        }
        const auto bytes = wholeStreamStrips(rgb, 6, strips, 16);
        auto d = tjhost::decodeBytes(filter(), bytes, {});
        ASSERT_EQ(d.sections.size(), 1u);
        EXPECT_FALSE(d.sections[0].failed) << d.sections[0].status;
        EXPECT_EQ(d.sections[0].result.rows, expected);
        auto file = tjhost::memoryView(bytes.data(), bytes.size());
        auto report = tjhost::verifyPositions(filter(), file->handle(), 1501, 1);
        ASSERT_EQ(report.sections.size(), 1u);
        EXPECT_EQ(report.sections[0].mismatches, 0u) << report.sections[0].firstMismatch;
        // A strip that is not a stream: the other strips' rows stay.
        strips[1] = {0x12, 0x34};
        // The second of the two strips is now two bytes that cannot start a JPEG stream, while the
        // directory still promises 29 rows.
        auto damaged = tjhost::decodeBytes(filter(), wholeStreamStrips(rgb, 6, strips, 16), {});
        ASSERT_EQ(damaged.sections.size(), 1u);
        // The damage is reported in the status, but the section keeps its full row count. Only the
        // 16 rows of the intact first strip are compared; the contents of the other 13 are left
        // open.
        EXPECT_EQ(damaged.sections[0].status, 4005);
        const Rows& got = damaged.sections[0].result.rows;
        ASSERT_EQ(got.size(), expected.size());
        for (size_t r = 0; r < 16; ++r) EXPECT_EQ(got[r], expected[r]) << r;
    }

    tjtest::Image ink(37, 21, 4);
    // The inks are offset by 60 from one another, so at each pixel the four values differ and a
    // swapped ink shows. The remainder keeps them below 200: x = 10, y = 5, c = 3 gives 245 and so
    // 45.
    for (uint32_t y = 0; y < ink.height; ++y)
        for (uint32_t x = 0; x < ink.width; ++x)
            for (uint32_t c = 0; c < 4; ++c) ink.at(x, y, c) = uint8_t((x * 5 + y * 3 + c * 60) % 200);
    tjtest::JpegOptions plain;
    plain.jfif = false;
    plain.colorTransform = tjtest::ColorTransform::None;
    // The same options plus an Adobe segment with transform 0, so the two streams differ in how
    // they are labelled and not in their samples.
    tjtest::JpegOptions adobe0 = plain;
    adobe0.adobe = true;
    adobe0.adobeTransform = 0;
    const auto withoutSegment = tjtest::encodeJpeg(ink, plain);
    const auto withSegment = tjtest::encodeJpeg(ink, adobe0);
    // As a JFIF file the Adobe segment means inverted samples; in the TIFF
    // both streams are the same inks.
    EXPECT_NE(jfifRows(withSegment), jfifRows(withoutSegment));
    // Photometric 5 is a separated image, and 21 rows per strip puts the whole picture in one
    // strip. The lambda returns a value and can only use EXPECT, so callers assert the section
    // count before they index.
    auto inTiff = [&](const std::vector<uint8_t>& stream) {
        auto d = tjhost::decodeBytes(filter(), wholeStreamStrips(ink, 5, {stream}, 21), {});
        EXPECT_EQ(d.openStatus, 0);
        EXPECT_EQ(d.sections.size(), 1u);
        return d;
    };
    auto a = inTiff(withoutSegment), b = inTiff(withSegment);
    ASSERT_EQ(a.sections.size(), 1u);
    ASSERT_EQ(b.sections.size(), 1u);
    EXPECT_FALSE(b.sections[0].failed) << b.sections[0].status;
    // The stream without the segment serves as reference for both, because reading the other one
    // as a JFIF file would invert its samples.
    EXPECT_EQ(b.sections[0].result.rows, jfifRows(withoutSegment));
    EXPECT_EQ(a.sections[0].result.rows, b.sections[0].result.rows);

    // Here the samples really are converted to YCCK and the segment says so with transform 2. The
    // section must end with status -7 instead of passing converted values off as inks.
    tjtest::JpegOptions ycck = plain;
    ycck.adobe = true;
    ycck.adobeTransform = 2;
    ycck.colorTransform = tjtest::ColorTransform::CmykToYcck;
    auto c = inTiff(tjtest::encodeJpeg(ink, ycck));
    ASSERT_EQ(c.sections.size(), 1u);
    EXPECT_EQ(c.sections[0].status, -7);
}

}  // namespace
