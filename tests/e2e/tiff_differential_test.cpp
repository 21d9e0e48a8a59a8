// TIFF strip images against an independent encoder: sources of every pixel
// kind are written uncompressed by the test writer, rewritten by libtiff's
// tiffcp with each compression, strip size, byte order and fill order, and
// the rows the filter delivers must equal the source pixels exactly (after
// the documented row adaptations: extra samples dropped, CMYK to RGB).
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/loaded_filter.h"
#include "host/decode.h"
#include "host/file_handle.h"
#include "support/images.h"
#include "support/tiff_writer.h"
#include "support/tiffcp.h"

namespace {

using tjtest::kShort;
using tjtest::kLong;
using tjtest::kRational;

// Generates small images in memory, has tiffcp rewrite them and compares the results pixel by
// pixel. make() builds a Source with its stored rows, the rows expected from the filter and a
// plain TIFF; variantsFor() picks the tiffcp arguments that suit it. Both tests walk the same
// sources and variants, so a new kind or variant reaches both. The first decodes in the process
// through the filter, while the second writes the variants to disk, converts them with one
// tjconvert command and reads the PNGs back with libpng.
std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

struct Source {
    std::string name;
    uint16_t bits = 8, spp = 1, photometric = 1;
    uint32_t width = 37, height = 23;
    std::vector<std::vector<uint8_t>> stored;     // rows as the file stores them
    std::vector<std::vector<uint8_t>> delivered;  // rows the host must receive
    std::vector<uint16_t> colorMap;               // palette images
    std::vector<uint8_t> tiff;                    // uncompressed source file
    bool eightBit() const { return bits == 8; }
};

// Writes the samples end to end, highest bit first, and leaves the unused bits of the last byte 0.
// 37 samples of 4 bits are 148 bits, so (148 + 7) / 8 gives 19 bytes with 4 padding bits.
std::vector<uint8_t> packSamples(const std::vector<uint32_t>& v, uint16_t bits) {
    std::vector<uint8_t> out((v.size() * bits + 7) / 8, 0);
    size_t bit = 0;
    for (uint32_t s : v)
        for (int b = bits - 1; b >= 0; --b, ++bit)
            if ((s >> b) & 1) out[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    return out;
}

// A name that matches no line below, as grey8 does, keeps the defaults of Source: 8 bits, one
// sample, photometric 1. A misspelt name therefore gives a grey image and no error.
Source make(const std::string& name) {
    Source s;
    s.name = name;
    if (name == "rgb8") s.spp = 3, s.photometric = 2;
    if (name == "rgba8") s.spp = 4, s.photometric = 2;
    if (name == "cmyk8") s.spp = 4, s.photometric = 5;
    if (name == "grey4") s.bits = 4;
    if (name == "palette8") s.photometric = 3;
    if (name == "palette4") s.photometric = 3, s.bits = 4;
    if (name == "bilevel0") s.bits = 1, s.photometric = 0;
    if (name == "bilevel1") s.bits = 1, s.photometric = 1;

    tjtest::Image img = s.spp == 1 ? tjtest::greyImage(s.width, s.height)
                                   : tjtest::photoRgb(s.width, s.height);
    tjtest::Image extra = tjtest::noise(s.width, s.height, 1, 5);
    for (uint32_t y = 0; y < s.height; ++y) {
        std::vector<uint32_t> samples;
        std::vector<uint8_t> want;
        for (uint32_t x = 0; x < s.width; ++x) {
            if (s.spp == 1) {
                uint32_t v = img.at(x, y) >> (8 - s.bits);
                // At 1 bit the noise flips the grey's top bit wherever its own top bit is set, so
                // the pattern is a threshold at 128 disturbed by noise.
                if (s.bits == 1) v = (img.at(x, y) ^ extra.at(x, y)) >> 7;
                samples.push_back(v);
            } else {
                uint8_t r = img.at(x, y, 0), g = img.at(x, y, 1), b = img.at(x, y, 2);
                uint8_t k = extra.at(x, y) / 4;
                samples.insert(samples.end(), {r, g, b});
                if (s.spp == 4) samples.push_back(k);
                if (s.photometric == 5) {
                    // In this kind r, g and b were stored as the cyan, magenta and yellow samples.
                    // With k = 63 and r = 55, w is 192 and the expected red is (192 * 200 + 127)
                    // >> 8 = 150. The shift divides by 256, so no ink at all gives 254, not 255.
                    uint32_t w = 255 - k;
                    want.push_back(uint8_t((w * (255 - r) + 127) >> 8));
                    want.push_back(uint8_t((w * (255 - g) + 127) >> 8));
                    want.push_back(uint8_t((w * (255 - b) + 127) >> 8));
                } else {
                    want.insert(want.end(), {r, g, b});
                }
            }
        }
        s.stored.push_back(packSamples(samples, s.bits));
        // One-sample rows are expected exactly as packed, padding included; fax variants are
        // compared through sameBits() instead.
        s.delivered.push_back(s.spp == 1 ? s.stored.back() : want);
    }

    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(254, kLong, {0});
    ifd.set(256, kShort, {s.width});
    ifd.set(257, kShort, {s.height});
    std::vector<uint32_t> bps(s.spp, s.bits);
    ifd.set(258, kShort, bps);
    ifd.set(259, kShort, {1});
    ifd.set(262, kShort, {s.photometric});
    ifd.set(277, kShort, {s.spp});
    // Rows per strip equal the height because the whole image goes into the single strip set
    // below; the two must change together.
    ifd.set(278, kShort, {s.height});
    ifd.set(282, kRational, {300, 1});
    ifd.set(283, kRational, {300, 1});
    ifd.set(284, kShort, {1});
    ifd.set(296, kShort, {2});
    if (name == "rgba8") ifd.set(338, kShort, {2});
    if (name == "cmyk8") ifd.set(332, kShort, {1});
    if (s.photometric == 3) {
        const uint32_t n = 1u << s.bits;
        std::vector<uint32_t> map;
        // Times 257 repeats a byte in both halves of the 16-bit value, so >> 8 restores it: green
        // entry 2 is (74 + 91) % 256 = 165, stored as 42405, and 42405 >> 8 is 165. The outer loop
        // over c puts the reds first, then the greens, then the blues, as TIFF wants them.
        for (int c = 0; c < 3; ++c)
            for (uint32_t i = 0; i < n; ++i) map.push_back(((i * 37 + c * 91) % 256) * 257);
        ifd.set(320, kShort, map);
        for (auto v : map) s.colorMap.push_back(uint16_t(v));
    }
    std::vector<uint8_t> strip;
    for (const auto& r : s.stored) strip.insert(strip.end(), r.begin(), r.end());
    ifd.setStrips({strip});
    s.tiff = w.finish();
    return s;
}

// Feeds the parameters of the first test and the loop of the second. The entries also become test
// names, so they must be unique and free of spaces and dashes.
const std::vector<std::string>& sourceNames() {
    static const std::vector<std::string> names = {"rgb8",     "rgba8",    "cmyk8",    "grey8",
                                                   "grey4",    "palette8", "palette4", "bilevel0",
                                                   "bilevel1"};
    return names;
}

struct Variant {
    std::string label;
    std::vector<std::string> args;
    bool fax = false;
    bool bands = false;  // tiles or separate planes
};

// Fax rows come from the decoder with 1 for black and are inverted for
// BlackIsZero (Photometric 1) images, so such an image is delivered as the
// complement of its stored bits; the padding bits of a row are white.
bool faxInverted(const Source& s, const Variant& v) { return v.fax && s.photometric == 1; }

// Compares width pixels and ignores the padding after them, which a fax decoder may set
// differently from packSamples(). At width 37 a row has 5 bytes and the last 3 bits are not looked
// at. The length check comes first because it keeps the indexing of got in range.
bool sameBits(const std::vector<uint8_t>& got, const std::vector<uint8_t>& stored, uint32_t width,
              bool inverted) {
    if (got.size() != stored.size()) return false;
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t mask = uint8_t(0x80 >> (x % 8));
        const bool a = got[x / 8] & mask;
        const bool b = stored[x / 8] & mask;
        if (a != (inverted ? !b : b)) return false;
    }
    return true;
}

// The kind decides which options apply. A bilevel source gets 4 codings of 10 variants and 5 fax
// codings of 6, so 70; rgb8 gets 6 codings of 11, so 66.
std::vector<Variant> variantsFor(const Source& s) {
    std::vector<Variant> v;
    std::vector<std::string> codings = {"none", "packbits", "lzw", "zip"};
    // The :2 suffix asks tiffcp for the horizontal predictor, which libtiff does not offer for
    // 1-bit or 4-bit samples; palette indices are left out too.
    if (s.eightBit() && s.photometric != 3) {
        codings.push_back("lzw:2");
        codings.push_back("zip:2");
    }
    for (const auto& c : codings) {
        v.push_back({c, {"-c", c}});
        // 23 rows do not divide by 5, so there are four full strips and a last one of 3 rows.
        // Strips of 4 rows also leave 3 over.
        v.push_back({c + " -r 5 -B", {"-c", c, "-r", "5", "-B"}});
        v.push_back({c + " -r 1 -L", {"-c", c, "-r", "1", "-L"}});
        v.push_back({c + " BigTIFF -r 4 -B", {"-c", c, "-8", "-r", "4", "-B"}});
        v.push_back({c + " BigTIFF -L", {"-c", c, "-8", "-L"}});
        if (s.bits == 1) v.push_back({c + " -f lsb2msb -r 4", {"-c", c, "-f", "lsb2msb", "-r", "4"}});
        // Tiles: partial tiles at the right and bottom edges (37 x 23 in
        // 16 x 16), a tile taller than the image, a tile wider than it.
        v.push_back({c + " tiles 16x16", {"-c", c, "-t", "-w", "16", "-l", "16"}, false, true});
        v.push_back({c + " tiles 32x48 -B", {"-c", c, "-t", "-w", "32", "-l", "48", "-B"}, false, true});
        v.push_back({c + " tiles 48x16 -L", {"-c", c, "-t", "-w", "48", "-l", "16", "-L"}, false, true});
        if (s.bits == 1)
            v.push_back({c + " tiles -f lsb2msb", {"-c", c, "-t", "-w", "16", "-l", "16", "-f", "lsb2msb"},
                         false, true});
        if (s.spp > 1) {
            v.push_back({c + " separate", {"-c", c, "-p", "separate"}, false, true});
            v.push_back({c + " separate -r 5 -B", {"-c", c, "-p", "separate", "-r", "5", "-B"}, false, true});
            v.push_back({c + " separate tiles 16x16",
                         {"-c", c, "-p", "separate", "-t", "-w", "16", "-l", "16"}, false, true});
        }
    }
    if (s.bits == 1) {
        for (const std::string c : {"g3", "g3:2d", "g3:fill", "g3:2d:fill", "g4"}) {
            v.push_back({c, {"-c", c}, true});
            v.push_back({c + " -r 5 -B", {"-c", c, "-r", "5", "-B"}, true});
            v.push_back({c + " -f lsb2msb -r 4", {"-c", c, "-f", "lsb2msb", "-r", "4"}, true});
            v.push_back({c + " BigTIFF -r 3", {"-c", c, "-8", "-r", "3"}, true});
            v.push_back({c + " tiles 16x16", {"-c", c, "-t", "-w", "16", "-l", "16"}, true, true});
            v.push_back({c + " tiles 48x32 -f lsb2msb",
                         {"-c", c, "-t", "-w", "48", "-l", "32", "-f", "lsb2msb"}, true, true});
        }
    }
    return v;
}

class TiffDifferential : public ::testing::TestWithParam<std::string> {};

TEST_P(TiffDifferential, DeliveredRowsEqualTheSource) {
    ASSERT_TRUE(filter());
    ASSERT_TRUE(tjtest::haveTiffcp()) << "libtiff-tools (tiffcp) is needed";
    Source s = make(GetParam());
    for (const auto& variant : variantsFor(s)) {
        SCOPED_TRACE(s.name + " " + variant.label);
        std::vector<uint8_t> file;
        ASSERT_TRUE(tjtest::tiffcp(s.tiff, variant.args, &file));
        // A count of 3 fits neither the 23 rows nor strips of 4 or 5 rows, so reads do not line up
        // with the strips.
        for (uint32_t rowsPerRead : {0u, 3u}) {
            tjhost::DecodeOptions opt;
            opt.rowsPerRead = rowsPerRead;
            auto d = tjhost::decodeBytes(filter(), file, opt);
            ASSERT_EQ(d.openStatus, 0);
            ASSERT_EQ(d.sections.size(), 1u);
            const auto& sec = d.sections[0];
            EXPECT_FALSE(sec.failed) << "status " << sec.status;
            EXPECT_EQ(sec.result.header.width, s.width);
            EXPECT_EQ(sec.result.header.height, s.height);
            EXPECT_EQ(sec.result.header.xDpi, 300u);
            ASSERT_EQ(sec.result.rows.size(), s.delivered.size());
            for (size_t y = 0; y < s.delivered.size(); ++y) {
                if (variant.fax)
                    ASSERT_TRUE(sameBits(sec.result.rows[y], s.stored[y], s.width, faxInverted(s, variant)))
                        << "row " << y;
                else
                    ASSERT_EQ(sec.result.rows[y], s.delivered[y]) << "row " << y;
            }
            // The position check takes no DecodeOptions, so one run per file is enough. The memory
            // file stays in a named variable because it must outlive the call that uses its
            // handle.
            if (variant.bands && rowsPerRead == 0) {
                auto handle = tjhost::memoryFile(file);
                const auto report = tjhost::verifyPositions(filter(), handle->handle(), 1501, 4);
                ASSERT_EQ(report.sections.size(), 1u);
                EXPECT_EQ(report.sections[0].mismatches, 0u) << report.sections[0].firstMismatch;
            }
            if (s.photometric == 3) {
                ASSERT_EQ(sec.result.palette.size(), s.colorMap.size() / 3);
                const size_t n = s.colorMap.size() / 3;
                // The colour map is three runs of n values: with n = 16, entry 3 has its red at 3,
                // its green at 19 and its blue at 35.
                for (size_t i = 0; i < n; ++i) {
                    EXPECT_EQ(sec.result.palette[i].red, s.colorMap[i] >> 8);
                    EXPECT_EQ(sec.result.palette[i].green, s.colorMap[n + i] >> 8);
                    EXPECT_EQ(sec.result.palette[i].blue, s.colorMap[2 * n + i] >> 8);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TiffDifferential, ::testing::ValuesIn(sourceNames()),
                         [](const auto& info) { return info.param; });

// Reads a PNG back as 8-bit samples (palette indices kept, 1-bit grey as 0/1).
bool readPng(const std::string& path, uint32_t* w, uint32_t* h, int* colorType, int* depth,
             std::vector<std::vector<uint8_t>>* rows, std::vector<png_color>* palette) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this must stand before the first read. The
    // locals are plain pointers and numbers and the vectors belong to the caller, so the jump
    // skips no destructor of theirs.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    *w = png_get_image_width(png, info);
    *h = png_get_image_height(png, info);
    *colorType = png_get_color_type(png, info);
    *depth = png_get_bit_depth(png, info);
    // Spreads smaller samples over one byte each without scaling: a 4-bit 9 stays 9. depth keeps
    // the value from the file.
    if (*depth < 8) png_set_packing(png);
    // Must follow the packing request and precede png_get_rowbytes(), which then counts unpacked
    // rows: 37 bytes instead of 5 for 37 pixels of 1 bit.
    png_read_update_info(png, info);
    rows->assign(*h, std::vector<uint8_t>(png_get_rowbytes(png, info)));
    for (auto& r : *rows) png_read_row(png, r.data(), nullptr);
    png_colorp plte = nullptr;
    int n = 0;
    // The entries belong to the info structure, so they are copied before it is destroyed. Without
    // a palette chunk the caller's vector stays as it was.
    if (png_get_PLTE(png, info, &plte, &n)) palette->assign(plte, plte + n);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// Undoes packSamples() for one pixel; x must lie within the row. At 4 bits, x = 3 covers bits 12
// to 15, the low half of byte 1.
uint32_t storedSample(const std::vector<uint8_t>& row, uint32_t x, uint32_t bits) {
    uint32_t v = 0;
    for (uint32_t b = 0; b < bits; ++b) {
        size_t bit = size_t(x) * bits + b;
        v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return v;
}

// tjconvert turns every variant into a PNG whose pixels equal the source's.
TEST(TjconvertPng, EveryVariantConvertsToTheSourcePixels) {
    ASSERT_TRUE(tjtest::haveTiffcp());
    const std::string dir = tjtest::scratchPath(".png-out");
    std::string files;
    std::map<std::string, Source> byStem;
    std::map<std::string, bool> inverted;
    // The running number keeps the variants of one source apart. The nine sources give 482 files
    // in all.
    int n = 0;
    for (const auto& name : sourceNames()) {
        Source s = make(name);
        for (const auto& variant : variantsFor(s)) {
            std::vector<uint8_t> file;
            ASSERT_TRUE(tjtest::tiffcp(s.tiff, variant.args, &file));
            std::string stem = "v";
            stem += std::to_string(n++);
            stem += "_" + name;
            std::string path = tjtest::scratchPath("-" + stem + ".tif");
            ASSERT_TRUE(tjtest::writeFile(path, file));
            files += " " + path;
            // The key is cut from the finished path, not taken from stem, because the file name
            // also contains what scratchPath() was given or puts before it.
            const std::string base = path.substr(path.find_last_of('/') + 1);
            byStem[base.substr(0, base.size() - 4)] = s;  // tjconvert names files by stem
            inverted[base.substr(0, base.size() - 4)] = faxInverted(s, variant);
        }
    }
    std::string cmd = std::string(TJ_TJCONVERT_PATH) + " -q -j 4 -o " + dir + files;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "tjconvert failed on the variants";
    for (const auto& [stem, s] : byStem) {
        SCOPED_TRACE(stem);
        uint32_t w = 0, h = 0;
        int type = 0, depth = 0;
        std::vector<std::vector<uint8_t>> rows;
        std::vector<png_color> plte;
        ASSERT_TRUE(readPng(dir + "/" + stem + "-1.png", &w, &h, &type, &depth, &rows, &plte));
        ASSERT_EQ(w, s.width);
        ASSERT_EQ(h, s.height);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                if (s.spp > 1) {
                    ASSERT_EQ(type, PNG_COLOR_TYPE_RGB);
                    for (int c = 0; c < 3; ++c) ASSERT_EQ(rows[y][3 * x + c], s.delivered[y][3 * x + c]);
                    continue;
                }
                uint32_t v = storedSample(s.stored[y], x, s.bits);
                if (s.photometric == 3) {
                    ASSERT_EQ(type, PNG_COLOR_TYPE_PALETTE);
                    ASSERT_EQ(rows[y][x], v);
                } else if (s.bits == 1) {
                    // PNG grey: 1 white. WhiteIsZero stores 0 for white.
                    uint32_t white = s.photometric == 0 ? !v : v;
                    // The filter delivers the complement here, so a stored 1 of bilevel1 is
                    // expected as 0.
                    if (inverted[stem]) white = !white;
                    ASSERT_EQ(rows[y][x], white) << x << "," << y;
                } else {
                    // 4-bit grey is widened to 8 bits with rounding: 7 becomes (7 * 255 + 7) / 15
                    // = 119, and 15 becomes 255. At 8 bits the formula returns v unchanged.
                    const uint32_t max = (1u << s.bits) - 1;
                    ASSERT_EQ(rows[y][x], (v * 255 + max / 2) / max) << x << "," << y;
                }
            }
        }
        if (s.photometric == 3) {
            const size_t entries = s.colorMap.size() / 3;
            ASSERT_GE(plte.size(), entries);
            for (size_t i = 0; i < entries; ++i) ASSERT_EQ(plte[i].red, s.colorMap[i] >> 8);
        }
    }
    // Reached only when no ASSERT has returned early, so the PNGs of a failed run stay on disk.
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
