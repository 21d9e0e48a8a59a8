/*
 * Making the benchmark images. Uncompressed TIFF files come from the test
 * writer; tiffcp turns each into its PackBits, LZW, LZW-with-predictor and
 * CCITT variants; JPEG streams come from the test encoder and are stored both
 * as JFIF files and as single-strip Compression 7 TIFF files.
 */
#include "bench/fixtures.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/images.h"
#include "support/jpeg_encoder.h"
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

// An uncompressed, chunky TIFF: `samples` bytes of `bits`-bit samples a pixel
// (bits 1 with one sample for bilevel pages).
std::vector<uint8_t> uncompressedTiff(const uint8_t* pixels, uint32_t width, uint32_t height,
                                      uint32_t samples, uint32_t bits, uint32_t photometric,
                                      uint32_t rowsPerStrip, Resolution dpi) {
    const size_t rowBytes = (size_t(width) * samples * bits + 7) / 8;
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kLong, {width});
    ifd.set(257, tjtest::kLong, {height});
    if (samples == 3)
        ifd.set(258, tjtest::kShort, {bits, bits, bits});
    else
        ifd.set(258, tjtest::kShort, {bits});
    ifd.set(259, tjtest::kShort, {1});
    ifd.set(262, tjtest::kShort, {photometric});
    ifd.set(277, tjtest::kShort, {samples});
    ifd.set(278, tjtest::kLong, {rowsPerStrip});
    ifd.set(282, tjtest::kRational, {dpi.x, 1});
    ifd.set(283, tjtest::kRational, {dpi.y, 1});
    ifd.set(284, tjtest::kShort, {1});
    ifd.set(296, tjtest::kShort, {2});
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t y = 0; y < height; y += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, height - y);
        const uint8_t* from = pixels + size_t(y) * rowBytes;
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
    if (components == 3)
        ifd.set(258, tjtest::kShort, {8, 8, 8});
    else
        ifd.set(258, tjtest::kShort, {8});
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

// tiffcp with its layout options (e.g. "-r 32", "-t -w 256 -l 256", "-p separate").
bool runTiffcp(const FixtureOptions& o, const std::string& compression, const std::string& layout,
               const std::string& from, const std::string& to, std::string* error) {
    const std::string cmd = "'" + o.tiffcp + "' -c " + compression + " " + layout + " '" + from + "' '" + to +
                            "' 2>/dev/null";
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
tjtest::Image picture(uint32_t n, uint32_t seed) {
    tjtest::Image img = tjtest::photoRgb(n, n, seed);
    const uint32_t half = n / 2;
    const tjtest::Image smooth = tjtest::gradient(n - half, half, 3);
    const tjtest::Image hard = tjtest::edges(n - half, n - half, 3);
    for (uint32_t y = 0; y < n; ++y) {
        const tjtest::Image& from = y < half ? smooth : hard;
        const uint32_t fy = y < half ? y : y - half;
        std::memcpy(&img.at(half, y), from.row(fy), from.rowBytes());
    }
    return img;
}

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

bool makeFixtures(const FixtureOptions& o, std::vector<Fixture>* out, std::string* error) {
    mkdir(o.dataDir.c_str(), 0755);
    const std::string dir = o.dataDir + "/";
    out->clear();
    const uint32_t n = o.photoSize;

    // Pixel sources, made only when some file needs them.
    tjtest::Image rgb, grey;
    tjtest::Bilevel page;
    auto needRgb = [&] { if (rgb.width == 0) rgb = picture(n, 7); };
    auto needGrey = [&] {
        if (grey.width != 0) return;
        needRgb();
        grey = tjtest::luminance(rgb);
    };

    // ---- RGB and grey pictures: none, PackBits, LZW, LZW with predictor.
    for (int kind = 0; kind < 2; ++kind) {
        const char* key = kind == 0 ? "rgb" : "grey";
        const std::string base = dir + key + "_none.tif";
        if (!(o.reuse && exists(base))) {
            const tjtest::Image* img;
            if (kind == 0) { needRgb(); img = &rgb; } else { needGrey(); img = &grey; }
            auto bytes = uncompressedTiff(img->samples.data(), n, n, img->components, 8,
                                          kind == 0 ? 2 : 1, o.rowsPerStrip, {300, 300});
            if (!writeFile(base, bytes, error)) return false;
        }
        struct Variant {
            const char* name;
            const char* tiffcp;
        };
        const Variant variants[] = {{"none", nullptr},
                                    {"packbits", "packbits"},
                                    {"lzw", "lzw"},
                                    {"lzw+pred", "lzw:2"}};
        for (const auto& v : variants) {
            Fixture f;
            f.name = std::string(key) + " " + v.name;
            f.width = n;
            f.height = n;
            f.uncompressed = v.tiffcp == nullptr;
            f.path = v.tiffcp ? dir + key + "_" + (std::string(v.tiffcp) == "lzw:2" ? "lzwpred" : v.tiffcp) +
                                    ".tif"
                              : base;
            if (v.tiffcp && !(o.reuse && exists(f.path)) &&
                !runTiffcp(o, v.tiffcp, "-r " + std::to_string(o.rowsPerStrip), base, f.path, error))
                return false;
            out->push_back(f);
        }
        if (kind != 0) continue;
        // RGB in 256 x 256 LZW tiles, and in separate planes of LZW strips.
        struct Layout {
            const char* name;
            const char* file;
            const char* tiffcp;
        };
        const Layout layouts[] = {{"lzw tiles", "lzw_tiles", "-t -w 256 -l 256"},
                                  {"lzw planes", "lzw_planes", "-p separate"}};
        for (const auto& v : layouts) {
            Fixture f;
            f.name = std::string(key) + " " + v.name;
            f.width = n;
            f.height = n;
            f.path = dir + key + "_" + v.file + ".tif";
            const std::string layout = std::string(v.tiffcp) + " -r " + std::to_string(o.rowsPerStrip);
            if (!(o.reuse && exists(f.path)) && !runTiffcp(o, "lzw", layout, base, f.path, error)) return false;
            out->push_back(f);
        }
    }

    // ---- Bilevel page (WhiteIsZero: 1 is black): none, PackBits, LZW, fax.
    {
        const std::string base = dir + "page_none.tif";
        if (!(o.reuse && exists(base))) {
            page = tjtest::documentPage(o.pageWidth, o.pageHeight);
            auto bytes = uncompressedTiff(page.bits.data(), o.pageWidth, o.pageHeight, 1, 1, 0,
                                          o.rowsPerStrip, {204, 196});
            if (!writeFile(base, bytes, error)) return false;
        }
        struct Variant {
            const char* name;
            const char* tiffcp;
            const char* file;
        };
        const Variant variants[] = {{"none", nullptr, "none"},
                                    {"packbits", "packbits", "packbits"},
                                    {"lzw", "lzw", "lzw"},
                                    {"t4 1d", "g3:1d", "g3_1d"},
                                    {"t4 2d", "g3:2d", "g3_2d"},
                                    {"t6", "g4", "g4"}};
        for (const auto& v : variants) {
            Fixture f;
            f.name = std::string("page ") + v.name;
            f.width = o.pageWidth;
            f.height = o.pageHeight;
            f.uncompressed = v.tiffcp == nullptr;
            f.path = dir + "page_" + v.file + ".tif";
            if (v.tiffcp && !(o.reuse && exists(f.path)) &&
                !runTiffcp(o, v.tiffcp, "-r " + std::to_string(o.rowsPerStrip), base, f.path, error))
                return false;
            out->push_back(f);
        }
    }

    // ---- Baseline JPEG: 4:4:4, 4:2:0 and grey, as JFIF and inside TIFF.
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
        const std::string jfif = dir + "jpeg_" + j.key + ".jpg";
        const std::string tif = dir + "jpeg_" + j.key + ".tif";
        if (!(o.reuse && exists(jfif) && exists(tif))) {
            tjtest::JpegOptions opt;
            opt.quality = 90;
            const tjtest::Image* img;
            if (j.colour) {
                needRgb();
                img = &rgb;
                opt.sampling = *j.sampling;
            } else {
                needGrey();
                img = &grey;
            }
            auto stream = tjtest::encodeJpeg(*img, opt);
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
        f.path = jfif;
        f.width = n;
        f.height = n;
        f.peer = Peer::Stb;
        f.lossless = false;
        out->push_back(f);
        f.name = std::string("tiff-jpeg ") + j.key;
        f.path = tif;
        f.peer = Peer::Libtiff;
        inTiff.push_back(f);
    }
    out->insert(out->end(), inTiff.begin(), inTiff.end());

    // ---- The heap cases: a 10000 x 10000 RGB picture as an LZW TIFF in
    // 64-row strips, in 256 x 256 LZW tiles and in separate planes of 64-row
    // LZW strips, and as a 4:4:4 JPEG (JFIF and inside TIFF).
    if (o.withLarge) {
        const uint32_t big = o.largeSize;
        const std::string lzw = dir + "large_lzw.tif";
        const std::string tiles = dir + "large_lzw_tiles.tif";
        const std::string planes = dir + "large_lzw_planes.tif";
        const std::string jfif = dir + "large_444.jpg";
        const std::string tif = dir + "large_444.tif";
        if (!(o.reuse && exists(lzw) && exists(tiles) && exists(planes) && exists(jfif) && exists(tif))) {
            tjtest::Image img = picture(big, 11);
            {
                const std::string raw = dir + "large_none.tif";
                auto bytes = uncompressedTiff(img.samples.data(), big, big, 3, 8, 2,
                                              o.largeRowsPerStrip, {300, 300});
                if (!writeFile(raw, bytes, error)) return false;
                bytes = {};
                const std::string rows = "-r " + std::to_string(o.largeRowsPerStrip);
                if (!runTiffcp(o, "lzw", rows, raw, lzw, error) ||
                    !runTiffcp(o, "lzw", "-m 0 -t -w 256 -l 256", raw, tiles, error) ||
                    !runTiffcp(o, "lzw", "-p separate " + rows, raw, planes, error))
                    return false;
                std::remove(raw.c_str());
            }
            tjtest::JpegOptions opt;
            opt.quality = 90;
            auto stream = tjtest::encodeJpeg(img, opt);
            if (stream.empty()) {
                *error = "JPEG encoding failed for the large picture";
                return false;
            }
            if (!writeFile(jfif, stream, error)) return false;
            if (!writeFile(tif, jpegTiff(stream, big, big, 3, 1, 1), error)) return false;
        }
        Fixture f;
        f.width = big;
        f.height = big;
        f.large = true;
        f.name = "large rgb lzw";
        f.path = lzw;
        out->push_back(f);
        f.name = "large rgb lzw tiles";
        f.path = tiles;
        out->push_back(f);
        f.name = "large rgb lzw planes";
        f.path = planes;
        out->push_back(f);
        f.name = "large jpeg 444";
        f.path = jfif;
        f.peer = Peer::Stb;
        f.lossless = false;
        out->push_back(f);
        f.name = "large tiff-jpeg 444";
        f.path = tif;
        f.peer = Peer::Libtiff;
        out->push_back(f);
    }
    return true;
}

}  // namespace tjbench
