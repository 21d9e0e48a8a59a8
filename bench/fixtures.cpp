/*
 * Making the benchmark images. Uncompressed TIFF files come from the test
 * writer; tiffcp turns each into its compressed, tiled or planar variants;
 * JPEG streams come from the test encoder and are stored both as JFIF files
 * and as single-strip Compression 7 TIFF files. The growth pairs are a small
 * image and the same image repeated side by side and top to bottom, so that
 * both hold the same content per pixel.
 */
#include "bench/fixtures.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/images.h"
#include "support/sample_kinds.h"
#include "support/tiff_coders.h"
#include "support/jpeg_encoder.h"
#include "support/pyramid.h"
#include "support/tiff_writer.h"

namespace tjbench {
namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

struct Resolution {
    uint32_t x, y;
};
constexpr Resolution kFaxDpi{204, 196};
constexpr Resolution kDpi300{300, 300};

// Pixels of one source picture, packed rows.
struct Pixels {
    uint32_t width = 0, height = 0;
    uint32_t samples = 1;     // per pixel
    uint32_t bits = 8;        // per sample (1: a bilevel page, WhiteIsZero)
    uint32_t photometric = 1;
    Resolution dpi = kDpi300;
    std::vector<uint8_t> bytes;
    size_t rowBytes() const { return (size_t(width) * samples * bits + 7) / 8; }
};

// An uncompressed, chunky TIFF of the pixels in strips of `rowsPerStrip`.
std::vector<uint8_t> uncompressedTiff(const Pixels& p, uint32_t rowsPerStrip) {
    const size_t rowBytes = p.rowBytes();
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kLong, {p.width});
    ifd.set(257, tjtest::kLong, {p.height});
    ifd.set(258, tjtest::kShort, std::vector<uint32_t>(p.samples, p.bits));
    ifd.set(259, tjtest::kShort, {1});
    ifd.set(262, tjtest::kShort, {p.photometric});
    ifd.set(277, tjtest::kShort, {p.samples});
    ifd.set(278, tjtest::kLong, {rowsPerStrip});
    ifd.set(282, tjtest::kRational, {p.dpi.x, 1});
    ifd.set(283, tjtest::kRational, {p.dpi.y, 1});
    ifd.set(284, tjtest::kShort, {1});
    ifd.set(296, tjtest::kShort, {2});
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t y = 0; y < p.height; y += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, p.height - y);
        const uint8_t* from = p.bytes.data() + size_t(y) * rowBytes;
        strips.emplace_back(from, from + size_t(rows) * rowBytes);
    }
    ifd.setStrips(strips);
    return w.finish();
}

// A single-strip Compression 7 TIFF holding a whole JPEG stream.
std::vector<uint8_t> jpegTiff(const std::vector<uint8_t>& stream, uint32_t width, uint32_t height,
                              uint32_t components, uint32_t subH, uint32_t subV) {
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kLong, {width});
    ifd.set(257, tjtest::kLong, {height});
    ifd.set(258, tjtest::kShort, std::vector<uint32_t>(components, 8));
    ifd.set(259, tjtest::kShort, {7});
    ifd.set(262, tjtest::kShort, {components == 3 ? 6u : 1u});
    ifd.set(277, tjtest::kShort, {components});
    ifd.set(278, tjtest::kLong, {height});
    ifd.set(282, tjtest::kRational, {300, 1});
    ifd.set(283, tjtest::kRational, {300, 1});
    ifd.set(284, tjtest::kShort, {1});
    ifd.set(296, tjtest::kShort, {2});
    if (components == 3) ifd.set(530, tjtest::kShort, {subH, subV});
    ifd.setStrips({stream});
    return w.finish();
}

bool runTiffcp(const FixtureOptions& o, const std::string& args, const std::string& from,
               const std::string& to, std::string* error) {
    const std::string cmd = "'" + o.tiffcp + "' " + args + " '" + from + "' '" + to + "' 2>/dev/null";
    std::remove(to.c_str());
    if (std::system(cmd.c_str()) != 0 || !exists(to)) {
        *error = "tiffcp failed: " + cmd;
        return false;
    }
    return true;
}

// The benchmark picture: a photograph-like scene (soft shapes, shading and
// grain) over the left half, a smooth ramp in the top right quarter and
// hard-edged shapes (a checkerboard, a disc, stripes) in the bottom right.
tjtest::Image picture(uint32_t w, uint32_t h, uint32_t seed) {
    tjtest::Image img = tjtest::photoRgb(w, h, seed);
    const uint32_t half = w / 2, halfH = h / 2;
    const tjtest::Image smooth = tjtest::gradient(w - half, halfH, 3);
    const tjtest::Image hard = tjtest::edges(w - half, h - halfH, 3);
    for (uint32_t y = 0; y < h; ++y) {
        const tjtest::Image& from = y < halfH ? smooth : hard;
        const uint32_t fy = y < halfH ? y : y - halfH;
        std::memcpy(&img.at(half, y), from.row(fy), from.rowBytes());
    }
    return img;
}

Pixels fromImage(const tjtest::Image& img, uint32_t photometric) {
    Pixels p;
    p.width = img.width;
    p.height = img.height;
    p.samples = img.components;
    p.photometric = photometric;
    p.bytes = img.samples;
    return p;
}

// CMYK from RGB: K the darkest of the three, C M Y what is left of each.
Pixels cmykOf(const tjtest::Image& rgb) {
    Pixels p;
    p.width = rgb.width;
    p.height = rgb.height;
    p.samples = 4;
    p.photometric = 5;
    p.bytes.resize(size_t(rgb.width) * rgb.height * 4);
    for (size_t i = 0, n = size_t(rgb.width) * rgb.height; i < n; ++i) {
        const uint8_t c = uint8_t(255 - rgb.samples[3 * i]), m = uint8_t(255 - rgb.samples[3 * i + 1]),
                      y = uint8_t(255 - rgb.samples[3 * i + 2]);
        const uint8_t k = std::min({c, m, y});
        p.bytes[4 * i] = uint8_t(c - k);
        p.bytes[4 * i + 1] = uint8_t(m - k);
        p.bytes[4 * i + 2] = uint8_t(y - k);
        p.bytes[4 * i + 3] = k;
    }
    return p;
}

// 16-bit samples (big enough to carry every 8-bit value exactly: v * 257),
// in the byte order of the little-endian file the writer makes.
Pixels sixteenBit(const tjtest::Image& img, uint32_t photometric) {
    Pixels p = fromImage(img, photometric);
    p.bits = 16;
    p.bytes.resize(img.samples.size() * 2);
    for (size_t i = 0; i < img.samples.size(); ++i) p.bytes[2 * i] = p.bytes[2 * i + 1] = img.samples[i];
    return p;
}

// A white bilevel page (WhiteIsZero, 1 = black) at `dpi`.
Pixels bilevelPage(uint32_t width, uint32_t height, Resolution dpi) {
    Pixels p;
    p.width = width;
    p.height = height;
    p.bits = 1;
    p.photometric = 0;
    p.dpi = dpi;
    p.bytes.assign(p.rowBytes() * height, 0);
    return p;
}

// A document page at `dpi`: the same page as at fax resolution, scaled to
// the resolution by repeating pixels, so text is as large on paper.
Pixels page(uint32_t width, uint32_t height, Resolution dpi, uint32_t seed) {
    const uint32_t fw = uint32_t(uint64_t(width) * kFaxDpi.x / dpi.x);
    const uint32_t fh = uint32_t(uint64_t(height) * kFaxDpi.y / dpi.y);
    const tjtest::Bilevel fax = tjtest::documentPage(fw, fh, seed);
    Pixels p = bilevelPage(width, height, dpi);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t sy = uint32_t(uint64_t(y) * fh / height);
        uint8_t* row = p.bytes.data() + size_t(y) * p.rowBytes();
        for (uint32_t x = 0; x < width; ++x)
            if (fax.black(uint32_t(uint64_t(x) * fw / width), sy)) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    return p;
}

// A scanned page (see tjtest::scannedPage) at `dpi`.
Pixels scanned(uint32_t width, uint32_t height, Resolution dpi, uint32_t seed, bool photoPage) {
    Pixels p = bilevelPage(width, height, dpi);
    p.bytes = tjtest::scannedPage(width, height, dpi.x, seed, photoPage).bits;
    return p;
}

// The pixels repeated n times across and n times down (whole bytes a row:
// a bilevel width must be a multiple of 8).
Pixels repeated(const Pixels& p, uint32_t n) {
    Pixels big = p;
    big.width = p.width * n;
    big.height = p.height * n;
    const size_t rb = p.rowBytes(), bigRb = big.rowBytes();
    big.bytes.resize(bigRb * big.height);
    for (uint32_t y = 0; y < big.height; ++y) {
        const uint8_t* from = p.bytes.data() + size_t(y % p.height) * rb;
        uint8_t* to = big.bytes.data() + size_t(y) * bigRb;
        for (uint32_t k = 0; k < n; ++k) std::memcpy(to + k * rb, from, rb);
    }
    return big;
}

tjtest::Image asImage(const Pixels& p) {
    tjtest::Image img;
    img.width = p.width;
    img.height = p.height;
    img.components = p.samples;
    img.samples = p.bytes;
    return img;
}

// One TIFF variant of a source: a case name, the tiffcp arguments (empty:
// the uncompressed source itself in the source's strips) and its target.
struct Variant {
    const char* name;
    const char* file;
    std::string tiffcp;
    Check check;
    double target;
};

class Maker {
public:
    Maker(const FixtureOptions& o, std::vector<Fixture>* out, std::string* error)
        : o_(o), dir_(o.dataDir + "/"), out_(out), error_(error) {}

    // The uncompressed source file `key`_none.tif, written from `make()`
    // unless it is there and reused.
    template <typename Make>
    bool source(const std::string& key, uint32_t rowsPerStrip, Make&& make, std::string* path) {
        *path = dir_ + key + "_none.tif";
        if (o_.reuse && exists(*path)) return true;
        const Pixels p = make();
        return writeFile(*path, uncompressedTiff(p, rowsPerStrip), error_);
    }

    bool variants(const std::string& group, const std::string& key, const std::string& base,
                  uint32_t width, uint32_t height, const std::vector<Variant>& list) {
        for (const auto& v : list) {
            Fixture f;
            f.name = key + " " + v.name;
            f.group = group;
            f.width = width;
            f.height = height;
            f.check = v.check;
            f.target = v.target;
            f.cmyk = key == "cmyk";
            if (v.tiffcp.empty()) {
                f.path = base;
            } else {
                f.path = dir_ + key + "_" + v.file + ".tif";
                if (!(o_.reuse && exists(f.path)) && !runTiffcp(o_, v.tiffcp, base, f.path, error_))
                    return false;
            }
            out_->push_back(f);
        }
        return true;
    }

    const std::string& dir() const { return dir_; }
    std::string* error() { return error_; }

private:
    const FixtureOptions& o_;
    std::string dir_;
    std::vector<Fixture>* out_;
    std::string* error_;
};

std::string strips(uint32_t rows) { return " -r " + std::to_string(rows); }

}  // namespace

bool readFile(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    f.seekg(0, std::ios::end);
    const std::streamoff n = f.tellg();
    if (n < 0) return false;
    f.seekg(0);
    out->resize(size_t(n));
    f.read(reinterpret_cast<char*>(out->data()), n);
    return bool(f);
}

// ---- Past 16-bit sizes. Built straight with the test writer from content
// that repeats, so that files of a few MiB stand for images of 10^10
// pixels.

// 100000 x 100000 (or 10000 x 10000) grey in 512 x 512 Deflate tiles: ten
// different tiles of a picture along a row of tiles, the same row of tiles
// down the image (each column of tiles its own data).
std::vector<uint8_t> largeGreyTiles(uint32_t size) {
    constexpr uint32_t kTile = 512;
    const tjtest::Image picture = tjtest::greyImage(10 * kTile, kTile, 5);
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kLong, {size});
    ifd.set(257, tjtest::kLong, {size});
    ifd.set(258, tjtest::kShort, {8});
    ifd.set(259, tjtest::kShort, {8});
    ifd.set(262, tjtest::kShort, {1});
    ifd.set(322, tjtest::kShort, {kTile});
    ifd.set(323, tjtest::kShort, {kTile});
    const uint32_t across = (size + kTile - 1) / kTile;
    std::vector<tjtest::Blob> column;
    for (uint32_t c = 0; c < across; ++c) {
        std::vector<uint8_t> tile;
        for (uint32_t y = 0; y < kTile; ++y) {
            const uint8_t* row = picture.row(y) + (c % 10) * kTile;
            tile.insert(tile.end(), row, row + kTile);
        }
        tile[0] = uint8_t(c);  // each column its own data
        column.push_back(w.addBlob(tjtest::zlibEncode(tile, 6)));
    }
    std::vector<tjtest::Blob> tiles;
    std::vector<uint32_t> counts;
    for (uint32_t t = 0; t < across * across; ++t) {
        tiles.push_back(column[t % across]);
        counts.push_back(w.blobSize(column[t % across]));
    }
    ifd.setOffsets(324, tjtest::kLong, tiles);
    ifd.set(325, tjtest::kLong, counts);
    return w.finish();
}

// width x height RGB in 16-row LZW strips of a picture 64 rows high,
// repeated across and down (four different strips).
std::vector<uint8_t> largeRgbLzw(uint32_t width, uint32_t height) {
    constexpr uint32_t kRows = 16, kPeriod = 64;
    const tjtest::Image picture = tjtest::photoRgb(1000, kPeriod, 9);
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kLong, {width});
    ifd.set(257, tjtest::kLong, {height});
    ifd.set(258, tjtest::kShort, {8, 8, 8});
    ifd.set(259, tjtest::kShort, {5});
    ifd.set(262, tjtest::kShort, {2});
    ifd.set(277, tjtest::kShort, {3});
    ifd.set(278, tjtest::kLong, {kRows});
    std::vector<tjtest::Blob> distinct;
    for (uint32_t k = 0; k < kPeriod / kRows; ++k) {
        std::vector<uint8_t> strip;
        for (uint32_t y = k * kRows; y < (k + 1) * kRows; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* px = picture.row(y) + (x % 1000) * 3;
                strip.insert(strip.end(), px, px + 3);
            }
        distinct.push_back(w.addBlob(tjtest::lzwEncode(strip)));
    }
    std::vector<tjtest::Blob> strips;
    std::vector<uint32_t> counts;
    for (uint32_t s = 0; s < (height + kRows - 1) / kRows; ++s) {
        strips.push_back(distinct[s % distinct.size()]);
        counts.push_back(w.blobSize(distinct[s % distinct.size()]));
    }
    ifd.setOffsets(273, tjtest::kLong, strips);
    ifd.set(279, tjtest::kLong, counts);
    return w.finish();
}

bool makeLargeFixtures(const std::string& dir, bool reuse, std::vector<Fixture>* out, std::string* error) {
    struct Pair {
        const char* name;
        const char* key;
        uint32_t width, height;
        std::vector<uint8_t> (*make)(uint32_t width, uint32_t height);
    } pairs[] = {
        {"large grey deflate tiles 512", "large_grey_t512", 100000, 100000,
         [](uint32_t w, uint32_t) { return largeGreyTiles(w); }},
        {"large rgb lzw 16-row strips", "large_rgb_lzw", 200000, 2000, &largeRgbLzw},
    };
    for (const Pair& p : pairs) {
        const std::string big = dir + p.key + "_large.tif", small = dir + p.key + "_10000.tif";
        if (!(reuse && exists(big)) && !writeFile(big, p.make(p.width, p.height), error)) return false;
        if (!(reuse && exists(small)) && !writeFile(small, p.make(10000, 10000), error)) return false;
        Fixture f;
        f.name = p.name;
        f.group = "large";
        f.path = big;
        f.width = p.width;
        f.height = p.height;
        f.peer = Peer::None;
        f.check = Check::Large;
        f.target = 1.2;
        f.otherPath = small;
        f.otherWidth = f.otherHeight = 10000;
        f.heapLimit = 64ll << 20;
        out->push_back(f);
    }
    return true;
}

bool makeFixtures(const FixtureOptions& o, std::vector<Fixture>* out, std::string* error) {
    mkdir(o.dataDir.c_str(), 0755);
    out->clear();
    Maker m(o, out, error);
    const uint32_t n = o.photoSize;
    const std::string rs = strips(o.rowsPerStrip);

    // Pixel sources, made only when some file needs them.
    tjtest::Image rgb, grey;
    auto needRgb = [&]() -> const tjtest::Image& {
        if (rgb.width == 0) rgb = picture(n, n, 7);
        return rgb;
    };
    auto needGrey = [&]() -> const tjtest::Image& {
        if (grey.width == 0) grey = tjtest::luminance(needRgb());
        return grey;
    };

    // ---- Bilevel pages: T.4 1D, T.4 2D and T.6, one strip and 64-row strips.
    struct PageSize {
        const char* key;
        uint32_t width, height;
        Resolution dpi;
        int scan;  // 0: document page, 1: scanned page, 2: scanned photo page
    };
    // The scan pages are denser: ragged glyph edges, a halftone, specks;
    // the photo page is mostly halftone.
    const PageSize pages[] = {{"page1728", 1728, 2200, kFaxDpi, 0},
                              {"page2592", 2592, 3300, kDpi300, 0},
                              {"scan1728", 1728, 2292, kFaxDpi, 1},
                              {"scan2560", 2560, 3300, kDpi300, 1},
                              {"photo1728", 1728, 2292, kFaxDpi, 2}};
    for (const auto& ps : pages) {
        std::string base;
        if (!m.source(ps.key, ps.height,
                      [&] {
                          return ps.scan ? scanned(ps.width, ps.height, ps.dpi, 5, ps.scan == 2)
                                         : page(ps.width, ps.height, ps.dpi, 3);
                      },
                      &base))
            return false;
        const std::string one = strips(ps.height), band = strips(o.faxRowsPerStrip);
        const std::vector<Variant> fax = {
            {"t4 1d 1-strip", "g31d_1", "-c g3:1d" + one, Check::Peer, 1.8},
            {"t4 1d 64-row", "g31d_64", "-c g3:1d" + band, Check::Peer, 1.8},
            {"t4 2d 1-strip", "g32d_1", "-c g3:2d" + one, Check::Peer, 1.5},
            {"t4 2d 64-row", "g32d_64", "-c g3:2d" + band, Check::Peer, 1.5},
            {"t6 1-strip", "g4_1", "-c g4" + one, Check::Peer, 1.5},
            {"t6 64-row", "g4_64", "-c g4" + band, Check::Peer, 1.5},
        };
        if (!m.variants("fax", ps.key, base, ps.width, ps.height, fax)) return false;
    }

    // ---- LZW with and without predictor, in strips and in one-row strips.
    std::string rgbBase, greyBase, cmykBase;
    if (!m.source("rgb", o.rowsPerStrip, [&] { return fromImage(needRgb(), 2); }, &rgbBase)) return false;
    if (!m.source("grey", o.rowsPerStrip, [&] { return fromImage(needGrey(), 1); }, &greyBase)) return false;
    if (!m.source("cmyk", o.rowsPerStrip,
                  [&] { return cmykOf(picture(o.cmykWidth, o.cmykHeight, 5)); }, &cmykBase))
        return false;
    // RGB in 16-row and one-row strips: at least 1.5, with the predictor 2.0.
    if (!m.variants("lzw", "rgb", rgbBase, n, n,
                    {{"lzw 16-row", "lzw_r16", "-c lzw -r 16", Check::Peer, 1.5},
                     {"lzw+pred 16-row", "lzwpred_r16", "-c lzw:2 -r 16", Check::Peer, 2.0},
                     {"lzw 1-row", "lzw_r1", "-c lzw -r 1", Check::Peer, 1.5},
                     {"lzw+pred 1-row", "lzwpred_r1", "-c lzw:2 -r 1", Check::Peer, 2.0}}))
        return false;
    const std::vector<Variant> lzw = {
        {"lzw", "lzw", "-c lzw" + rs, Check::Peer, 1.5},
        {"lzw+pred", "lzwpred", "-c lzw:2" + rs, Check::Peer, 1.5},
        {"lzw 1-row", "lzw_r1", "-c lzw -r 1", Check::Peer, 1.5},
        {"lzw+pred 1-row", "lzwpred_r1", "-c lzw:2 -r 1", Check::Peer, 1.5},
    };
    if (!m.variants("lzw", "grey", greyBase, n, n, lzw)) return false;
    if (!m.variants("lzw", "cmyk", cmykBase, o.cmykWidth, o.cmykHeight,
                    {{"lzw", "lzw", "-c lzw" + rs, Check::Peer, 1.5},
                     {"lzw+pred", "lzwpred", "-c lzw:2" + rs, Check::Peer, 1.5}}))
        return false;

    // ---- Uncompressed and PackBits: against libtiff plus one memcpy. RGB
    // at least 1.5 and PackBits 1.2; the bilevel page 0.95 (its PackBits,
    // rows of 216 bytes, as before).
    if (!m.variants("none", "rgb", rgbBase, n, n,
                    {{"none", "none", "", Check::PeerPlusCopy, 1.5},
                     {"packbits", "packbits", "-c packbits" + rs, Check::PeerPlusCopy, 1.2}}))
        return false;
    if (!m.variants("none", "grey", greyBase, n, n,
                    {{"none", "none", "", Check::PeerPlusCopy, 1.0},
                     {"packbits", "packbits", "-c packbits" + rs, Check::PeerPlusCopy, 1.2}}))
        return false;
    if (!m.variants("none", "page1728", m.dir() + "page1728_none.tif", 1728, 2200,
                    {{"none", "none", "", Check::PeerPlusCopy, 0.95},
                     {"packbits", "packbits", "-c packbits" + strips(o.faxRowsPerStrip), Check::PeerPlusCopy,
                      1.0}}))
        return false;

    // ---- Deflate strips and tiles (the same libdeflate on both sides: at
    // least even), LZW tiles and separate planes (1.5), 16-bit.
    const std::vector<Variant> more = {
        {"deflate", "zip", "-c zip" + rs, Check::Peer, 1.0},
        {"deflate+pred", "zippred", "-c zip:2" + rs, Check::Peer, 1.0},
        {"deflate tiles 256", "zip_t256", "-c zip -t -w 256 -l 256", Check::Peer, 1.0},
        {"lzw tiles 256", "lzw_t256", "-c lzw -t -w 256 -l 256", Check::Peer, 1.5},
        {"lzw planes", "lzw_planes", "-c lzw -p separate" + rs, Check::Peer, 1.5},
    };
    if (!m.variants("deflate", "rgb", rgbBase, n, n, more)) return false;
    std::string rgb16Base;
    if (!m.source("rgb16", o.rowsPerStrip, [&] { return sixteenBit(needRgb(), 2); }, &rgb16Base)) return false;
    if (!m.variants("16bit", "rgb16", rgb16Base, n, n,
                    {{"lzw", "lzw", "-c lzw" + rs, Check::Peer, 1.2},
                     {"none", "none", "", Check::PeerPlusCopy, 0.9}}))
        return false;
    std::string grey16Base;
    if (!m.source("grey16", o.rowsPerStrip, [&] { return sixteenBit(needGrey(), 1); }, &grey16Base))
        return false;
    if (!m.variants("16bit", "grey16", grey16Base, n, n,
                    {{"lzw+pred", "lzwpred", "-c lzw:2" + rs, Check::Peer, 1.5}}))
        return false;

    // ---- Baseline JPEG: 4:4:4, 4:2:0 and grey against stb_image, and the
    // same streams inside TIFF against themselves as JFIF.
    struct JpegCase {
        const char* key;
        bool colour;
        const tjtest::Sampling* sampling;
        uint32_t subH, subV;
    };
    const JpegCase jpegs[] = {{"444", true, &tjtest::kSampling444, 1, 1},
                              {"420", true, &tjtest::kSampling420, 2, 2},
                              {"grey", false, nullptr, 1, 1}};
    std::vector<Fixture> inTiff;
    for (const auto& j : jpegs) {
        const std::string jfif = m.dir() + "jpeg_" + j.key + ".jpg";
        const std::string tif = m.dir() + "jpeg_" + j.key + ".tif";
        if (!(o.reuse && exists(jfif) && exists(tif))) {
            tjtest::JpegOptions opt;
            opt.quality = 90;
            if (j.colour) opt.sampling = *j.sampling;
            auto stream = tjtest::encodeJpeg(j.colour ? needRgb() : needGrey(), opt);
            if (stream.empty()) {
                *error = std::string("JPEG encoding failed for ") + j.key;
                return false;
            }
            if (!writeFile(jfif, stream, error)) return false;
            if (!writeFile(tif, jpegTiff(stream, n, n, j.colour ? 3 : 1, j.subH, j.subV), error))
                return false;
        }
        Fixture f;
        f.name = std::string("jpeg ") + j.key;
        f.group = "jpeg";
        f.path = jfif;
        f.width = n;
        f.height = n;
        f.peer = Peer::Stb;
        f.target = 3.0;
        f.lossless = false;
        out->push_back(f);
        f.name = std::string("tiff-jpeg ") + j.key + " vs jfif";
        f.path = tif;
        f.peer = Peer::None;
        f.check = Check::SameStream;
        f.target = 0.9;
        f.lossless = true;  // the same stream: the same rows
        f.otherPath = jfif;
        f.otherWidth = n;
        f.otherHeight = n;
        inTiff.push_back(f);
    }
    out->insert(out->end(), inTiff.begin(), inTiff.end());

    // ---- Progressive JPEG 4:2:0 (successive approximation, the scans of
    // common encoders) against stb_image: the picture, and a 6000 x 4000
    // camera-sized image whose coefficients (72 MiB) must stay within the
    // decoder's limit (256 MiB) and be the bulk of its peak heap.
    {
        const std::string small = m.dir() + "jpeg_progressive_420.jpg";
        const std::string large = m.dir() + "jpeg_progressive_420_large.jpg";
        tjtest::JpegOptions opt;
        opt.quality = 90;
        opt.sampling = tjtest::kSampling420;
        opt.progressive = tjtest::progressiveScript(tjtest::ScanScript::Successive, 3);
        const uint32_t lw = o.progressiveWidth, lh = o.progressiveHeight;
        for (int big = 0; big < 2; ++big) {
            const std::string& path = big ? large : small;
            if (o.reuse && exists(path)) continue;
            auto stream = tjtest::encodeJpeg(big ? picture(lw, lh, 13) : needRgb(), opt);
            if (stream.empty()) {
                *error = "JPEG encoding failed for the progressive picture";
                return false;
            }
            if (!writeFile(path, stream, error)) return false;
        }
        Fixture f;
        f.name = "jpeg progressive 420";
        f.group = "jpeg";
        f.path = small;
        f.width = f.height = n;
        f.peer = Peer::Stb;
        f.target = 2.5;
        f.lossless = false;
        out->push_back(f);
        f.name = "large jpeg progressive 420";
        f.path = large;
        f.width = lw;
        f.height = lh;
        f.heapLimit = int64_t(256) << 20;
        out->push_back(f);
    }

    // ---- Previews: a 24-megapixel baseline JPEG at 1/8, 1/4 and 1/2 against its
    // full decode.
    if (o.withLarge) {
        const std::string path = m.dir() + "preview_baseline_420_24mp.jpg";
        if (!(o.reuse && exists(path))) {
            tjtest::JpegOptions opt;
            opt.quality = 90;
            opt.sampling = tjtest::kSampling420;
            auto stream = tjtest::encodeJpeg(picture(6000, 4000, 17), opt);
            if (stream.empty() || !writeFile(path, stream, error)) {
                if (error->empty()) *error = "JPEG encoding failed for the preview picture";
                return false;
            }
        }
        Fixture f;
        f.name = "preview jpeg 1/8";
        f.group = "preview";
        f.path = path;
        f.width = 6000;
        f.height = 4000;
        f.peer = Peer::None;
        f.check = Check::Preview;
        f.target = 6.0;
        f.workers = 8;  // the reduction asked for
        f.lossless = false;
        out->push_back(f);
        // The same at 1/2 (4 x 4 transforms, the chroma of 4:2:0 at full
        // size) and 1/4 (2 x 2): every coefficient is decoded there, so
        // the gain is what the transform, upsampling and colour conversion
        // at the reduced size save.
        f.name = "preview jpeg 1/2";
        f.target = 1.3;
        f.workers = 2;
        out->push_back(f);
        f.name = "preview jpeg 1/4";
        f.target = 1.5;
        f.workers = 4;
        out->push_back(f);

        // A 24-megapixel RGB LZW pyramid (SubIFDs of 1/2, 1/4, 1/8): at 1/8
        // the section reads the eighth, against the page's full decode.
        const std::string pyramid = m.dir() + "preview_pyramid_rgb_lzw_24mp.tif";
        if (!(o.reuse && exists(pyramid)) && !writeFile(pyramid, tjtest::pyramidTiff(picture(6000, 4000, 17), 32), error))
            return false;
        f.name = "preview tiff pyramid 1/8";
        f.path = pyramid;
        f.target = 6.0;
        f.workers = 8;
        out->push_back(f);
    }

    // ---- Growth: a small image and the same image repeated 10 x 10 times,
    // every codec, 64-row strips.
    if (o.withGrowth) {
        const uint32_t s = o.growthSmall, k = o.growthFactor;
        const std::string gs = strips(o.growthRowsPerStrip);
        struct Pair {
            const char* key;
            Pixels (*make)(uint32_t);
            std::vector<Variant> variants;
        };
        const Pair pairs[] = {
            {"rgb", [](uint32_t size) { return fromImage(picture(size, size, 11), 2); },
             {{"lzw", "lzw", "-c lzw" + gs, Check::Growth, 1.2},
              {"lzw+pred", "lzwpred", "-c lzw:2" + gs, Check::Growth, 1.2},
              {"deflate", "zip", "-c zip" + gs, Check::Growth, 1.2},
              // A band of 256-row tiles, and one strip of each plane.
              {"lzw tiles 256", "lzw_t256", "-c lzw -m 0 -t -w 256 -l 256", Check::Growth, 1.2},
              {"deflate tiles 256", "zip_t256", "-c zip -m 0 -t -w 256 -l 256", Check::Growth, 1.2},
              {"lzw planes", "lzw_planes", "-c lzw -m 0 -p separate" + gs, Check::Growth, 1.2}}},
            {"grey", [](uint32_t size) { return fromImage(tjtest::luminance(picture(size, size, 11)), 1); },
             {{"none", "none", "", Check::Growth, 1.2},
              {"packbits", "packbits", "-c packbits" + gs, Check::Growth, 1.2}}},
            {"page", [](uint32_t size) { return page(size, size, kFaxDpi, 5); },
             {{"t4 1d", "g31d", "-c g3:1d" + gs, Check::Growth, 1.2},
              {"t4 2d", "g32d", "-c g3:2d" + gs, Check::Growth, 1.2},
              {"t6", "g4", "-c g4" + gs, Check::Growth, 1.2}}},
        };
        const std::string small = std::to_string(s), large = std::to_string(s * k);
        for (const auto& p : pairs) {
            std::vector<Fixture> got[2];
            for (int big = 0; big < 2; ++big) {
                const std::string key = std::string("growth_") + p.key + "_" + (big ? large : small);
                std::string base;
                // The uncompressed large file is kept only when it is a case.
                if (!m.source(key, o.growthRowsPerStrip,
                              [&] { return big ? repeated(p.make(s), k) : p.make(s); }, &base))
                    return false;
                std::vector<Fixture> listed;
                Maker into(o, &listed, error);
                if (!into.variants("growth", key, base, big ? s * k : s, big ? s * k : s, p.variants))
                    return false;
                got[big] = listed;
            }
            for (size_t v = 0; v < p.variants.size(); ++v) {
                Fixture f = got[1][v];
                f.name = std::string("growth ") + p.key + " " + p.variants[v].name;
                f.peer = Peer::None;
                f.heapPeer = Peer::Libtiff;
                f.otherPath = got[0][v].path;
                f.otherWidth = f.otherHeight = s;
                out->push_back(f);
                // The large LZW and Deflate images in strips, in tiles and in
                // separate planes on eight cores: the read-ahead against the
                // same decode without it.
                const std::string variant = p.variants[v].name;
                if (std::string(p.key) == "rgb" && variant != "lzw+pred") {
                    Fixture c = got[1][v];
                    c.name = "cores rgb " + variant + " 8 workers";
                    c.group = "cores";
                    c.peer = Peer::None;
                    c.check = Check::Cores;
                    c.target = 4.0;
                    c.workers = 8;
                    c.otherPath = c.path;
                    c.otherWidth = c.width;
                    c.otherHeight = c.height;
                    out->push_back(c);
                }
            }
        }
        // JPEG 4:4:4, as JFIF and inside TIFF.
        const std::string names[2] = {m.dir() + "growth_444_" + small, m.dir() + "growth_444_" + large};
        for (int big = 0; big < 2; ++big) {
            if (o.reuse && exists(names[big] + ".jpg") && exists(names[big] + ".tif")) continue;
            const uint32_t size = big ? s * k : s;
            Pixels px = fromImage(picture(s, s, 11), 2);
            if (big) px = repeated(px, k);
            tjtest::JpegOptions opt;
            opt.quality = 90;
            auto stream = tjtest::encodeJpeg(asImage(px), opt);
            if (stream.empty()) {
                *error = "JPEG encoding failed for the growth picture";
                return false;
            }
            if (!writeFile(names[big] + ".jpg", stream, error)) return false;
            if (!writeFile(names[big] + ".tif", jpegTiff(stream, size, size, 3, 1, 1), error)) return false;
        }
        for (const char* ext : {".jpg", ".tif"}) {
            Fixture f;
            f.name = std::string("growth ") + (ext[1] == 'j' ? "jpeg 444" : "tiff-jpeg 444");
            f.group = "growth";
            f.path = names[1] + ext;
            f.width = f.height = s * k;
            f.peer = Peer::None;
            f.heapPeer = ext[1] == 'j' ? Peer::Stb : Peer::Libtiff;
            f.check = Check::Growth;
            f.lossless = false;
            f.target = 1.2;
            f.otherPath = names[0] + ext;
            f.otherWidth = f.otherHeight = s;
            out->push_back(f);
        }
    }
    if (o.withLarge && !makeLargeFixtures(m.dir(), o.reuse, out, error)) return false;
    return true;
}

}  // namespace tjbench
