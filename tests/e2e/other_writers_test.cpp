// Files laid out the way other programs write them: a Compression 6 image
// stored as one tile or in several, tiles listed as strips, RGB JPEG streams inside TIFF
// and in JFIF files, and grey or palette images with extra samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/decode.h"
#include "host/file_handle.h"
#include "support/images.h"
#include "support/jpeg_encoder.h"
#include "support/jpeg_tiff_fields.h"
#include "support/libtiff_oracle.h"
#include "support/loaded_filter.h"
#include "support/tiff_coders.h"
#include "support/tiff_writer.h"
#include "support/tiling.h"

namespace {

using tjtest::kLong;
using tjtest::kShort;
using Rows = std::vector<std::vector<uint8_t>>;

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

// The rows as an image of `components` bytes a pixel.
tjtest::Image imageOf(const Rows& rows, uint32_t width, uint32_t components) {
    tjtest::Image img(width, uint32_t(rows.size()), components);
    for (size_t y = 0; y < rows.size(); ++y) {
        EXPECT_GE(rows[y].size(), size_t(width) * components);
        std::copy(rows[y].begin(), rows[y].begin() + long(std::min(rows[y].size(), img.rowBytes())),
                  img.samples.begin() + long(y * img.rowBytes()));
    }
    return img;
}

tjtest::Image crop(const tjtest::Image& img, uint32_t width, uint32_t height) {
    tjtest::Image out(width, height, img.components);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < img.components; ++c) out.at(x, y, c) = img.at(x, y, c);
    return out;
}

void sizeTags(tjtest::Ifd& ifd, uint32_t width, uint32_t height, uint32_t bits, uint32_t samples,
              uint32_t compression, uint32_t photometric) {
    ifd.set(256, kShort, {width});
    ifd.set(257, kShort, {height});
    ifd.set(258, kShort, std::vector<uint32_t>(samples, bits));
    ifd.set(259, kShort, {compression});
    ifd.set(262, kShort, {photometric});
    ifd.set(277, kShort, {samples});
}

// ---- an old-style JPEG image stored as one tile ------------------------------

// A Compression 6 YCbCr image of width x height whose JPEG data, coded for
// the whole tileWidth x tileHeight tile, lie at the single TileOffsets value,
// with the tables in JPEGQTables, JPEGDCTables and JPEGACTables.
std::vector<uint8_t> oneTileJpeg(const tjtest::Image& tile, uint32_t width, uint32_t height,
                                 bool listAsStrip = false) {
    const tjtest::JpegOptions o = tjtest::fieldTablesOptions();
    tjtest::EncodedJpeg enc;
    std::string err;
    EXPECT_TRUE(tjtest::encodeJpeg(tile, o, &enc, &err)) << err;

    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    sizeTags(ifd, width, height, 8, 3, 6, 6);
    ifd.set(530, kShort, {2, 2});
    ifd.set(322, kShort, {tile.width});
    ifd.set(323, kShort, {tile.height});
    tjtest::setJpegTableFields(w, ifd, enc, 3);
    auto data = w.addBlob(enc.entropyData);
    ifd.setOffsets(listAsStrip ? 273 : 324, kLong, {data});
    ifd.set(listAsStrip ? 279 : 325, kLong, {uint32_t(enc.entropyData.size())});
    return w.finish();
}

TEST(OtherWriters, OldStyleJpegInOneTileIsDecoded) {
    const tjtest::Image tile = tjtest::photoRgb(240, 224, 4);
    const tjtest::Image source = crop(tile, 234, 213);
    for (bool asStrip : {false, true}) {
        SCOPED_TRACE(asStrip ? "tile listed under StripOffsets" : "TileOffsets");
        auto d = tjhost::decodeBytes(filter(), oneTileJpeg(tile, 234, 213, asStrip), {});
        ASSERT_EQ(d.openStatus, 0);
        ASSERT_EQ(d.sections.size(), 1u);
        ASSERT_FALSE(d.sections[0].failed) << d.sections[0].status;
        const auto& r = d.sections[0].result;
        EXPECT_EQ(r.header.width, 234u);
        EXPECT_EQ(r.header.bitsPerPixel, 24u);
        ASSERT_EQ(r.rows.size(), 213u);
        EXPECT_GT(tjtest::psnr(imageOf(r.rows, 234, 3), source), 30.0);
    }
}

// ---- old-style JPEG in several tiles ------------------------------------------

// A Compression 6 YCbCr image in tiles of tileWidth x tileLength, each the
// entropy-coded data of its tile (edge tiles padded with the edge pixels);
// expected gets the rows of each tile coded as a JFIF stream, cut to the
// image.
std::vector<uint8_t> tiledOldJpeg(const tjtest::Image& img, uint32_t tileWidth, uint32_t tileLength,
                                  Rows* expected);

TEST(OtherWriters, OldStyleJpegInSeveralTilesIsDecodedTileByTile) {
    const tjtest::Image img = tjtest::photoRgb(100, 70, 6);
    Rows expected;
    const auto bytes = tiledOldJpeg(img, 48, 32, &expected);
    for (uint32_t rowsPerRead : {0u, 1u}) {
        tjhost::DecodeOptions o;
        o.rowsPerRead = rowsPerRead;
        auto d = tjhost::decodeBytes(filter(), bytes, o);
        ASSERT_EQ(d.sections.size(), 1u);
        ASSERT_FALSE(d.sections[0].failed) << d.sections[0].status;
        EXPECT_EQ(d.sections[0].result.header.bitsPerPixel, 24u);
        ASSERT_EQ(d.sections[0].result.rows.size(), 70u);
        EXPECT_EQ(d.sections[0].result.rows, expected);
        EXPECT_GT(tjtest::psnr(imageOf(d.sections[0].result.rows, 100, 3), img), 30.0);
    }
    auto file = tjhost::memoryView(bytes.data(), bytes.size());
    const auto report = tjhost::verifyPositions(filter(), file->handle(), 1501, 3);
    ASSERT_EQ(report.sections.size(), 1u);
    EXPECT_EQ(report.sections[0].mismatches, 0u) << report.sections[0].firstMismatch;
}

// One tile that does not cover the image as a strip would: an MCU wider
// (decoded as a tile, cut), or shorter (the missing second tile row ends
// the image with a status); tiles of damaged data end the image soundly.
TEST(OtherWriters, OldStyleJpegTilesThatAreNoStrip) {
    {
        SCOPED_TRACE("JPEG tile an MCU wider than the image");
        const tjtest::Image tile = tjtest::photoRgb(256, 224, 4);
        auto d = tjhost::decodeBytes(filter(), oneTileJpeg(tile, 234, 213), {});
        ASSERT_EQ(d.sections.size(), 1u);
        ASSERT_FALSE(d.sections[0].failed) << d.sections[0].status;
        ASSERT_EQ(d.sections[0].result.rows.size(), 213u);
        EXPECT_GT(tjtest::psnr(imageOf(d.sections[0].result.rows, 234, 3), crop(tile, 234, 213)), 30.0);
    }
    {
        SCOPED_TRACE("JPEG tile shorter than the image");
        auto d = tjhost::decodeBytes(filter(), oneTileJpeg(tjtest::photoRgb(240, 208, 4), 234, 213), {});
        ASSERT_EQ(d.sections.size(), 1u);
        EXPECT_TRUE(d.sections[0].failed);
        EXPECT_EQ(d.sections[0].status, 1002);
        EXPECT_EQ(d.sections[0].result.rows.size(), 208u);
    }
    {
        SCOPED_TRACE("two tiles of damaged data");
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        sizeTags(ifd, 224, 112, 8, 3, 6, 6);
        ifd.set(322, kShort, {112});
        ifd.set(323, kShort, {112});
        auto tile = w.addBlob(std::vector<uint8_t>(400, 0x55));
        ifd.setOffsets(324, kLong, {tile, tile});
        ifd.set(325, kLong, {400, 400});
        auto d = tjhost::decodeBytes(filter(), w.finish(), {});
        ASSERT_EQ(d.sections.size(), 1u);
        ASSERT_FALSE(d.sections[0].result.breaks.empty());
        EXPECT_EQ(d.sections[0].result.breaks.back(), kBreakStreamDone);
    }
}

// ---- RGB JPEG streams --------------------------------------------------------

// An RGB picture coded without colour transform, with the given component
// identifiers and no Adobe segment, as TIFF writers make them.
tjtest::JpegOptions rgbStream(std::vector<uint8_t> ids, tjtest::StreamLayout layout) {
    tjtest::JpegOptions o;
    o.quality = 92;
    o.colorTransform = tjtest::ColorTransform::None;
    o.componentIds = std::move(ids);
    o.jfif = false;
    o.layout = layout;
    return o;
}

// The rows of the one section of a JFIF file coded with the options.
Rows jfifRows(const tjtest::Image& img, const tjtest::JpegOptions& o) {
    tjhost::DecodeOptions d;
    d.fileType = 1535;
    auto out = tjhost::decodeBytes(filter(), tjtest::encodeJpeg(img, o), d);
    EXPECT_EQ(out.openStatus, 0);
    EXPECT_EQ(out.sections.size(), 1u);
    return out.sections.empty() ? Rows{} : out.sections[0].result.rows;
}

// The same samples through the route the decoder knows to be RGB (an Adobe
// segment with transform 0): the rows every other route must give.
Rows knownRgbRows(const tjtest::Image& img, std::vector<uint8_t> ids) {
    tjtest::JpegOptions o = rgbStream(std::move(ids), tjtest::StreamLayout::Full);
    o.adobe = true;
    o.adobeTransform = 0;
    return jfifRows(img, o);
}

enum class Route { Interchange, OneStream, TablesAndStream };

std::vector<uint8_t> jpegTiff(const tjtest::Image& img, const std::vector<uint8_t>& ids, Route route,
                              uint32_t photometric, tjtest::ColorTransform transform) {
    tjtest::JpegOptions full = rgbStream(ids, tjtest::StreamLayout::Full);
    full.colorTransform = transform;
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    sizeTags(ifd, img.width, img.height, 8, 3, route == Route::Interchange ? 6 : 7, photometric);
    if (route == Route::Interchange) {
        auto jpeg = tjtest::encodeJpeg(img, full);
        auto blob = w.addBlob(jpeg);
        ifd.setOffsets(513, kLong, {blob});
        ifd.set(514, kLong, {uint32_t(jpeg.size())});
        ifd.setStrips({jpeg});
    } else if (route == Route::OneStream) {
        ifd.setStrips({tjtest::encodeJpeg(img, full)});
    } else {
        tjtest::JpegOptions tables = full, data = full;
        tables.layout = tjtest::StreamLayout::TablesOnly;
        data.layout = tjtest::StreamLayout::NoTables;
        ifd.setBytes(347, tjtest::kUndefined, tjtest::encodeJpeg(img, tables));
        ifd.setStrips({tjtest::encodeJpeg(img, data)});
    }
    return w.finish();
}

TEST(OtherWriters, PhotometricDecidesTheColoursOfJpegInTiff) {
    // Compression 7 (and the Compression 6 streams that say RGB themselves).
    const tjtest::Image img = tjtest::photoRgb(40, 24, 11);
    struct Ids {
        const char* name;
        std::vector<uint8_t> ids;
    };
    const Ids idSets[] = {{"ids R G B", {'R', 'G', 'B'}}, {"ids 0 1 2", {0, 1, 2}}, {"ids 1 2 3", {1, 2, 3}}};
    for (const Ids& ids : idSets) {
        const Rows expected = knownRgbRows(img, ids.ids);
        ASSERT_EQ(expected.size(), img.height);
        EXPECT_GT(tjtest::psnr(imageOf(expected, img.width, 3), img), 30.0);
        for (Route route : {Route::Interchange, Route::OneStream, Route::TablesAndStream}) {
            // An old-style (Compression 6) stream is RGB only when it says
            // so itself: here by components named R G B without a JFIF
            // segment (the other names are YCbCr, old_jpeg_colour_test).
            if (route == Route::Interchange && ids.ids[0] != 'R') continue;
            SCOPED_TRACE(std::string(ids.name) + ", route " + std::to_string(int(route)));
            auto d = tjhost::decodeBytes(
                filter(), jpegTiff(img, ids.ids, route, 2, tjtest::ColorTransform::None), {});
            ASSERT_EQ(d.openStatus, 0);
            ASSERT_EQ(d.sections.size(), 1u);
            ASSERT_FALSE(d.sections[0].failed) << d.sections[0].status;
            EXPECT_EQ(d.sections[0].result.rows, expected);
            if (route == Route::Interchange) continue;
            // libtiff reads the Compression 7 image's samples as RGB too
            // (its inverse DCT may differ by a little).
            tjtest::LibtiffImage lt;
            std::string err;
            ASSERT_TRUE(tjtest::libtiffDecode(jpegTiff(img, ids.ids, route, 2, tjtest::ColorTransform::None), &lt, &err))
                << err;
            ASSERT_EQ(lt.rows.size(), img.height);
            EXPECT_LE(tjtest::maxAbsDiff(imageOf(lt.rows, img.width, 3), imageOf(expected, img.width, 3)), 4);
        }
    }
    // Photometric 6 makes samples named 'R', 'G', 'B' YCbCr all the same.
    for (Route route : {Route::Interchange, Route::OneStream, Route::TablesAndStream}) {
        SCOPED_TRACE("YCbCr named R G B, route " + std::to_string(int(route)));
        auto d = tjhost::decodeBytes(
            filter(), jpegTiff(img, {'R', 'G', 'B'}, route, 6, tjtest::ColorTransform::RgbToYCbCr), {});
        ASSERT_EQ(d.openStatus, 0);
        ASSERT_EQ(d.sections.size(), 1u);
        ASSERT_FALSE(d.sections[0].failed) << d.sections[0].status;
        EXPECT_GT(tjtest::psnr(imageOf(d.sections[0].result.rows, img.width, 3), img), 30.0);
    }
}

TEST(OtherWriters, JfifComponentsNamedRgbAreRgb) {
    const tjtest::Image img = tjtest::photoRgb(33, 20, 12);
    const Rows expected = knownRgbRows(img, {'R', 'G', 'B'});
    for (bool jfifSegment : {false, true}) {
        SCOPED_TRACE(jfifSegment ? "with a JFIF segment" : "without a JFIF segment");
        tjtest::JpegOptions o = rgbStream({'R', 'G', 'B'}, tjtest::StreamLayout::Full);
        o.jfif = jfifSegment;
        EXPECT_EQ(jfifRows(img, o), expected);
    }
    // An Adobe segment that says YCbCr still decides.
    tjtest::JpegOptions o = rgbStream({'R', 'G', 'B'}, tjtest::StreamLayout::Full);
    o.colorTransform = tjtest::ColorTransform::RgbToYCbCr;
    o.adobe = true;
    o.adobeTransform = 1;
    EXPECT_GT(tjtest::psnr(imageOf(jfifRows(img, o), img.width, 3), img), 30.0);
}

// ---- grey and palette images with extra samples ------------------------------

// Packs one sample of `bits` bits a value, most significant bit first.
std::vector<uint8_t> packSamples(const std::vector<uint32_t>& values, uint32_t bits) {
    std::vector<uint8_t> out((values.size() * bits + 7) / 8, 0);
    size_t at = 0;
    for (uint32_t v : values)
        for (uint32_t b = 0; b < bits; ++b, ++at)
            if ((v >> (bits - 1 - b)) & 1u) out[at / 8] |= uint8_t(0x80u >> (at % 8));
    return out;
}

struct ExtraCase {
    const char* name;
    uint32_t photometric, bits, samples, compression;
};

TEST(OtherWriters, GreyAndPaletteExtraSamplesAreDropped) {
    const ExtraCase cases[] = {
        {"palette 8-bit + 1 extra, LZW", 3, 8, 2, 5},
        {"palette 4-bit + 1 extra", 3, 4, 2, 1},
        {"grey 8-bit + 1 extra", 1, 8, 2, 1},
        {"grey 8-bit, 3 samples, PackBits", 1, 8, 3, 32773},
        {"white-is-zero 4-bit + 2 extra", 0, 4, 3, 1},
        {"grey 6-bit + 1 extra", 1, 6, 2, 1},
        {"bilevel, 3 samples", 1, 1, 3, 1},
        {"bilevel + 1 extra", 0, 1, 2, 5},
    };
    const uint32_t width = 13, height = 5;
    for (const ExtraCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t top = (1u << c.bits) - 1;
        Rows expected;
        std::vector<std::vector<uint8_t>> rows;
        for (uint32_t y = 0; y < height; ++y) {
            std::vector<uint32_t> all, first;
            for (uint32_t x = 0; x < width; ++x) {
                first.push_back((x * 7 + y * 3) & top);
                all.push_back(first.back());
                for (uint32_t s = 1; s < c.samples; ++s) all.push_back((x + s * 5 + y) & top);
            }
            expected.push_back(packSamples(first, c.bits));
            rows.push_back(packSamples(all, c.bits));
        }
        std::vector<uint8_t> strip;
        for (const auto& r : rows) {
            if (c.compression == 32773) {
                auto p = tjtest::packBits(r.data(), r.size());
                strip.insert(strip.end(), p.begin(), p.end());
            } else {
                strip.insert(strip.end(), r.begin(), r.end());
            }
        }
        if (c.compression == 5) strip = tjtest::lzwEncode(strip);
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        sizeTags(ifd, width, height, c.bits, c.samples, c.compression, c.photometric);
        ifd.set(338, kShort, std::vector<uint32_t>(c.samples - 1, 0));
        const uint32_t entries = 1u << c.bits;
        if (c.photometric == 3) {
            std::vector<uint32_t> map;
            for (uint32_t k = 0; k < 3 * entries; ++k) map.push_back((k * 4099) & 0xFFFF);
            ifd.set(320, kShort, map);
        }
        ifd.setStrips({strip});
        auto d = tjhost::decodeBytes(filter(), w.finish(), {});
        ASSERT_EQ(d.openStatus, 0);
        ASSERT_EQ(d.sections.size(), 1u);
        ASSERT_FALSE(d.sections[0].failed) << d.sections[0].status;
        const auto& r = d.sections[0].result;
        EXPECT_EQ(r.header.bitsPerPixel, c.bits);
        const uint32_t kind = c.photometric == 3 ? kBitmapPaletted : c.bits == 1 ? kBitmapBiLevel : kBitmapGreyScale;
        EXPECT_EQ(r.header.flags & (kBitmapPaletted | kBitmapBiLevel | kBitmapGreyScale | kBitmapRgb24), kind);
        if (c.photometric == 3) {
            EXPECT_EQ(r.palette.size(), entries);
        }
        EXPECT_EQ(r.rows, expected);
    }
}

std::vector<uint8_t> tiledOldJpeg(const tjtest::Image& img, uint32_t tileWidth, uint32_t tileLength,
                                  Rows* expected) {
    const tjtest::JpegOptions o = tjtest::fieldTablesOptions();
    tjtest::TiffWriter w(true);
    auto& ifd = w.addIfd();
    sizeTags(ifd, img.width, img.height, 8, 3, 6, 6);
    ifd.set(530, kShort, {2, 2});
    expected->assign(img.height, {});
    std::vector<std::vector<uint8_t>> tiles;
    tjtest::EncodedJpeg enc;
    for (uint32_t y0 = 0; y0 < img.height; y0 += tileLength)
        for (uint32_t x0 = 0; x0 < img.width; x0 += tileWidth) {
            const tjtest::Image tile = tjtest::tileOf(img, x0, y0, tileWidth, tileLength);
            std::string err;
            EXPECT_TRUE(tjtest::encodeJpeg(tile, o, &enc, &err)) << err;
            tiles.push_back(enc.entropyData);
            const Rows r = jfifRows(tile, o);
            const size_t keep = size_t(std::min(tileWidth, img.width - x0)) * 3;
            for (uint32_t y = 0; y < tileLength && y0 + y < img.height && y < r.size(); ++y)
                (*expected)[y0 + y].insert((*expected)[y0 + y].end(), r[y].begin(), r[y].begin() + long(keep));
        }
    tjtest::setJpegTableFields(w, ifd, enc, 3);
    tjtest::TileOptions t;
    t.tileWidth = tileWidth;
    t.tileLength = tileLength;
    ifd.setTiles(tiles, t);
    return w.finish();
}

}  // namespace

// ---- every directory is a section, once --------------------------------------

// A small grey image whose every pixel is `value`.
void greyIfd(tjtest::Ifd& ifd, uint32_t width, uint32_t height, uint8_t value) {
    sizeTags(ifd, width, height, 8, 1, 1, 1);
    ifd.setStrips({std::vector<uint8_t>(size_t(width) * height, value)});
}

struct ChainCase {
    std::string name;
    std::vector<uint8_t> bytes;
    // Per section in order: the pixel value of its rows, or -1 for a
    // section that cannot be decoded (reported, no rows).
    std::vector<int> sections;
};

std::vector<ChainCase> chainCases() {
    std::vector<ChainCase> out;
    {
        // The second of three images has 48-bit samples.
        tjtest::TiffWriter w(false);
        greyIfd(w.addIfd(), 8, 4, 10);
        auto& bad = w.addIfd();
        greyIfd(bad, 8, 4, 20);
        bad.set(258, kShort, {48});
        greyIfd(w.addIfd(), 8, 4, 30);
        out.push_back({"second of three does not validate", w.finish(), {10, -1, 30}});
    }
    {
        // The first image does not validate; the two after it follow.
        tjtest::TiffWriter w(true);
        auto& bad = w.addIfd();
        greyIfd(bad, 8, 4, 10);
        bad.set(259, kShort, {34676});
        greyIfd(w.addIfd(), 8, 4, 20);
        greyIfd(w.addIfd(), 8, 4, 30);
        out.push_back({"first of three has an unknown compression", w.finish(), {-1, 20, 30}});
    }
    {
        // A JPEG stream that cannot be opened, between two images.
        tjtest::TiffWriter w(false);
        greyIfd(w.addIfd(), 8, 4, 10);
        auto& jpeg = w.addIfd();
        sizeTags(jpeg, 16, 16, 8, 3, 7, 6);
        jpeg.setStrips({std::vector<uint8_t>(64, 0x33)});
        greyIfd(w.addIfd(), 8, 4, 30);
        out.push_back({"undecodable JPEG stream in the middle", w.finish(), {10, -1, 30}});
    }
    {
        // SubIFDs of a JPEG image are sections too; a SubIFD that does not
        // validate is reported, and the one after it follows.
        tjtest::TiffWriter w(false);
        auto& top = w.addIfd();
        const tjtest::Image img = tjtest::photoRgb(16, 8, 3);
        tjtest::JpegOptions o;
        sizeTags(top, 16, 8, 8, 3, 7, 6);
        top.setStrips({tjtest::encodeJpeg(img, o)});
        auto& a = w.addSubIfd(top);
        greyIfd(a, 8, 4, 40);
        auto& b = w.addSubIfd(top);
        greyIfd(b, 8, 4, 50);
        b.set(258, kShort, {48});
        greyIfd(w.addIfd(), 8, 4, 60);
        // Shown: the JPEG image, SubIFD b (registered last), a, then the next.
        out.push_back({"SubIFDs of a JPEG image, one undecodable", w.finish(), {-2, -1, 40, 60}});
    }
    {
        // Two IFDs that name each other as next.
        tjtest::TiffWriter w(false);
        auto& a = w.addIfd();
        greyIfd(a, 8, 4, 10);
        auto& b = w.addIfd();
        greyIfd(b, 8, 4, 20);
        b.setNextIfd(a);
        out.push_back({"two IFDs naming each other", w.finish(), {10, 20}});
    }
    {
        // A chain that comes back to its second IFD.
        tjtest::TiffWriter w(true);
        greyIfd(w.addIfd(), 8, 4, 10);
        auto& b = w.addIfd();
        greyIfd(b, 8, 4, 20);
        auto& c = w.addIfd();
        greyIfd(c, 8, 4, 30);
        c.setNextIfd(b);
        out.push_back({"chain back to its second IFD", w.finish(), {10, 20, 30}});
    }
    {
        // An IFD that is both the next IFD and a SubIFD, and a SubIFD whose
        // next IFD is the first IFD.
        tjtest::TiffWriter w(false);
        auto& a = w.addIfd();
        greyIfd(a, 8, 4, 10);
        auto& s = w.addSubIfd(a);
        greyIfd(s, 8, 4, 15);
        s.setNextIfd(a);
        auto& b = w.addIfd();
        greyIfd(b, 8, 4, 20);
        b.setNoNext();
        w.finish();
        const uint32_t bAt = w.ifdOffset(b);
        a.set(330, kLong, {w.ifdOffset(s), bAt});
        a.setNextIfd(b);
        // Shown: a, then the SubIFD (registered after the next IFD), then b.
        out.push_back({"one IFD registered twice", w.finish(), {10, 15, 20}});
    }
    return out;
}

TEST(OtherWriters, EveryDirectoryIsOfferedOnceInOrder) {
    for (const ChainCase& c : chainCases()) {
        SCOPED_TRACE(c.name);
        auto d = tjhost::decodeBytes(filter(), c.bytes, {});
        ASSERT_EQ(d.openStatus, 0);
        ASSERT_EQ(d.sections.size(), c.sections.size());
        for (size_t i = 0; i < c.sections.size(); ++i) {
            SCOPED_TRACE("section " + std::to_string(i + 1));
            const auto& s = d.sections[i];
            const uint32_t last = i + 1 == c.sections.size() ? kBreakStreamDone : kBreakSectionFollows;
            ASSERT_FALSE(s.result.breaks.empty());
            EXPECT_EQ(s.result.breaks.back(), last);
            if (c.sections[i] == -1) {
                EXPECT_TRUE(s.failed);
                EXPECT_GT(s.result.errors, 0u);
                EXPECT_TRUE(s.result.rows.empty());
            } else if (c.sections[i] >= 0) {
                EXPECT_FALSE(s.failed) << s.status;
                ASSERT_EQ(s.result.rows.size(), 4u);
                for (const auto& row : s.result.rows)
                    EXPECT_EQ(row, std::vector<uint8_t>(8, uint8_t(c.sections[i])));
            } else {
                EXPECT_FALSE(s.failed) << s.status;  // the JPEG image
            }
        }
        // Positions taken in every section return to the same rows.
        auto file = tjhost::memoryView(c.bytes.data(), c.bytes.size());
        const tjhost::PositionReport report = tjhost::verifyPositions(filter(), file->handle(), 1501, 2);
        ASSERT_EQ(report.openStatus, 0);
        ASSERT_EQ(report.sections.size(), c.sections.size());
        for (size_t s = 0; s < report.sections.size(); ++s)
            EXPECT_EQ(report.sections[s].mismatches, 0u) << "section " << s + 1 << ": " << report.sections[s].firstMismatch;
    }
}
