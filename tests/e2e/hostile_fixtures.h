/*
 * Small valid files of every kind the filter reads, for the hostile-file
 * sweep, the parallel test and the fuzzers' seed corpora: TIFF uncompressed,
 * PackBits, LZW with and without the predictor, the four fax codings,
 * palette, RGB, RGB with an extra sample, CMYK, tiles (also listed under the
 * strip tags), separate planes in strips and tiles, several images with SubIFDs,
 * TIFF behind an EPS header, and JFIF grey, 4:4:4, 4:2:0 and 4:2:0 with
 * restart markers. Each fixture keeps the rows it must decode to where that
 * is plain (uncompressed, PackBits and LZW grey and RGB), so a sweep can
 * first check the pristine file.
 *
 * Header-only; the PackBits and LZW coders are in support/tiff_coders.h.
 */
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/fax_encoder.h"
#include "support/images.h"
#include "support/jpeg_encoder.h"
#include "support/sample_kinds.h"
#include "support/tiff_coders.h"
#include "support/tiff_writer.h"
#include "base/status.h"
#include "support/tiling.h"
#include "support/tiffcp.h"

namespace tjhostile {

struct Fixture {
    std::string name;
    std::vector<uint8_t> bytes;
    uint16_t fileType = 1501;
    // Rows the first section must deliver, when known (empty otherwise).
    std::vector<std::vector<uint8_t>> expectRows;
};

using tjtest::lzwEncode;
using tjtest::packBits;

// A YCbCr Compression 7 image of 16-row strips, each its own JPEG stream
// coded with `o`; with `tablesField` the Huffman and quantisation tables
// stand in JPEGTables and the strips carry none.
inline std::vector<uint8_t> jpegStripsTiff(const tjtest::Image& img, tjtest::JpegOptions o,
                                           bool tablesField) {
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {img.width});
    ifd.set(257, tjtest::kShort, {img.height});
    ifd.set(258, tjtest::kShort, {8, 8, 8});
    ifd.set(259, tjtest::kShort, {7});
    ifd.set(262, tjtest::kShort, {6});
    ifd.set(277, tjtest::kShort, {3});
    ifd.set(278, tjtest::kShort, {16});
    if (tablesField) {
        tjtest::JpegOptions tables = o;
        tables.layout = tjtest::StreamLayout::TablesOnly;
        ifd.setBytes(347, tjtest::kUndefined, tjtest::encodeJpeg(img, tables));
        o.layout = tjtest::StreamLayout::NoTables;
    }
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t y = 0; y < img.height; y += 16) {
        tjtest::Image part(img.width, std::min(16u, img.height - y), 3);
        std::copy(img.row(y), img.row(y) + part.samples.size(), part.samples.begin());
        strips.push_back(tjtest::encodeJpeg(part, o));
    }
    ifd.setStrips(strips);
    return w.finish();
}

inline void differenceRows(std::vector<uint8_t>& data, size_t rowBytes, size_t spp) {
    for (size_t r = 0; r + rowBytes <= data.size(); r += rowBytes)
        for (size_t i = rowBytes; i-- > spp;) data[r + i] = static_cast<uint8_t>(data[r + i] - data[r + i - spp]);
}

enum class Coder { None, PackBits, Lzw, LzwPredictor };

// The rows of an image cut into strips of rowsPerStrip rows, each coded.
inline std::vector<std::vector<uint8_t>> codeStrips(const std::vector<uint8_t>& pixels,
                                                    size_t rowBytes, uint32_t rowsPerStrip,
                                                    size_t spp, Coder coder) {
    std::vector<std::vector<uint8_t>> strips;
    const size_t stripBytes = rowBytes * rowsPerStrip;
    for (size_t at = 0; at < pixels.size(); at += stripBytes) {
        const size_t end = at + stripBytes < pixels.size() ? at + stripBytes : pixels.size();
        std::vector<uint8_t> raw(pixels.begin() + static_cast<long>(at),
                                 pixels.begin() + static_cast<long>(end));
        switch (coder) {
            case Coder::None: strips.push_back(raw); break;
            case Coder::PackBits: {
                std::vector<uint8_t> s;
                for (size_t r = 0; r < raw.size(); r += rowBytes) {
                    auto p = packBits(raw.data() + r, rowBytes);
                    s.insert(s.end(), p.begin(), p.end());
                }
                strips.push_back(s);
                break;
            }
            case Coder::Lzw: strips.push_back(lzwEncode(raw)); break;
            case Coder::LzwPredictor:
                differenceRows(raw, rowBytes, spp);
                strips.push_back(lzwEncode(raw));
                break;
        }
    }
    return strips;
}

inline std::vector<std::vector<uint8_t>> splitRows(const std::vector<uint8_t>& pixels,
                                                   size_t rowBytes) {
    std::vector<std::vector<uint8_t>> rows;
    for (size_t at = 0; at + rowBytes <= pixels.size(); at += rowBytes)
        rows.emplace_back(pixels.begin() + static_cast<long>(at),
                          pixels.begin() + static_cast<long>(at + rowBytes));
    return rows;
}

struct Layout {
    uint32_t width, height;
    uint16_t bits = 8, spp = 1, photometric = 1, compression = 1;
    uint32_t rowsPerStrip = 8;
};

inline uint16_t compressionOf(Coder c) {
    return c == Coder::None ? 1 : c == Coder::PackBits ? 32773 : 5;
}

// Fills the usual fields of an image directory and its strips.
inline void fillIfd(tjtest::Ifd& ifd, const Layout& l, const std::vector<std::vector<uint8_t>>& strips) {
    using namespace tjtest;
    ifd.set(256, kShort, {l.width});
    ifd.set(257, kShort, {l.height});
    if (l.spp == 1) ifd.set(258, kShort, {l.bits});
    else ifd.set(258, kShort, std::vector<uint32_t>(l.spp, l.bits));
    ifd.set(259, kShort, {l.compression});
    ifd.set(262, kShort, {l.photometric});
    ifd.set(277, kShort, {l.spp});
    ifd.set(278, kShort, {l.rowsPerStrip});
    ifd.set(284, kShort, {1});
    ifd.set(282, kRational, {72, 1});
    ifd.set(283, kRational, {72, 1});
    ifd.setStrips(strips);
}

// The Compression 6 table fields (JPEGQTables, JPEGDCTables, JPEGACTables)
// of an image of `components` components coded with enc's tables 0 (the
// first component) and 1 (the others).
inline void setJpegTableFields(tjtest::TiffWriter& w, tjtest::Ifd& ifd, const tjtest::EncodedJpeg& enc,
                               int components) {
    std::vector<tjtest::Blob> q, dc, ac;
    for (int i = 0; i < components; ++i) {
        const size_t t = i == 0 ? 0 : 1;
        q.push_back(w.addBlob(tjtest::tiffQuantTable(enc.quantTables[t])));
        dc.push_back(w.addBlob(tjtest::tiffHuffmanTable(enc.dcTables[t])));
        ac.push_back(w.addBlob(tjtest::tiffHuffmanTable(enc.acTables[t])));
    }
    ifd.setOffsets(519, tjtest::kLong, q);
    ifd.setOffsets(520, tjtest::kLong, dc);
    ifd.setOffsets(521, tjtest::kLong, ac);
}

// An 8-bit image of any sample count as one TIFF.
inline Fixture sampleImage(const std::string& name, const tjtest::Image& img, uint16_t photometric,
                           Coder coder, uint32_t rowsPerStrip, bool bigEndian) {
    tjtest::TiffWriter w(bigEndian);
    auto& ifd = w.addIfd();
    Layout l{img.width, img.height, 8, static_cast<uint16_t>(img.components), photometric,
             compressionOf(coder), rowsPerStrip};
    fillIfd(ifd, l, codeStrips(img.samples, img.rowBytes(), rowsPerStrip, img.components, coder));
    if (coder == Coder::LzwPredictor) ifd.set(317, tjtest::kShort, {2});
    if (img.components == 4 && photometric == 2) ifd.set(338, tjtest::kShort, {2});
    Fixture f{name, w.finish(), 1501, {}};
    if (photometric == 1 || (photometric == 2 && img.components == 3))
        f.expectRows = splitRows(img.samples, img.rowBytes());
    return f;
}

struct Chunking {
    uint32_t tileWidth = 16, tileLength = 16;  // tileWidth 0: strips of tileLength rows
    bool separate = false;                     // one plane per sample
    bool underStripTags = false;               // tiles listed under the strip tags
};

// An 8-bit image (or a bilevel page, bits 1) in tiles or separate planes,
// each chunk coded on its own.
inline Fixture chunkedImage(const std::string& name, const std::vector<std::vector<uint8_t>>& rows,
                            Layout l, Coder coder, Chunking c, bool bigEndian) {
    tjtest::TiffWriter w(bigEndian);
    auto& ifd = w.addIfd();
    l.compression = compressionOf(coder);
    const std::vector<tjtest::Rows> planes =
        c.separate ? tjtest::splitPlanes(rows, l.width, l.spp, l.bits) : std::vector<tjtest::Rows>{rows};
    const uint32_t pixelBits = c.separate ? l.bits : uint32_t(l.bits) * l.spp;
    const size_t chunkSpp = c.separate ? 1 : l.spp;
    std::vector<std::vector<uint8_t>> chunks;
    for (const auto& plane : planes) {
        const uint32_t chunkWidth = c.tileWidth ? c.tileWidth : l.width;
        const size_t chunkRowBytes = (size_t(chunkWidth) * pixelBits + 7) / 8;
        auto raw = c.tileWidth ? tjtest::cutTiles(plane, l.width, pixelBits, c.tileWidth, c.tileLength)
                               : tjtest::joinStrips(plane, c.tileLength);
        for (auto& chunk : raw) {
            auto coded = codeStrips(chunk, chunkRowBytes, uint32_t(chunk.size() / chunkRowBytes), chunkSpp, coder);
            chunks.push_back(coded.empty() ? std::vector<uint8_t>{} : coded[0]);
        }
    }
    l.rowsPerStrip = c.tileWidth ? l.height : c.tileLength;
    fillIfd(ifd, l, {});
    if (c.tileWidth) {
        ifd.erase(278);
        tjtest::TileOptions t;
        t.tileWidth = c.tileWidth;
        t.tileLength = c.tileLength;
        t.underStripTags = c.underStripTags;
        ifd.setTiles(chunks, t);
    } else {
        ifd.setStrips(chunks);
    }
    if (c.separate) ifd.set(284, tjtest::kShort, {2});
    if (coder == Coder::LzwPredictor) ifd.set(317, tjtest::kShort, {2});
    if (l.spp == 4 && l.photometric == 2) ifd.set(338, tjtest::kShort, {2});
    Fixture f{name, w.finish(), 1501, {}};
    if (l.photometric <= 1 || (l.photometric == 2 && l.spp == 3)) f.expectRows = rows;
    return f;
}

inline std::vector<faxenc::Pixels> pageRows(const tjtest::Bilevel& page) {
    std::vector<faxenc::Pixels> rows;
    for (uint32_t y = 0; y < page.height; ++y) {
        faxenc::Pixels r(page.width);
        for (uint32_t x = 0; x < page.width; ++x) r[x] = page.black(x, y) ? 1 : 0;
        rows.push_back(r);
    }
    return rows;
}

// A bilevel page coded with one of the fax codings, in strips.
inline Fixture faxImage(const std::string& name, faxenc::Coding coding, uint32_t width,
                        uint32_t height, uint32_t rowsPerStrip) {
    const tjtest::Bilevel page = tjtest::documentPage(width, height);
    const auto rows = pageRows(page);
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t y = 0; y < height; y += rowsPerStrip) {
        std::vector<faxenc::Pixels> part(rows.begin() + y,
                                         rows.begin() + (y + rowsPerStrip < height ? y + rowsPerStrip : height));
        strips.push_back(faxenc::encodeStrip(part, coding));
    }
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    const uint16_t compression = coding == faxenc::Coding::Mh ? 2 : coding == faxenc::Coding::T6 ? 4 : 3;
    fillIfd(ifd, {width, height, 1, 1, 0, compression, rowsPerStrip}, strips);
    if (coding == faxenc::Coding::T4OneD) ifd.set(292, tjtest::kLong, {0});
    if (coding == faxenc::Coding::T4TwoD) ifd.set(292, tjtest::kLong, {1});
    if (coding == faxenc::Coding::T6) ifd.set(293, tjtest::kLong, {0});
    Fixture f{name, w.finish(), 1501, {}};
    // Photometric 0: delivered as decoded, 1 for black.
    f.expectRows = splitRows(page.bits, page.rowBytes());
    return f;
}

// What the open of a damaged file may answer: success, a damaged or
// unsupported stream, a BigTIFF header (a version byte turned into 43)
// naming a first IFD beyond 4 GiB (26), or a JPEG process refused by name
// (arithmetic, lossless, hierarchical) or a progressive image above the
// coefficient limit.
inline bool knownOpenStatus(int16_t status) {
    return status == kStatusOk || status == kStatusBadStream || status == kStatusJpegUnsupported ||
           status == kStatusBeyond4GiB || (status >= kStatusJpegArithmetic && status <= kStatusJpegTooLarge);
}

inline Fixture jpegImage(const std::string& name, const tjtest::Image& img,
                         const tjtest::Sampling& sampling, uint16_t restartInterval) {
    tjtest::JpegOptions opt;
    opt.quality = 75;
    opt.sampling = sampling;
    opt.restartInterval = restartInterval;
    return {name, tjtest::encodeJpeg(img, opt), 1535, {}};
}

inline std::vector<Fixture> tiffFixtures() {
    using tjtest::Image;
    std::vector<Fixture> out;
    const Image grey = tjtest::greyImage(24, 20);
    const Image rgb = tjtest::photoRgb(20, 14);
    out.push_back(sampleImage("tiff-none-grey8", grey, 1, Coder::None, 7, false));
    out.push_back(sampleImage("tiff-none-grey8-be", grey, 1, Coder::None, 20, true));
    out.push_back(sampleImage("tiff-packbits-grey8", grey, 1, Coder::PackBits, 8, false));
    out.push_back(sampleImage("tiff-lzw-grey8", tjtest::greyImage(32, 24, 3), 1, Coder::Lzw, 8, true));
    out.push_back(sampleImage("tiff-lzw-rgb-predictor", rgb, 2, Coder::LzwPredictor, 5, false));
    out.push_back(sampleImage("tiff-none-rgb", rgb, 2, Coder::None, 4, true));
    {
        Image rgba(12, 9, 4);
        for (size_t i = 0; i < rgba.samples.size(); ++i) rgba.samples[i] = static_cast<uint8_t>(i * 7);
        out.push_back(sampleImage("tiff-packbits-rgba", rgba, 2, Coder::PackBits, 3, false));
        out.push_back(sampleImage("tiff-none-cmyk", rgba, 5, Coder::None, 9, false));
    }
    {
        // Palette, 4 bits a pixel, with a 16-entry colour map.
        Image pal(16, 10, 1);
        for (uint32_t y = 0; y < 10; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                pal.samples[y * 8 + x] = static_cast<uint8_t>(((x + y) & 15) << 4 | ((x * 3 + y) & 15));
        pal.samples.resize(80);
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        fillIfd(ifd, {16, 10, 4, 1, 3, 32773, 5}, codeStrips(pal.samples, 8, 5, 1, Coder::PackBits));
        std::vector<uint32_t> map;
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 16; ++i) map.push_back(static_cast<uint32_t>((i * 4099 + c * 20000) & 0xFFFF));
        ifd.set(320, tjtest::kShort, map);
        out.push_back({"tiff-packbits-palette4", w.finish(), 1501, splitRows(pal.samples, 8)});
    }
    {
        const tjtest::Bilevel page = tjtest::documentPage(60, 16);
        tjtest::TiffWriter w(true);
        auto& ifd = w.addIfd();
        fillIfd(ifd, {60, 16, 1, 1, 0, 1, 6}, codeStrips(page.bits, page.rowBytes(), 6, 1, Coder::None));
        out.push_back({"tiff-none-bilevel", w.finish(), 1501, splitRows(page.bits, page.rowBytes())});
    }
    {
        // Tiles with partial edge tiles, and separate planes.
        const Image g = tjtest::greyImage(40, 28, 13);
        const auto gRows = splitRows(g.samples, g.rowBytes());
        const auto rgbRows = splitRows(rgb.samples, rgb.rowBytes());
        Image cmyk(20, 14, 4);
        for (size_t i = 0; i < cmyk.samples.size(); ++i) cmyk.samples[i] = static_cast<uint8_t>(i * 11);
        const auto cmykRows = splitRows(cmyk.samples, cmyk.rowBytes());
        const tjtest::Bilevel page = tjtest::documentPage(72, 20);
        const auto pageBits = splitRows(page.bits, page.rowBytes());
        out.push_back(chunkedImage("tiff-lzw-grey8-tiles", gRows, {40, 28}, Coder::Lzw, {}, false));
        out.push_back(chunkedImage("tiff-packbits-rgb-tiles-strip-tags", rgbRows, {20, 14, 8, 3, 2},
                                   Coder::PackBits, {16, 16, false, true}, true));
        out.push_back(chunkedImage("tiff-none-bilevel-tiles", pageBits, {72, 20, 1, 1, 0}, Coder::None,
                                   {32, 16}, false));
        out.push_back(chunkedImage("tiff-lzw-rgb-planes-predictor", rgbRows, {20, 14, 8, 3, 2},
                                   Coder::LzwPredictor, {0, 5, true}, false));
        out.push_back(chunkedImage("tiff-none-cmyk-planes-tiles", cmykRows, {20, 14, 8, 4, 5}, Coder::None,
                                   {16, 16, true}, true));
    }
    out.push_back(faxImage("tiff-fax-mh", faxenc::Coding::Mh, 100, 24, 12));
    out.push_back(faxImage("tiff-fax-g3-1d", faxenc::Coding::T4OneD, 100, 24, 24));
    out.push_back(faxImage("tiff-fax-g3-2d", faxenc::Coding::T4TwoD, 72, 30, 10));
    out.push_back(faxImage("tiff-fax-g4", faxenc::Coding::T6, 96, 30, 30));
    {
        // Three images and two SubIFDs: IFD 0 (grey) with SubIFDs A (LZW
        // grey) and B (bilevel), chained to IFD 1 (PackBits RGB).
        tjtest::TiffWriter w(false);
        auto& first = w.addIfd();
        const Image g = tjtest::greyImage(16, 8, 5);
        fillIfd(first, {16, 8, 8, 1, 1, 1, 8}, codeStrips(g.samples, 16, 8, 1, Coder::None));
        auto& a = w.addSubIfd(first);
        const Image ga = tjtest::greyImage(8, 6, 9);
        fillIfd(a, {8, 6, 8, 1, 1, 5, 3}, codeStrips(ga.samples, 8, 3, 1, Coder::Lzw));
        auto& b = w.addSubIfd(first);
        const tjtest::Bilevel page = tjtest::documentPage(16, 6);
        fillIfd(b, {16, 6, 1, 1, 0, 1, 6}, codeStrips(page.bits, 2, 6, 1, Coder::None));
        auto& second = w.addIfd();
        const Image c = tjtest::photoRgb(6, 5, 11);
        fillIfd(second, {6, 5, 8, 3, 2, 32773, 2}, codeStrips(c.samples, 18, 2, 3, Coder::PackBits));
        out.push_back({"tiff-multi-subifds", w.finish(), 1501, splitRows(g.samples, 16)});
    }
    // JPEG inside TIFF, by its three routes.
    {
        // A whole interchange stream (JPEGInterchangeFormat and its length).
        const Image img = tjtest::photoRgb(24, 18, 21);
        tjtest::JpegOptions o;
        o.sampling = tjtest::kSampling420;
        const auto jpeg = tjtest::encodeJpeg(img, o);
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        fillIfd(ifd, {24, 18, 8, 3, 6, 6, 18}, {});
        ifd.erase(273);
        ifd.erase(279);
        const tjtest::Blob blob = w.addBlob(jpeg);
        ifd.setOffsets(513, tjtest::kLong, {blob});
        ifd.set(514, tjtest::kLong, {static_cast<uint32_t>(jpeg.size())});
        out.push_back({"tiff-jpeg-interchange", w.finish(), 1501, {}});
    }
    {
        // Compression 7: JPEGTables, then an abbreviated stream per strip.
        const Image img = tjtest::greyImage(20, 24, 23);
        tjtest::JpegOptions tables;
        tables.layout = tjtest::StreamLayout::TablesOnly;
        tjtest::TiffWriter w(true);
        auto& ifd = w.addIfd();
        std::vector<std::vector<uint8_t>> strips;
        for (uint32_t y = 0; y < 24; y += 8) {
            Image part(20, 8, 1);
            std::copy(img.row(y), img.row(y) + 160, part.samples.begin());
            tjtest::JpegOptions o;
            o.layout = tjtest::StreamLayout::NoTables;
            strips.push_back(tjtest::encodeJpeg(part, o));
        }
        fillIfd(ifd, {20, 24, 8, 1, 1, 7, 8}, strips);
        ifd.setBytes(347, tjtest::kUndefined, tjtest::encodeJpeg(img, tables));
        out.push_back({"tiff-jpeg-c7-tables", w.finish(), 1501, {}});
    }
    {
        // Compression 7 tiles: JPEGTables, then an abbreviated stream per
        // 16 x 16 tile, YCbCr 4:2:0; the edge tiles padded.
        const Image img = tjtest::photoRgb(40, 24, 27);
        tjtest::JpegOptions tables;
        tables.sampling = tjtest::kSampling420;
        tables.layout = tjtest::StreamLayout::TablesOnly;
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        std::vector<std::vector<uint8_t>> tiles;
        for (uint32_t y0 = 0; y0 < 24; y0 += 16)
            for (uint32_t x0 = 0; x0 < 40; x0 += 16) {
                Image tile(16, 16, 3);
                for (uint32_t y = 0; y < 16; ++y)
                    for (uint32_t x = 0; x < 16; ++x)
                        for (uint32_t c = 0; c < 3; ++c)
                            tile.at(x, y, c) = img.at(std::min(x0 + x, 39u), std::min(y0 + y, 23u), c);
                tjtest::JpegOptions o;
                o.sampling = tjtest::kSampling420;
                o.layout = tjtest::StreamLayout::NoTables;
                tiles.push_back(tjtest::encodeJpeg(tile, o));
            }
        fillIfd(ifd, {40, 24, 8, 3, 6, 7, 24}, {});
        ifd.erase(278);
        ifd.setTiles(tiles);
        ifd.setBytes(347, tjtest::kUndefined, tjtest::encodeJpeg(img, tables));
        out.push_back({"tiff-jpeg-c7-tiles", w.finish(), 1501, {}});
    }
    {
        // Compression 6: tables in JPEGQTables, JPEGDCTables, JPEGACTables,
        // the entropy-coded data in one strip, restarts every MCU.
        const Image img = tjtest::photoRgb(16, 16, 25);
        tjtest::JpegOptions o;
        o.sampling = tjtest::kSampling444;
        o.restartInterval = 1;
        o.quantTableNo = {0, 1, 1};
        o.dcTableNo = {0, 1, 1};
        o.acTableNo = {0, 1, 1};
        tjtest::EncodedJpeg enc;
        std::string err;
        if (tjtest::encodeJpeg(img, o, &enc, &err)) {
            tjtest::TiffWriter w(false);
            auto& ifd = w.addIfd();
            fillIfd(ifd, {16, 16, 8, 3, 6, 6, 16}, {enc.entropyData});
            ifd.set(530, tjtest::kShort, {1, 1});
            ifd.set(515, tjtest::kShort, {1});
            setJpegTableFields(w, ifd, enc, 3);
            out.push_back({"tiff-jpeg-c6-fields", w.finish(), 1501, {}});
        }
    }
    {
        tjtest::TiffWriter w(false);
        w.setLeadingHeader(30);
        auto& ifd = w.addIfd();
        fillIfd(ifd, {24, 20, 8, 1, 1, 1, 10}, codeStrips(grey.samples, 24, 10, 1, Coder::None));
        out.push_back({"tiff-eps-header", w.finish(), 1504, splitRows(grey.samples, 24)});
    }
    return out;
}

inline std::vector<Fixture> jpegFixtures() {
    std::vector<Fixture> out;
    out.push_back(jpegImage("jpeg-grey", tjtest::greyImage(24, 17), {}, 0));
    out.push_back(jpegImage("jpeg-444", tjtest::photoRgb(16, 16), tjtest::kSampling444, 0));
    out.push_back(jpegImage("jpeg-420", tjtest::photoRgb(33, 17), tjtest::kSampling420, 0));
    out.push_back(jpegImage("jpeg-420-restarts", tjtest::photoRgb(40, 32), tjtest::kSampling420, 2));
    {
        // 4:1:1, 16-bit quantisation tables (SOF1), optimal Huffman tables,
        // one table per segment, a comment.
        tjtest::JpegOptions opt;
        opt.sampling = tjtest::kSampling411;
        opt.quant16 = true;
        opt.huffman = tjtest::HuffmanChoice::Optimal;
        opt.tablesInOneSegment = false;
        opt.comment = "hostile";
        out.push_back({"jpeg-411-sof1", tjtest::encodeJpeg(tjtest::photoRgb(35, 12), opt), 1535, {}});
    }
    {
        // RGB stored as it is, told by an APP14 segment; 4:2:2 with restarts.
        tjtest::JpegOptions opt;
        opt.sampling = tjtest::kSampling422;
        opt.colorTransform = tjtest::ColorTransform::None;
        opt.jfif = false;
        opt.adobe = true;
        opt.adobeTransform = 0;
        opt.restartInterval = 1;
        out.push_back({"jpeg-422-adobe-rgb", tjtest::encodeJpeg(tjtest::photoRgb(20, 10), opt), 1535, {}});
    }
    {
        // A JPEG behind a 128-byte MacBinary header (type JPEG, creator 8BIM).
        std::vector<uint8_t> b(128, 0);
        b[1] = 4;
        for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<uint8_t>("name"[i]);
        const char* tc = "JPEG8BIM";
        for (int i = 0; i < 8; ++i) b[65 + i] = static_cast<uint8_t>(tc[i]);
        const auto jpeg = tjtest::encodeJpeg(tjtest::greyImage(16, 9), {});
        b.insert(b.end(), jpeg.begin(), jpeg.end());
        out.push_back({"jpeg-macbinary", b, 1535, {}});
    }
    {
        // Progressive: successive approximation with restarts (4:2:0), and
        // spectral bands (grey).
        tjtest::JpegOptions opt;
        opt.quality = 75;
        opt.sampling = tjtest::kSampling420;
        opt.restartInterval = 3;
        opt.progressive = tjtest::progressiveScript(tjtest::ScanScript::Successive, 3);
        out.push_back({"jpeg-progressive-420", tjtest::encodeJpeg(tjtest::photoRgb(30, 20), opt), 1535, {}});
        tjtest::JpegOptions bands;
        bands.quality = 75;
        bands.progressive = tjtest::progressiveScript(tjtest::ScanScript::SpectralBands, 1);
        out.push_back({"jpeg-progressive-grey", tjtest::encodeJpeg(tjtest::greyImage(21, 13), bands), 1535, {}});
    }
    {
        // Four components: Adobe CMYK, and progressive YCCK with K and Y
        // sampled 2x2.
        tjtest::JpegOptions cmyk;
        cmyk.quality = 75;
        cmyk.jfif = false;
        cmyk.adobe = true;
        cmyk.adobeTransform = 0;
        cmyk.colorTransform = tjtest::ColorTransform::CmykInverted;
        out.push_back({"jpeg-cmyk-adobe", tjtest::encodeJpeg(tjtest::noise(16, 12, 4, 5), cmyk), 1535, {}});
        tjtest::JpegOptions ycck = cmyk;
        ycck.adobeTransform = 2;
        ycck.colorTransform = tjtest::ColorTransform::CmykToYcck;
        ycck.sampling = {{2, 2}, {1, 1}, {1, 1}, {2, 2}};
        ycck.progressive = tjtest::progressiveScript(tjtest::ScanScript::DcThenAc, 4);
        out.push_back({"jpeg-ycck-progressive", tjtest::encodeJpeg(tjtest::gradient(24, 18, 4), ycck), 1535, {}});
    }
    {
        // Compression 7 of a separated (CMYK) image: one whole stream.
        const tjtest::Image ink = tjtest::gradient(20, 12, 4);
        tjtest::JpegOptions o;
        o.quality = 75;
        o.jfif = false;
        o.colorTransform = tjtest::ColorTransform::None;
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        ifd.set(256, tjtest::kShort, {ink.width});
        ifd.set(257, tjtest::kShort, {ink.height});
        ifd.set(258, tjtest::kShort, {8, 8, 8, 8});
        ifd.set(259, tjtest::kShort, {7});
        ifd.set(262, tjtest::kShort, {5});
        ifd.set(277, tjtest::kShort, {4});
        ifd.set(278, tjtest::kShort, {ink.height});
        ifd.setStrips({tjtest::encodeJpeg(ink, o)});
        out.push_back({"tiff-jpeg-c7-cmyk", w.finish(), 1501, {}});
    }
    {
        // Compression 7 with a progressive 4:2:0 stream in each of its
        // 16-row strips.
        const tjtest::Image img = tjtest::photoRgb(24, 40, 6);
        tjtest::JpegOptions o;
        o.quality = 75;
        o.sampling = tjtest::kSampling420;
        o.progressive = tjtest::progressiveScript(tjtest::ScanScript::DcRefinements, 3);
        out.push_back({"tiff-jpeg-c7-progressive-strips", jpegStripsTiff(img, o, false), 1501, {}});
    }
    return out;
}

// Fax files made by libtiff's tiffcp (an independent encoder, used as a
// black box) from an uncompressed bilevel page: EOL alignment, fill bits
// and FillOrder 2 as another writer makes them. Empty without tiffcp.
inline std::vector<Fixture> tiffcpFaxFixtures() {
    std::vector<Fixture> out;
#ifdef TJ_TEST_TMPDIR
    if (std::system("command -v tiffcp >/dev/null 2>&1") != 0) return out;
    const tjtest::Bilevel page = tjtest::documentPage(120, 26, 5);
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    fillIfd(ifd, {120, 26, 1, 1, 0, 1, 26}, codeStrips(page.bits, page.rowBytes(), 26, 1, Coder::None));
    const auto source = w.finish();
    // Names of this process only: ctest runs test programs side by side.
    const std::string dir = std::string(TJ_TEST_TMPDIR) + "/hostile-" + std::to_string(getpid());
    const std::string in = dir + "-source.tif";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(source.data()),
                                               static_cast<long>(source.size()));
    const struct {
        const char* name;
        const char* options;
    } variants[] = {
        {"tiffcp-g3-1d-fill", "-c g3:1d:fill -r 9"},
        {"tiffcp-g3-2d-lsb2msb", "-c g3:2d -f lsb2msb -r 13"},
        {"tiffcp-g4-lsb2msb", "-c g4 -f lsb2msb"},
    };
    for (const auto& v : variants) {
        const std::string outPath = dir + "-" + v.name + ".tif";
        const std::string cmd = std::string("tiffcp ") + v.options + " " + in + " " + outPath + " 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) continue;
        std::ifstream f(outPath, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::remove(outPath.c_str());
        if (!bytes.empty()) out.push_back({v.name, bytes, 1501, splitRows(page.bits, page.rowBytes())});
    }
    std::remove(in.c_str());
#endif
    return out;
}

// The sweep's single-byte corruptions of fixture number `index`: 400
// variants, half of them at places in the first 256 bytes (where the
// structure is) and the others anywhere, each place given one of the values
// damage makes. fn(i, at, old, bytes) is called for each, bytes the variant.
template <typename Fn>
void forEachCorruption(const Fixture& f, size_t index, Fn&& fn) {
    std::mt19937 rng(static_cast<uint32_t>(0x5eed + index));
    for (int i = 0; i < 400; ++i) {
        const size_t limit = (i % 2 == 0 && f.bytes.size() > 256) ? 256 : f.bytes.size();
        const size_t at = rng() % limit;
        std::vector<uint8_t> bytes = f.bytes;
        const uint8_t old = bytes[at];
        switch (rng() % 5) {
            case 0: bytes[at] = 0x00; break;
            case 1: bytes[at] = 0xFF; break;
            case 2: bytes[at] = old ^ 0x80; break;
            case 3: bytes[at] = static_cast<uint8_t>(old + 1); break;
            default: bytes[at] = static_cast<uint8_t>(rng()); break;
        }
        if (bytes[at] == old) bytes[at] = static_cast<uint8_t>(~old);
        fn(i, at, old, bytes);
    }
}

// The sample kinds and compressions beyond 8-bit samples: Deflate, 2-, 12-,
// 16- and 32-bit samples (with the predictor), signed samples, 3-bit
// palette indices, old-style LZW, YCbCr strips, and BigTIFF (written by
// tiffcp, when it is there).
inline std::vector<Fixture> sampleKindFixtures() {
    std::vector<Fixture> out;
    const struct {
        const char* name;
        uint16_t bits, spp, photometric, compression;
        bool bigEndian, isSigned, predictor, oldStyleLzw;
    } kinds[] = {
        {"tiff-deflate-grey8", 8, 1, 1, 8, false, false, false, false},
        {"tiff-deflate-rgb16-predictor", 16, 3, 2, 32946, true, false, true, false},
        {"tiff-lzw-grey12-predictor", 12, 1, 1, 5, false, false, true, false},
        {"tiff-packbits-grey2", 2, 1, 1, 32773, false, false, false, false},
        {"tiff-none-grey32-signed", 32, 1, 1, 1, false, true, false, false},
        {"tiff-none-palette3", 3, 1, 3, 1, false, false, false, false},
        {"tiff-deflate-cmyk16", 16, 4, 5, 8, false, false, false, false},
        {"tiff-lzw-oldstyle-grey8", 8, 1, 1, 5, false, false, false, true},
    };
    tjtest::KindFixture grey8;
    for (const auto& k : kinds) {
        tjtest::KindSpec desc;
        desc.bits = k.bits;
        desc.spp = k.spp;
        desc.photometric = k.photometric;
        desc.compression = k.compression;
        desc.bigEndian = k.bigEndian;
        desc.isSigned = k.isSigned;
        desc.predictor = k.predictor;
        desc.oldStyleLzw = k.oldStyleLzw;
        desc.width = 13;
        desc.height = 9;
        desc.rowsPerStrip = 4;
        tjtest::KindFixture f = tjtest::makeKind(desc);
        out.push_back({k.name, f.file, 1501, f.delivered});
        if (out.size() == 1) grey8 = f;
    }
    for (const auto& y : {std::make_pair(2u, 2u), std::make_pair(4u, 2u)}) {
        tjtest::YCbCrSpec desc;
        desc.h = y.first;
        desc.v = y.second;
        desc.width = 11;
        desc.height = 7;
        desc.compression = y.first == 2 ? 8 : 1;
        std::vector<std::vector<uint8_t>> rows;
        const auto file = tjtest::makeYCbCr(desc);
        if (!tjtest::libtiffRgbRows(file, &rows)) rows.clear();
        out.push_back({y.first == 2 ? "tiff-deflate-ycbcr22" : "tiff-none-ycbcr42", file, 1501, rows});
    }
    std::vector<uint8_t> big;
    if (tjtest::tiffcp(grey8.file, {"-c", "lzw", "-8", "-r", "3"}, &big))
        out.push_back({"tiffcp-bigtiff-lzw-grey8", big, 1501, grey8.delivered});
    {
        // 16-bit RGB in Deflate tiles with the predictor, partial edge tiles.
        tjtest::KindSpec desc;
        desc.spp = 3;
        desc.photometric = 2;
        desc.width = 21;
        desc.height = 18;
        const tjtest::KindFixture f = tjtest::makeKind(desc);
        std::vector<uint8_t> tiled;
        if (tjtest::tiffcp(f.file, {"-c", "zip:2", "-t", "-w", "16", "-l", "16"}, &tiled))
            out.push_back({"tiffcp-deflate-rgb16-predictor-tiles", tiled, 1501, f.delivered});
    }
    return out;
}

inline std::vector<Fixture> allFixtures() {
    auto all = tiffFixtures();
    for (auto& f : sampleKindFixtures()) all.push_back(std::move(f));
    for (auto& f : tiffcpFaxFixtures()) all.push_back(std::move(f));
    for (auto& f : jpegFixtures()) all.push_back(std::move(f));
    return all;
}

}  // namespace tjhostile
