// Files written by another program: the project's fixtures (every sample
// depth, signed samples, palette, CMYK, YCbCr strips, bilevel) and the
// bundled samples, rewritten by libtiff's tiffcp over a matrix of
// compressions, strip and tile sizes that leave partial chunks at the
// edges, separate planes, BigTIFF, byte orders and fill order, and several
// inputs gathered into one multi-page file. The rows the filter delivers are
// compared with the pixels libtiff decodes from the same rewritten file:
// exactly for the lossless codings (after the documented delivery rule),
// within a small bound for JPEG. tiffinfo's width, height and resolution
// must be the filter's header, and a subset returns to saved positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/decode.h"
#include "host/file_handle.h"
#include "support/images.h"
#include "support/libtiff_oracle.h"
#include "support/loaded_filter.h"
#include "support/sample_kinds.h"
#include "support/tiff_writer.h"
#include "support/tiffcp.h"

namespace {

using Rows = std::vector<std::vector<uint8_t>>;
using tjtest::kRational;
using tjtest::kShort;

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

// ---- sources -----------------------------------------------------------------

struct Source {
    std::string name;
    std::vector<uint8_t> file;
    // The rows the host must receive, one set per directory of the file.
    std::vector<Rows> delivered;
    uint16_t bits = 8, spp = 1, photometric = 1;
    bool isSigned = false;
    bool ycbcr = false;
    bool smooth = false;  // a picture (not noise): worth coding with JPEG
};

// Sample values of a stored row: 16- and 32-bit samples in the given byte
// order, other depths packed from the most significant bit.
std::vector<uint32_t> sampleValues(const std::vector<uint8_t>& row, uint16_t bits, size_t count,
                                   bool bigEndian) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        if (bits == 16 || bits == 32) {
            const size_t n = bits / 8;
            for (size_t b = 0; b < n; ++b) {
                const uint8_t byte = row[i * n + (bigEndian ? b : n - 1 - b)];
                v = (v << 8) | byte;
            }
        } else {
            for (uint16_t b = 0; b < bits; ++b) {
                const size_t bit = i * bits + b;
                v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
            }
        }
        out.push_back(v);
    }
    return out;
}

constexpr bool kHostBigEndian = false;  // libtiff hands 16- and 32-bit samples over in host order

// A fixture of the project's sample-kind writer; libtiff must read the
// sample values the fixture wrote, so its rows and the fixture's delivered
// rows describe the same pixels.
Source kindSource(const std::string& name, tjtest::KindSpec k) {
    k.width = 37;
    k.height = 23;
    k.rowsPerStrip = 6;
    const tjtest::KindFixture f = tjtest::makeKind(k);
    Source s;
    s.name = name;
    s.file = f.file;
    s.delivered = {f.delivered};
    s.bits = k.bits;
    s.spp = k.spp;
    s.photometric = k.photometric;
    s.isSigned = k.isSigned;
    tjtest::LibtiffImage img;
    std::string error;
    EXPECT_TRUE(tjtest::libtiffDecode(f.file, &img, &error)) << name << ": " << error;
    EXPECT_EQ(img.rows.size(), f.stored.size()) << name;
    const size_t count = size_t(k.width) * k.spp;
    for (size_t y = 0; y < img.rows.size() && y < f.stored.size(); ++y)
        EXPECT_EQ(sampleValues(img.rows[y], k.bits, count, kHostBigEndian),
                  sampleValues(f.stored[y], k.bits, count, k.bigEndian))
            << name << " row " << y;
    return s;
}

// 8-bit (and bilevel) images written by the test writer with a resolution,
// whose delivered rows are libtiff's decoded samples through the
// documented delivery (extra samples dropped, CMYK to RGB).
Source writerSource(const std::string& name, uint16_t bits, uint16_t spp, uint16_t photometric,
                    uint16_t resolutionUnit, uint32_t resolution) {
    Source s;
    s.name = name;
    s.bits = bits;
    s.spp = spp;
    s.photometric = photometric;
    s.smooth = true;
    const uint32_t width = 37, height = 23;
    const tjtest::Image img = spp == 1 ? tjtest::greyImage(width, height) : tjtest::photoRgb(width, height);
    const tjtest::Image extra = tjtest::noise(width, height, 1, 9);
    tjtest::TiffWriter w(true);
    auto& ifd = w.addIfd();
    ifd.set(256, kShort, {width});
    ifd.set(257, kShort, {height});
    ifd.set(258, kShort, std::vector<uint32_t>(spp, bits));
    ifd.set(259, kShort, {1});
    ifd.set(262, kShort, {photometric});
    ifd.set(277, kShort, {spp});
    ifd.set(278, kShort, {height});
    ifd.set(282, kRational, {resolution, 1});
    ifd.set(283, kRational, {resolution, 1});
    ifd.set(296, kShort, {resolutionUnit});
    if (spp == 4 && photometric == 2) ifd.set(338, kShort, {2});
    if (photometric == 3) {
        std::vector<uint32_t> map;
        for (uint32_t c = 0; c < 3; ++c)
            for (uint32_t i = 0; i < 256; ++i) map.push_back(((i * 29 + c * 71) % 256) * 257);
        ifd.set(320, kShort, map);
    }
    std::vector<uint8_t> strip;
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row((size_t(width) * spp * bits + 7) / 8, 0);
        for (uint32_t x = 0; x < width; ++x) {
            if (bits == 1) {
                if ((img.at(x, y) ^ extra.at(x, y)) & 0x80) row[x / 8] |= uint8_t(0x80 >> (x % 8));
                continue;
            }
            for (uint32_t c = 0; c < spp; ++c)
                row[size_t(x) * spp + c] = c < 3 && spp > 1 ? img.at(x, y, c) : spp == 1 ? img.at(x, y) : extra.at(x, y);
        }
        strip.insert(strip.end(), row.begin(), row.end());
    }
    ifd.setStrips({strip});
    s.file = w.finish();
    tjtest::LibtiffImage decoded;
    EXPECT_TRUE(tjtest::libtiffDecode(s.file, &decoded)) << name;
    s.delivered = {tjtest::deliveredRows(decoded)};
    return s;
}

Source ycbcrSource(const std::string& name, uint32_t h, uint32_t v) {
    tjtest::YCbCrSpec y;
    y.h = h;
    y.v = v;
    y.width = 37;
    y.height = 24;
    y.rowsPerStrip = 8;
    Source s;
    s.name = name;
    s.file = tjtest::makeYCbCr(y);
    s.spp = 3;
    s.photometric = 6;
    s.ycbcr = true;
    Rows rgb;
    EXPECT_TRUE(tjtest::libtiffRgbRows(s.file, &rgb)) << name;
    s.delivered = {rgb};
    return s;
}

// A bundled sample: every directory's rows as libtiff decodes them.
Source sampleSource(const std::string& file) {
    Source s;
    s.name = file.substr(0, file.find('.'));
    std::replace(s.name.begin(), s.name.end(), '-', '_');
    EXPECT_TRUE(tjtest::readFile(std::string(TJ_SOURCE_DIR) + "/samples/" + file, &s.file)) << file;
    tjtest::LibtiffImage img;
    EXPECT_TRUE(tjtest::libtiffDecode(s.file, &img)) << file;
    s.bits = img.bitsPerSample;
    s.spp = img.samplesPerPixel;
    s.photometric = img.photometric;
    s.smooth = true;
    return s;
}

std::map<std::string, std::function<Source()>> sourceMakers() {
    std::map<std::string, std::function<Source()>> m;
    auto kind = [&](const std::string& name, uint16_t bits, uint16_t spp, uint16_t photometric,
                    bool isSigned, bool bigEndian, uint16_t compression = 1, bool predictor = false,
                    bool oldStyleLzw = false) {
        tjtest::KindSpec k;
        k.compression = compression;
        k.predictor = predictor;
        k.oldStyleLzw = oldStyleLzw;
        k.bits = bits;
        k.spp = spp;
        k.photometric = photometric;
        k.isSigned = isSigned;
        k.bigEndian = bigEndian;
        m[name] = [=] { return kindSource(name, k); };
    };
    kind("grey2", 2, 1, 1, false, false);
    kind("grey3_white_is_zero", 3, 1, 0, false, true);
    kind("grey5", 5, 1, 1, false, false);
    kind("grey6", 6, 1, 1, false, true);
    kind("grey12", 12, 1, 1, false, true);
    kind("grey16", 16, 1, 1, false, false);
    kind("grey16_big_endian", 16, 1, 1, false, true);
    kind("grey32", 32, 1, 1, false, true);
    kind("signed8", 8, 1, 1, true, false);
    kind("signed12", 12, 1, 1, true, true);
    kind("signed16", 16, 1, 1, true, false);
    kind("signed32", 32, 1, 1, true, false);
    kind("rgb4", 4, 3, 2, false, false);
    kind("rgb16", 16, 3, 2, false, true);
    kind("rgba16", 16, 4, 2, false, false);
    kind("cmyk16", 16, 4, 5, false, true);
    kind("cmyk2", 2, 4, 5, false, false);
    kind("palette2", 2, 1, 3, false, false);
    kind("palette5", 5, 1, 3, false, true);
    // Coded inputs that tiffcp decodes before it rewrites them.
    kind("old_style_lzw_rgb8", 8, 3, 2, false, false, 5, true, true);
    kind("deflate_predictor_grey16", 16, 1, 1, false, true, 8, true);
    kind("packbits_grey10", 10, 1, 1, false, false, 32773);
    m["rgb8"] = [] { return writerSource("rgb8", 8, 3, 2, 2, 300); };
    m["rgba8"] = [] { return writerSource("rgba8", 8, 4, 2, 2, 150); };
    m["cmyk8"] = [] { return writerSource("cmyk8", 8, 4, 5, 2, 300); };
    m["grey8_cm"] = [] { return writerSource("grey8_cm", 8, 1, 1, 3, 118); };
    m["palette8"] = [] { return writerSource("palette8", 8, 1, 3, 2, 96); };
    m["bilevel_white_is_zero"] = [] { return writerSource("bilevel_white_is_zero", 1, 1, 0, 2, 200); };
    m["bilevel_black_is_zero"] = [] { return writerSource("bilevel_black_is_zero", 1, 1, 1, 3, 80); };
    // tiffcp rewrites YCbCr data units only without subsampling.
    m["ycbcr11"] = [] { return ycbcrSource("ycbcr11", 1, 1); };
    m["sample_fax_page"] = [] { return sampleSource("fax-page.tif"); };
    m["sample_multi_image"] = [] { return sampleSource("multi-image.tif"); };
    return m;
}

std::vector<std::string> sourceNames() {
    std::vector<std::string> names;
    for (const auto& [name, make] : sourceMakers()) names.push_back(name);
    return names;
}

// ---- the matrix ----------------------------------------------------------------

enum class Expect { Exact, Jpeg };

struct Variant {
    std::string label;
    std::vector<std::string> args;
    Expect expect = Expect::Exact;
    bool fax = false;
    int16_t refused = 0;  // the status the section must fail with
};

bool predictorDepth(uint16_t bits) { return bits == 8 || bits == 16 || bits == 32; }

std::vector<Variant> variantsFor(const Source& s) {
    struct Coding {
        std::string name;
        bool fax = false, jpeg = false;
    };
    std::vector<Coding> codings = {{"none"}, {"packbits"}, {"lzw"}, {"zip"}};
    if (predictorDepth(s.bits) && !s.ycbcr) codings.insert(codings.end(), {{"lzw:2"}, {"zip:2"}});
    if (s.bits == 1 && s.spp == 1) codings.insert(codings.end(), {{"g3", true}, {"g3:2d", true}, {"g4", true}});
    const bool jpeg = s.smooth && s.bits == 8 && !s.ycbcr;
    if (jpeg && s.photometric != 3 && s.photometric != 0) codings.push_back({"jpeg", false, true});
    if (jpeg && s.photometric == 2 && s.spp == 3)
        codings.push_back({"jpeg:r", false, true});  // RGB samples, no subsampling

    struct Layout {
        std::string label;
        std::vector<std::string> args;
        bool chunked = false;  // tiles or separate planes
    };
    std::vector<Layout> layouts = {
        {"strips", {}},
        {"r1 B", {"-r", "1", "-B"}},
        {"r5 L", {"-r", "5", "-L"}},
        {"r16 B", {"-r", "16", "-B"}},
        {"BigTIFF r4 B", {"-8", "-r", "4", "-B"}},
        {"BigTIFF L", {"-8", "-L"}},
    };
    if (!s.ycbcr) {
        // Partial tiles at the right and bottom edges (37 x 23 in 16 x 16),
        // a tile taller than the image, one wider than it.
        layouts.push_back({"tiles 16x16", {"-t", "-w", "16", "-l", "16"}, true});
        layouts.push_back({"tiles 32x48 L", {"-t", "-w", "32", "-l", "48", "-L"}, true});
        layouts.push_back({"BigTIFF tiles 48x16 B", {"-8", "-t", "-w", "48", "-l", "16", "-B"}, true});
    }
    if (s.spp > 1 && !s.ycbcr && s.photometric != 3) {
        layouts.push_back({"separate", {"-p", "separate"}, true});
        layouts.push_back({"separate r5 B", {"-p", "separate", "-r", "5", "-B"}, true});
        layouts.push_back({"separate tiles 16x32", {"-p", "separate", "-t", "-w", "16", "-l", "32"}, true});
    }
    layouts.push_back({"lsb2msb r3", {"-f", "lsb2msb", "-r", "3"}});
    if (!s.ycbcr) layouts.push_back({"lsb2msb tiles 16x32 B", {"-f", "lsb2msb", "-t", "-w", "16", "-l", "32", "-B"}, true});

    // A sample of the matrix: every coding with the plain layout and every
    // layout with some coding, then about half of the rest, chosen by the
    // source's name so that different sources cover different pairs.
    const size_t seed = std::hash<std::string>{}(s.name);
    std::vector<Variant> out;
    for (size_t c = 0; c < codings.size(); ++c)
        for (size_t l = 0; l < layouts.size(); ++l) {
            const bool always = l == 0 || (c == (l + seed) % codings.size());
            if (!always && ((c * 7 + l * 3 + seed) % 2) != 0) continue;
            Variant v;
            v.label = codings[c].name + " " + layouts[l].label;
            v.args = {"-c", codings[c].name};
            v.args.insert(v.args.end(), layouts[l].args.begin(), layouts[l].args.end());
            v.expect = codings[c].jpeg ? Expect::Jpeg : Expect::Exact;
            v.fax = codings[c].fax;
            // Separate planes of YCbCr JPEG data (tiffcp's JPEG of RGB) are
            // refused; those of RGB (jpeg:r), grey and CMYK JPEG data are read.
            if (codings[c].jpeg && codings[c].name == "jpeg" && s.photometric == 2 &&
                layouts[l].label.find("separate") != std::string::npos)
                v.refused = 11;
            out.push_back(v);
        }
    return out;
}

// ---- checks ----------------------------------------------------------------------

struct TiffinfoImage {
    uint32_t width = 0, height = 0;
    std::optional<double> xres, yres;
    std::string unit;
};

// What tiffinfo reports for each directory of the file.
std::vector<TiffinfoImage> tiffinfo(const std::vector<uint8_t>& file) {
    const std::string path = tjtest::scratchPath(".info.tif");
    std::vector<TiffinfoImage> out;
    if (!tjtest::writeFile(path, file)) return out;
    FILE* p = ::popen(("tiffinfo " + path + " 2>/dev/null").c_str(), "r");
    if (p != nullptr) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            std::string l(line);
            unsigned w = 0, h = 0;
            double x = 0, y = 0;
            char unit[64] = {0};
            if (l.find("TIFF Directory at offset") != std::string::npos) out.emplace_back();
            if (out.empty()) continue;
            if (std::sscanf(line, " Image Width: %u Image Length: %u", &w, &h) == 2) {
                out.back().width = w;
                out.back().height = h;
            } else if (std::sscanf(line, " Resolution: %lf, %lf %63s", &x, &y, unit) >= 2) {
                out.back().xres = x;
                out.back().yres = y;
                out.back().unit = unit;
            }
        }
        ::pclose(p);
    }
    std::remove(path.c_str());
    return out;
}

// The dots per inch the filter reports for a resolution tiffinfo shows.
uint32_t dpiOf(const TiffinfoImage& info, bool x) {
    if (!info.xres || !info.yres) return 72;
    const uint32_t v = uint32_t(x ? *info.xres : *info.yres);
    if (info.unit.empty() || info.unit == "pixels/inch") return v;
    if (info.unit == "pixels/cm") return v * 254u / 100u;
    return 72;
}

// Every layout, JPEG strips opened as a JPEG stream included, reports the
// resolution of its directory.
void expectHeaderAsTiffinfo(const std::vector<uint8_t>& file, const tjhost::DecodedFile& d) {
    const auto info = tiffinfo(file);
    ASSERT_EQ(info.size(), d.sections.size()) << "directories tiffinfo lists";
    for (size_t i = 0; i < info.size(); ++i) {
        const auto& h = d.sections[i].result.header;
        EXPECT_EQ(h.width, info[i].width) << "directory " << i;
        EXPECT_EQ(h.height, info[i].height) << "directory " << i;
        EXPECT_EQ(h.xDpi, dpiOf(info[i], true)) << "directory " << i;
        EXPECT_EQ(h.yDpi, dpiOf(info[i], false)) << "directory " << i;
    }
}

// The rows libtiff decodes for each directory, through the delivery rule:
// for lossless codings they must be the source's (tiffcp changed only the
// coding), so the source's delivered rows are libtiff's too.
void expectLibtiffReadsTheSource(const Source& s, const std::vector<uint8_t>& original,
                                 const std::vector<uint8_t>& rewritten, size_t directories) {
    for (size_t dir = 0; dir < directories; ++dir) {
        tjtest::LibtiffImage before, after;
        std::string error;
        ASSERT_TRUE(tjtest::libtiffDecode(original, &before, nullptr, uint16_t(dir))) << "directory " << dir;
        ASSERT_TRUE(tjtest::libtiffDecode(rewritten, &after, &error, uint16_t(dir)))
            << "directory " << dir << ": " << error;
        ASSERT_EQ(after.rows, before.rows) << "libtiff reads the rewritten directory " << dir;
    }
    (void)s;
}

bool sameBits(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, uint32_t width,
              bool inverted) {
    if (got.size() != want.size()) return false;
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t mask = uint8_t(0x80 >> (x % 8));
        if (bool(got[x / 8] & mask) != (inverted != bool(want[x / 8] & mask))) return false;
    }
    return true;
}

// The filter's rows of a JPEG image against libtiff's RGBA rendering.
// Chroma that tiffcp subsampled is upsampled by replication here and by
// libtiff with smoothing, so those images get a wider bound.
void expectJpegClose(const Source& s, const std::vector<uint8_t>& file, const Rows& got, bool subsampled,
                     uint16_t directory = 0) {
    Rows want;
    ASSERT_TRUE(tjtest::libtiffRgbRows(file, &want, directory));
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    double total = 0;
    size_t n = 0;
    for (size_t y = 0; y < want.size(); ++y) {
        const size_t pixels = want[y].size() / 3;
        const size_t comps = s.spp == 1 ? 1 : 3;  // grey, or RGB
        ASSERT_EQ(got[y].size(), pixels * comps) << "row " << y;
        for (size_t x = 0; x < pixels; ++x)
            for (size_t c = 0; c < comps; ++c) {
                const int d = std::abs(int(got[y][x * comps + c]) - int(want[y][x * 3 + c]));
                worst = std::max(worst, d);
                total += d;
                ++n;
            }
    }
    EXPECT_LE(worst, subsampled ? 32 : 6) << "largest difference from libtiff";
    EXPECT_LE(total / double(n), subsampled ? 3.0 : 1.0) << "mean difference from libtiff";
    // Against the source pixels the filter is about as close as libtiff.
    if (s.delivered.empty()) return;
    const size_t comps = s.spp == 1 ? 1 : 3;
    double ours = 0, theirs = 0;
    for (size_t y = 0; y < want.size(); ++y)
        for (size_t x = 0; x < want[y].size() / 3; ++x)
            for (size_t c = 0; c < comps; ++c) {
                const int source = s.delivered[0][y][x * comps + c];
                ours += std::abs(int(got[y][x * comps + c]) - source);
                theirs += std::abs(int(want[y][x * 3 + c]) - source);
            }
    EXPECT_LE(ours, theirs * 1.15 + double(n) * 0.25) << "error against the source";
}

void expectPositionsReturn(const std::vector<uint8_t>& file, uint32_t every) {
    auto handle = tjhost::memoryView(file.data(), file.size());
    const auto report = tjhost::verifyPositions(filter(), handle->handle(), 0, every, 31 + every);
    ASSERT_EQ(report.openStatus, 0);
    for (const auto& sec : report.sections) EXPECT_EQ(sec.mismatches, 0u) << sec.firstMismatch;
}

class TiffcpRewrites : public ::testing::TestWithParam<std::string> {};

TEST_P(TiffcpRewrites, RowsEqualLibtiffsPixels) {
    ASSERT_TRUE(filter());
    ASSERT_TRUE(tjtest::haveTiffcp()) << "libtiff-tools (tiffcp) is needed";
    const Source s = sourceMakers().at(GetParam())();
    ASSERT_FALSE(s.file.empty());

    // The source itself, read straight.
    const auto original = tjhost::decodeBytes(filter(), s.file, {});
    ASSERT_EQ(original.openStatus, 0);
    ASSERT_FALSE(original.sections.empty());
    Rows baseline = original.sections[0].result.rows;
    if (!s.delivered.empty()) {
        for (size_t y = 0; y < s.delivered[0].size() && y < baseline.size(); ++y)
            ASSERT_EQ(baseline[y], s.delivered[0][y]) << "source row " << y;
        ASSERT_EQ(baseline.size(), s.delivered[0].size());
    }

    size_t written = 0, index = 0;
    std::vector<std::string> unwritable;
    for (const auto& variant : variantsFor(s)) {
        SCOPED_TRACE(s.name + " tiffcp " + variant.label);
        std::vector<uint8_t> file;
        if (!tjtest::tiffcp(s.file, variant.args, &file)) {
            unwritable.push_back(variant.label);
            continue;
        }
        ++written;
        const uint32_t rowsPerRead = (index++ % 3 == 1) ? 3u : 0u;
        tjhost::DecodeOptions opt;
        opt.rowsPerRead = rowsPerRead;
        const auto d = tjhost::decodeBytes(filter(), file, opt);
        ASSERT_EQ(d.openStatus, 0);
        ASSERT_FALSE(d.sections.empty());
        if (variant.refused != 0) {
            EXPECT_TRUE(d.sections[0].failed);
            EXPECT_EQ(d.sections[0].status, variant.refused);
            continue;
        }
        if (variant.expect == Expect::Exact) {
            // tiffcp writes the IFD chain (not SubIFDs): one section a directory.
            const size_t dirs = d.sections.size();
            expectLibtiffReadsTheSource(s, s.file, file, dirs);
        }
        for (size_t dir = 0; dir < d.sections.size(); ++dir) {
            const auto& sec = d.sections[dir];
            ASSERT_FALSE(sec.failed) << "directory " << dir << " status " << sec.status;
        }
        const auto& rows = d.sections[0].result.rows;
        if (variant.expect == Expect::Jpeg) {
            expectJpegClose(s, file, rows, s.photometric == 2 && variant.args[1] == "jpeg");
        } else {
            // Fax rows of a BlackIsZero image are delivered inverted (the
            // decoders give 1 for black); every other coding as the source.
            ASSERT_EQ(rows.size(), baseline.size());
            const bool inverted = variant.fax && s.photometric == 1;
            for (size_t y = 0; y < rows.size(); ++y) {
                if (variant.fax) {
                    ASSERT_TRUE(sameBits(rows[y], baseline[y], d.sections[0].result.header.width, inverted))
                        << "row " << y;
                } else {
                    ASSERT_EQ(rows[y], baseline[y]) << "row " << y;
                }
            }
            for (size_t dir = 1; dir < d.sections.size(); ++dir) {
                tjtest::LibtiffImage img;
                ASSERT_TRUE(tjtest::libtiffDecode(file, &img, nullptr, uint16_t(dir)));
                if (img.bitsPerSample == 8 || img.bitsPerSample == 4) {
                    EXPECT_EQ(d.sections[dir].result.rows, tjtest::deliveredRows(img)) << "directory " << dir;
                }
            }
        }
        if (variant.label.find("strips") != std::string::npos || index % 4 == 0) {
            expectHeaderAsTiffinfo(file, d);
        }
        if (index % 5 == 0 || variant.label.find("tiles 16x16") != std::string::npos)
            expectPositionsReturn(file, 1 + uint32_t(index % 7));
    }
    EXPECT_GT(written, 0u);
    // Print what tiffcp would not write, so the coverage is visible.
    if (!unwritable.empty()) {
        std::string list;
        for (const auto& u : unwritable) list += (list.empty() ? "" : ", ") + u;
        std::printf("[ %-8s ] %s: tiffcp does not write %s\n", "note", s.name.c_str(), list.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, TiffcpRewrites, ::testing::ValuesIn(sourceNames()),
                         [](const auto& info) { return info.param; });

// Several sources gathered by tiffcp into one file: one section each, in
// order, each with its own rows, and positions that return across them.
// JPEG pages (RGB, grey, CMYK) side by side, in strips and in tiles, are
// each close to libtiff's rendering of their directory.
TEST(TiffcpRewrites, MultiPageFilesGiveEachPageItsRows) {
    ASSERT_TRUE(tjtest::haveTiffcp());
    const auto makers = sourceMakers();
    struct Group {
        std::vector<std::string> pages;
        std::vector<std::string> codings;
        bool jpeg = false;
    };
    const std::vector<Group> groups = {
        {{"rgb8", "grey12", "palette8", "bilevel_white_is_zero"},
         {"-c lzw", "-c zip -8 -B", "-c packbits -t -w 16 -l 16 -L"}},
        {{"signed16", "cmyk8", "grey2", "rgba16", "palette5"},
         {"-c lzw", "-c zip -8 -B", "-c packbits -t -w 16 -l 16 -L"}},
        {{"rgb8", "grey8_cm", "cmyk8"}, {"-c jpeg -r 16", "-c jpeg -8 -t -w 16 -l 16"}, true},
    };
    for (const auto& group : groups) {
        std::vector<Source> pages;
        std::string inputs;
        std::vector<std::string> paths;
        for (const auto& name : group.pages) {
            pages.push_back(makers.at(name)());
            paths.push_back(tjtest::scratchPath(".page.tif"));
            ASSERT_TRUE(tjtest::writeFile(paths.back(), pages.back().file));
            inputs += " " + paths.back();
        }
        for (const auto& args : group.codings) {
            SCOPED_TRACE(group.pages[0] + "... tiffcp " + args);
            const std::string out = tjtest::scratchPath(".pages.tif");
            ASSERT_EQ(std::system(("tiffcp " + args + inputs + " " + out + " 2>/dev/null").c_str()), 0);
            std::vector<uint8_t> file;
            ASSERT_TRUE(tjtest::readFile(out, &file));
            std::remove(out.c_str());
            const auto d = tjhost::decodeBytes(filter(), file, {});
            ASSERT_EQ(d.openStatus, 0);
            ASSERT_EQ(d.sections.size(), pages.size());
            for (size_t i = 0; i < pages.size(); ++i) {
                SCOPED_TRACE(pages[i].name);
                EXPECT_FALSE(d.sections[i].failed) << "status " << d.sections[i].status;
                if (group.jpeg)
                    expectJpegClose(pages[i], file, d.sections[i].result.rows, pages[i].photometric == 2,
                                    uint16_t(i));
                else
                    EXPECT_EQ(d.sections[i].result.rows, pages[i].delivered[0]);
            }
            if (!group.jpeg) {
                expectLibtiffReadsTheSource(pages[0], pages[0].file, file, 1);
                expectHeaderAsTiffinfo(file, d);
            }
            expectPositionsReturn(file, group.jpeg ? 3 : 5);
        }
        for (const auto& p : paths) std::remove(p.c_str());
    }
}

}  // namespace
