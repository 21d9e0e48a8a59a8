/*
 * The sample kinds and compressions beyond the 8-bit baseline, through the
 * loaded filter: every integer depth, signed samples, palette indices,
 * Deflate with and without the predictor, old-style LZW and YCbCr strips.
 * Rows are checked against the documented rule (computed from the sample
 * values the fixture wrote), against libtiff where it is an independent
 * coder or renderer (tiffcp's Deflate and predictor, the RGBA rendering of
 * YCbCr), and every kind returns exactly to every saved position. Kinds the
 * filter does not decode are refused with the status that names them.
 */
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/status.h"
#include "e2e/hostile_fixtures.h"
#include "host/decode.h"
#include "host/file_handle.h"
#include "host/nebo_ut.h"
#include "support/libtiff_oracle.h"
#include "support/loaded_filter.h"
#include "support/sample_kinds.h"
#include "support/tiff_writer.h"
#include "support/tiffcp.h"

namespace {

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

tjhost::DecodedFile decode(const std::vector<uint8_t>& file, uint32_t rowsPerRead = 0) {
    tjhost::DecodeOptions opt;
    opt.rowsPerRead = rowsPerRead;
    return tjhost::decodeBytes(filter(), file, opt);
}

void expectRows(const std::vector<uint8_t>& file, const std::vector<std::vector<uint8_t>>& want,
                uint32_t bitsPerPixel, const std::string& what) {
    for (uint32_t rowsPerRead : {0u, 3u}) {
        const auto d = decode(file, rowsPerRead);
        ASSERT_EQ(d.openStatus, 0) << what;
        ASSERT_EQ(d.sections.size(), 1u) << what;
        const auto& sec = d.sections[0];
        ASSERT_FALSE(sec.failed) << what << ": status " << sec.status;
        EXPECT_EQ(sec.result.header.bitsPerPixel, bitsPerPixel) << what;
        ASSERT_EQ(sec.result.rows.size(), want.size()) << what;
        for (size_t y = 0; y < want.size(); ++y) ASSERT_EQ(sec.result.rows[y], want[y]) << what << " row " << y;
    }
}

void expectPositions(const std::vector<uint8_t>& file, const std::string& what) {
    for (uint32_t every : {1u, 4u}) {
        auto h = tjhost::memoryView(file.data(), file.size());
        const auto report = tjhost::verifyPositions(filter(), h->handle(), 0, every, 7 + every);
        ASSERT_EQ(report.openStatus, 0) << what;
        for (const auto& s : report.sections) EXPECT_EQ(s.mismatches, 0u) << what << ": " << s.firstMismatch;
    }
}

struct KindCase {
    tjtest::KindSpec desc;
    friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.desc.name(); }
};

std::vector<KindCase> kindCases() {
    std::vector<KindCase> out;
    auto add = [&](tjtest::KindSpec k) { out.push_back({k}); };
    // Grey at every depth, uncompressed, in both byte orders.
    for (uint16_t bits : {2, 3, 5, 7, 9, 10, 11, 12, 13, 14, 15, 16, 32}) {
        for (bool big : {false, true}) {
            tjtest::KindSpec k;
            k.bits = bits;
            k.bigEndian = big;
            add(k);
        }
    }
    // Every compression, with and without the predictor, at 16, 12, 2 and 32 bits.
    for (uint16_t bits : {2, 12, 16, 32}) {
        for (uint16_t compression : {5, 8, 32946, 32773}) {
            for (bool predictor : {false, true}) {
                tjtest::KindSpec k;
                k.bits = bits;
                k.compression = compression;
                k.predictor = predictor;
                k.bigEndian = bits == 16;
                add(k);
            }
        }
    }
    // RGB, RGB with an extra sample, CMYK, WhiteIsZero.
    for (uint16_t bits : {2, 4, 16}) {
        tjtest::KindSpec k;
        k.bits = bits;
        k.spp = 3;
        k.photometric = 2;
        k.compression = 8;
        k.predictor = bits == 16;
        add(k);
        k.spp = 4;
        add(k);
        k.photometric = 5;
        add(k);
    }
    {
        tjtest::KindSpec k;
        k.photometric = 0;
        k.compression = 5;
        add(k);
    }
    // Signed samples.
    for (uint16_t bits : {4, 8, 12, 16, 32}) {
        tjtest::KindSpec k;
        k.bits = bits;
        k.isSigned = true;
        k.compression = bits == 8 ? 8 : 1;
        add(k);
    }
    // Palette indices of every width up to 8 bits.
    for (uint16_t bits : {2, 3, 5, 7}) {
        tjtest::KindSpec k;
        k.bits = bits;
        k.photometric = 3;
        k.compression = 32773;
        add(k);
    }
    // Integer samples of 17 to 31 bits and of 64 bits: the most significant
    // 8 bits (24- and 64-bit ones items in the byte order).
    for (uint16_t bits : {17, 20, 24, 31, 64}) {
        for (bool big : {false, true}) {
            tjtest::KindSpec k;
            k.bits = bits;
            k.bigEndian = big;
            add(k);
        }
    }
    for (uint16_t bits : {24, 64, 17}) {
        tjtest::KindSpec k;
        k.bits = bits;
        k.compression = bits == 17 ? 5 : 8;
        k.predictor = true;
        add(k);
        k.spp = 3;
        k.photometric = 2;
        k.predictor = false;
        add(k);
        k.spp = 1;
        k.photometric = 1;
        k.isSigned = true;
        k.compression = 1;
        add(k);
    }
    // Palette indices of 9 to 16 bits: RGB rows through the colour map.
    for (uint16_t bits : {9, 12, 16}) {
        for (bool big : {false, true}) {
            tjtest::KindSpec k;
            k.bits = bits;
            k.photometric = 3;
            k.bigEndian = big;
            k.compression = bits == 12 ? 5 : 32773;
            add(k);
        }
    }
    // Floating-point samples, grey and RGB, with and without the
    // floating-point predictor.
    for (uint16_t bits : {16, 24, 32, 64}) {
        for (bool big : {false, true}) {
            tjtest::KindSpec k;
            k.bits = bits;
            k.floating = true;
            k.bigEndian = big;
            add(k);
            k.compression = 8;
            k.predictor = true;
            add(k);
            k.spp = 3;
            k.photometric = 2;
            add(k);
        }
    }
    // 8-bit Deflate and old-style LZW.
    for (uint16_t compression : {8, 5}) {
        tjtest::KindSpec k;
        k.bits = 8;
        k.spp = 3;
        k.photometric = 2;
        k.compression = compression;
        k.oldStyleLzw = compression == 5;
        k.predictor = true;
        add(k);
        k.spp = 1;
        k.photometric = 1;
        k.predictor = false;
        add(k);
    }
    return out;
}

class SampleKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(SampleKinds, RowsFollowTheRuleAndPositionsReturn) {
    ASSERT_TRUE(filter());
    const auto& k = GetParam().desc;
    const auto f = tjtest::makeKind(k);
    expectRows(f.file, f.delivered, f.deliveredBitsPerPixel, k.name());
    expectPositions(f.file, k.name());
    if (k.photometric == 3 && k.bits <= 8) {
        const auto d = decode(f.file);
        ASSERT_EQ(d.sections.size(), 1u);
        const auto& pal = d.sections[0].result.palette;
        const size_t n = f.colorMap.size() / 3;
        ASSERT_GE(pal.size(), n);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(pal[i].red, f.colorMap[i] >> 8);
            EXPECT_EQ(pal[i].blue, f.colorMap[2 * n + i] >> 8);
        }
    }
}

// The same files decoded by libtiff's library (which reads old-style LZW
// too): its samples, put through the rule, are the filter's rows. libtiff
// undoes the predictor at 8, 16 and 32 bits only, and never with PackBits,
// so those cases are left to the test above.
std::vector<KindCase> libtiffCases() {
    std::vector<KindCase> out;
    for (const auto& c : kindCases()) {
        const auto& k = c.desc;
        if (k.predictor && !k.floating && ((k.bits != 8 && k.bits != 16 && k.bits != 32 && k.bits != 64) ||
                                           k.compression == 32773))
            continue;
        out.push_back(c);
    }
    return out;
}

class SampleKindsVsLibtiff : public ::testing::TestWithParam<KindCase> {};

TEST_P(SampleKindsVsLibtiff, RowsAreLibtiffsSamplesByTheRule) {
    ASSERT_TRUE(filter());
    const auto& k = GetParam().desc;
    const auto f = tjtest::makeKind(k);
    tjtest::LibtiffImage img;
    std::string error;
    ASSERT_TRUE(tjtest::libtiffDecode(f.file, &img, &error)) << error;
    const uint32_t bits = k.bits;
    auto sample = [&](const std::vector<uint8_t>& row, uint32_t i) -> uint64_t {
        if (bits == 16 || bits == 24 || bits == 32 || bits == 64) {  // items in the machine's order
            uint64_t v = 0;
            std::memcpy(&v, row.data() + size_t{i} * (bits / 8), bits / 8);
            return v;
        }
        uint64_t v = 0;
        for (uint32_t b = 0; b < bits; ++b) {
            const uint64_t bit = uint64_t{i} * bits + b;
            v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
        }
        return v;
    };
    const bool kept = (bits == 1 || bits == 4 || bits == 6 || bits == 8) && k.spp == 1 && k.photometric != 2 &&
                      k.photometric != 5;
    const auto d = decode(f.file);
    ASSERT_EQ(d.sections.size(), 1u);
    const auto& rows = d.sections[0].result.rows;
    ASSERT_EQ(rows.size(), img.rows.size());
    for (size_t y = 0; y < rows.size(); ++y) {
        std::vector<uint8_t> want;
        if (kept) {
            want = img.rows[y];
            if (k.isSigned)
                for (uint32_t x = 0; x < k.width; ++x) {
                    const uint64_t bit = uint64_t{x} * bits;
                    want[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
                }
        } else {
            for (uint32_t x = 0; x < k.width; ++x) {
                auto s8 = [&](uint32_t c) {
                    const uint64_t v = sample(img.rows[y], x * k.spp + c);
                    if (k.floating) return tjtest::floatRuleTo8(tjtest::floatValue(v, k.bits));
                    return k.photometric == 3 ? static_cast<uint8_t>(v) : tjtest::ruleTo8(v, k.bits, k.isSigned);
                };
                if (k.photometric == 3 && k.bits > 8) {
                    const uint64_t index = sample(img.rows[y], x * k.spp);
                    const size_t n = f.colorMap.size() / 3;
                    for (uint32_t c = 0; c < 3; ++c) want.push_back(static_cast<uint8_t>(f.colorMap[c * n + index] >> 8));
                } else if (k.photometric <= 1 || k.photometric == 3) {
                    want.push_back(s8(0));
                } else if (k.photometric == 2) {
                    want.insert(want.end(), {s8(0), s8(1), s8(2)});
                } else {
                    const uint32_t w = 255u - s8(3);
                    for (uint32_t c = 0; c < 3; ++c)
                        want.push_back(static_cast<uint8_t>((w * (255u - s8(c)) + 127u) >> 8));
                }
            }
        }
        ASSERT_EQ(rows[y], want) << k.name() << " row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SampleKinds, ::testing::ValuesIn(kindCases()),
                         [](const auto& info) { return info.param.desc.name(); });
INSTANTIATE_TEST_SUITE_P(Kinds, SampleKindsVsLibtiff, ::testing::ValuesIn(libtiffCases()),
                         [](const auto& info) { return info.param.desc.name(); });

// libtiff's own Deflate and predictor coders: tiffcp rewrites the
// uncompressed 16- and 32-bit files (also as BigTIFF, and as tiles with
// partial edge tiles); the rows stay those of the source. (tiffcp writes
// separate planes of 8-bit samples only.)
TEST(SampleKindsTiffcp, DeflateAndPredictorAtSixteenAndThirtyTwoBits) {
    ASSERT_TRUE(filter());
    ASSERT_TRUE(tjtest::haveTiffcp());
    for (uint16_t bits : {16, 32}) {
        for (uint16_t spp : {1, 3}) {
            tjtest::KindSpec k;
            k.bits = bits;
            k.spp = spp;
            k.photometric = spp == 3 ? 2 : 1;
            const auto f = tjtest::makeKind(k);
            const std::vector<std::vector<std::string>> variants = {
                {"-c", "zip"}, {"-c", "zip:2", "-r", "3"}, {"-c", "lzw:2", "-B"},
                {"-c", "zip:2", "-L", "-8"}, {"-c", "zip:2", "-t", "-w", "16", "-l", "16"}};
            for (const auto& args : variants) {
                std::string what = k.name();
                for (const auto& a : args) what += " " + a;
                std::vector<uint8_t> file;
                ASSERT_TRUE(tjtest::tiffcp(f.file, args, &file)) << what;
                expectRows(file, f.delivered, f.deliveredBitsPerPixel, what);
                expectPositions(file, what);
            }
        }
    }
}

// libtiff's floating-point predictor and coders: tiffcp rewrites the
// uncompressed floating-point files (grey and RGB, also as tiles), the
// 24- and 64-bit integer ones and the 16-bit palette one; the rows stay
// those of the source.
TEST(SampleKindsTiffcp, FloatingPointPredictorWideIntegersAndLargePalettes) {
    ASSERT_TRUE(filter());
    ASSERT_TRUE(tjtest::haveTiffcp());
    std::vector<std::pair<tjtest::KindSpec, std::vector<std::vector<std::string>>>> cases;
    for (uint16_t bits : {16, 24, 32, 64}) {
        for (uint16_t spp : {1, 3}) {
            tjtest::KindSpec k;
            k.bits = bits;
            k.floating = true;
            k.spp = spp;
            k.photometric = spp == 3 ? 2 : 1;
            // (Not -B with the predictor: libtiff's writer codes a
            // big-endian file's planes from the swapped bytes, so its own
            // reader does not give the values back; the filter's reading of
            // big-endian predictor planes is checked against libtiff's
            // reader above.)
            cases.push_back({k, {{"-c", "zip:3"}, {"-c", "lzw", "-B"}, {"-c", "zip:3", "-r", "3"}, {"-c", "lzw:3"},
                                 {"-c", "zip:3", "-t", "-w", "16", "-l", "16"}}});
        }
    }
    for (uint16_t bits : {24, 64}) {
        tjtest::KindSpec k;
        k.bits = bits;
        cases.push_back({k, {{"-c", "zip"}, {"-c", "lzw", "-B"}}});
    }
    {
        tjtest::KindSpec k;
        k.bits = 16;
        k.photometric = 3;
        cases.push_back({k, {{"-c", "lzw"}, {"-c", "zip", "-B"}}});
    }
    for (const auto& [k, variants] : cases) {
        const auto f = tjtest::makeKind(k);
        for (const auto& args : variants) {
            std::string what = k.name();
            for (const auto& a : args) what += " " + a;
            std::vector<uint8_t> file;
            ASSERT_TRUE(tjtest::tiffcp(f.file, args, &file)) << what;
            expectRows(file, f.delivered, f.deliveredBitsPerPixel, what);
            expectPositions(file, what);
        }
    }
}

// Tiles (with partial edge tiles) and separate planes of 16-, 12- and
// 2-bit samples from the project's writer, each chunk coded on its own.
TEST(SampleKindsChunks, TilesAndPlanesAtOtherDepths) {
    ASSERT_TRUE(filter());
    for (uint16_t bits : {16, 12, 2}) {
        for (bool big : {false, true}) {
            tjtest::KindSpec k;
            k.bits = bits;
            k.spp = 3;
            k.photometric = 2;
            k.bigEndian = big;
            k.width = 37;
            k.height = 21;
            const auto f = tjtest::makeKind(k);
            const tjhostile::Layout layout{k.width, k.height, bits, 3, 2};
            const struct {
                const char* name;
                tjhostile::Chunking chunking;
            } chunkings[] = {{"tiles 16x16", {16, 16}}, {"planes", {0, 5, true}}, {"planar tiles", {16, 16, true}}};
            for (const auto& c : chunkings) {
                for (tjhostile::Coder coder : {tjhostile::Coder::None, tjhostile::Coder::Lzw}) {
                    std::string what = k.name() + " " + c.name + (coder == tjhostile::Coder::Lzw ? " lzw" : "");
                    const auto fixture = tjhostile::chunkedImage("t", f.stored, layout, coder, c.chunking, big);
                    expectRows(fixture.bytes, f.delivered, 24, what);
                    expectPositions(fixture.bytes, what);
                }
            }
        }
    }
}

struct YCbCrCase {
    tjtest::YCbCrSpec desc;
    std::string name;
    friend void PrintTo(const YCbCrCase& c, std::ostream* os) { *os << c.name; }
};

class YCbCrStrips : public ::testing::TestWithParam<YCbCrCase> {};

TEST_P(YCbCrStrips, RowsAsLibtiffRendersThem) {
    ASSERT_TRUE(filter());
    const auto file = tjtest::makeYCbCr(GetParam().desc);
    std::vector<std::vector<uint8_t>> want;
    ASSERT_TRUE(tjtest::libtiffRgbRows(file, &want));
    expectRows(file, want, 24, GetParam().name);
    expectPositions(file, GetParam().name);
}

std::vector<YCbCrCase> ycbcrCases() {
    std::vector<YCbCrCase> out;
    const uint32_t subsamplings[][2] = {{1, 1}, {2, 1}, {2, 2}, {4, 2}, {4, 4}};
    for (const auto& s : subsamplings) {
        for (uint16_t compression : {1, 5, 8}) {
            tjtest::YCbCrSpec y;
            y.h = s[0];
            y.v = s[1];
            y.compression = compression;
            y.rowsPerStrip = 4;
            std::string name = "s";
            name += std::to_string(s[0]);
            name += std::to_string(s[1]);
            name += "_c";
            name += std::to_string(compression);
            out.push_back({y, name});
        }
    }
    // PackBits, in strips and as one strip (never divided into pieces).
    for (uint32_t rows : {4u, 13u}) {
        tjtest::YCbCrSpec y;
        y.compression = 32773;
        y.rowsPerStrip = rows;
        out.push_back({y, rows == 4 ? "s22_packbits" : "s22_packbits_one_strip"});
    }
    tjtest::YCbCrSpec ccir;
    ccir.coefficients = {2126, 10000, 7152, 10000, 722, 10000};
    ccir.referenceBlackWhite = {16, 1, 235, 1, 128, 1, 240, 1, 128, 1, 240, 1};
    out.push_back({ccir, "bt709_ccir_ranges"});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Subsamplings, YCbCrStrips, ::testing::ValuesIn(ycbcrCases()),
                         [](const auto& info) { return info.param.name; });

// A Deflate strip damaged in its second half: the rows before the damage
// are delivered exactly; the image does not scramble.
TEST(SampleKindsDamage, DeflateStripYieldsTheRowsBeforeTheDamage) {
    ASSERT_TRUE(filter());
    tjtest::KindSpec k;
    k.bits = 8;
    k.compression = 8;
    k.width = 64;
    k.height = 40;
    k.rowsPerStrip = 40;
    auto f = tjtest::makeKind(k);
    // The strip is the last thing in the file: cut off its last quarter.
    std::vector<uint8_t> cut(f.file.begin(), f.file.end() - static_cast<long>(f.file.size() / 8));
    const auto d = decode(cut);
    ASSERT_EQ(d.openStatus, 0);
    ASSERT_EQ(d.sections.size(), 1u);
    const auto& rows = d.sections[0].result.rows;
    size_t good = 0;
    while (good < rows.size() && rows[good] == f.delivered[good]) ++good;
    EXPECT_GT(good, 10u);
    expectPositions(cut, "cut deflate");
}

// A Deflate strip whose stream turns invalid half-way: its rows before the
// damage are exact, the rest of it white, the damage reported (2101); the
// other strips decode as ever, also when returned to by a position.
TEST(SampleKindsDamage, DamagedDeflateStripInTheMiddle) {
    ASSERT_TRUE(filter());
    const uint32_t width = 32, height = 24, rps = 8;
    std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(width));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) rows[y][x] = static_cast<uint8_t>(x * 7 + y * 13);
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t s = 0; s < height / rps; ++s) {
        std::vector<uint8_t> raw;
        for (uint32_t y = s * rps; y < (s + 1) * rps; ++y) raw.insert(raw.end(), rows[y].begin(), rows[y].end());
        if (s != 1) {
            strips.push_back(tjtest::zlibEncode(raw));
            continue;
        }
        // Half the strip, a full flush (the next block starts on a byte),
        // then a block of the reserved type 3.
        z_stream z{};
        ASSERT_EQ(deflateInit(&z, 6), Z_OK);
        std::vector<uint8_t> coded(4096);
        z.next_in = raw.data();
        z.avail_in = static_cast<uInt>(raw.size() / 2);
        z.next_out = coded.data();
        z.avail_out = static_cast<uInt>(coded.size());
        ASSERT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
        coded.resize(z.total_out);
        deflateEnd(&z);
        coded.insert(coded.end(), {0x07, 0x00, 0x00, 0x00});
        strips.push_back(coded);
    }
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {width});
    ifd.set(257, tjtest::kShort, {height});
    ifd.set(258, tjtest::kShort, {8});
    ifd.set(259, tjtest::kShort, {8});
    ifd.set(262, tjtest::kShort, {1});
    ifd.set(278, tjtest::kShort, {rps});
    ifd.setStrips(strips);
    const auto file = w.finish();
    const auto d = decode(file);
    ASSERT_EQ(d.sections.size(), 1u);
    const auto& sec = d.sections[0];
    EXPECT_TRUE(sec.failed);
    EXPECT_EQ(sec.status, kDeflateCorrupt);
    ASSERT_EQ(sec.result.rows.size(), size_t{height}) << "every row is delivered";
    for (uint32_t y = 0; y < 12; ++y) EXPECT_EQ(sec.result.rows[y], rows[y]) << "row " << y;
    for (uint32_t y = 12; y < 16 && y < sec.result.rows.size(); ++y)
        EXPECT_EQ(sec.result.rows[y], std::vector<uint8_t>(width, 0)) << "row " << y;
    for (uint32_t y = 16; y < sec.result.rows.size(); ++y) EXPECT_EQ(sec.result.rows[y], rows[y]) << "row " << y;
    expectPositions(file, "damaged deflate strip");
}

// What no host can be shown is refused, each with the status that names
// it: complex samples, depths no rule covers, and compressions the filter
// has no decoder for.
TEST(SampleKindsRefused, ComplexSamplesOtherDepthsAndOtherCompressions) {
    ASSERT_TRUE(filter());
    struct Case {
        const char* name;
        uint16_t compression, sampleFormat, bits, photometric = 1, predictor = 1;
        int16_t status;
    } cases[] = {
        {"complex int", 1, 5, 16, 1, 1, 21},
        {"complex float", 1, 6, 32, 1, 1, 21},
        {"8-bit float", 1, 3, 8, 1, 1, 12},
        {"48-bit integer", 1, 1, 48, 1, 1, 12},
        {"float palette", 1, 3, 32, 3, 1, 21},
        {"24-bit palette", 1, 1, 24, 3, 1, 12},
        {"CIELab of one sample", 1, 1, 8, 8, 1, 9},
        {"photometric 4 (mask)", 1, 1, 8, 4, 1, 9},
        {"float predictor on integers", 8, 1, 16, 1, 3, 10},
        {"JPEG 2000", 34712, 1, 8, 1, 1, 8},
        {"LERC", 34887, 1, 8, 1, 1, 8},
        {"WebP of grey samples", 50001, 1, 8, 1, 1, 44},
        {"JBIG of 8-bit samples", 34661, 1, 8, 1, 1, 44},
        {"SGILog of grey samples", 34676, 1, 16, 1, 1, 8},
        {"SGILog24 of grey samples", 34677, 1, 16, 1, 1, 8},
        {"ThunderScan of 8-bit samples", 32809, 1, 8, 1, 1, 45},
        {"NeXT of RGB", 32766, 1, 2, 2, 1, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        ifd.set(256, tjtest::kShort, {4});
        ifd.set(257, tjtest::kShort, {2});
        ifd.set(258, tjtest::kShort, {c.bits});
        ifd.set(259, tjtest::kShort, {c.compression});
        ifd.set(262, tjtest::kShort, {c.photometric});
        ifd.set(317, tjtest::kShort, {c.predictor});
        ifd.set(339, tjtest::kShort, {c.sampleFormat});
        ifd.setStrips({std::vector<uint8_t>(64, 0x11)});
        const auto d = decode(w.finish());
        ASSERT_EQ(d.sections.size(), 1u);
        EXPECT_TRUE(d.sections[0].failed);
        EXPECT_EQ(d.sections[0].status, c.status);
    }
}

// Fax codings (Compression 2, 3, 4) hold one bit a pixel: more samples
// or bits a pixel are refused (as libtiff does), not decoded as rows of
// that many one-bit pixels; one bilevel sample is read.
TEST(SampleKindsRefused, FaxOfOtherThanOneBitAPixel) {
    ASSERT_TRUE(filter());
    struct Case {
        uint16_t bits, samples, photometric, predictor;
        int16_t status;
    } cases[] = {
        {1, 1, 0, 1, 0}, {1, 1, 0, 2, 0}, {8, 1, 1, 1, kCheckFaxSamples}, {1, 3, 2, 1, kCheckFaxSamples},
        {1, 2, 0, 1, kCheckFaxSamples}, {1, 65535, 2, 2, kCheckFaxSamples},
    };
    for (uint16_t compression : {2, 3, 4})
        for (const Case& c : cases) {
            SCOPED_TRACE("compression " + std::to_string(compression) + ", " + std::to_string(c.bits) + " bits x " +
                         std::to_string(c.samples) + ", predictor " + std::to_string(c.predictor));
            tjtest::TiffWriter w(false);
            auto& ifd = w.addIfd();
            ifd.set(256, tjtest::kShort, {16});
            ifd.set(257, tjtest::kShort, {2});
            ifd.set(258, tjtest::kShort, {c.bits});
            ifd.set(259, tjtest::kShort, {compression});
            ifd.set(262, tjtest::kShort, {c.photometric});
            ifd.set(277, tjtest::kShort, {c.samples});
            ifd.set(317, tjtest::kShort, {c.predictor});
            ifd.setStrips({std::vector<uint8_t>(64, 0)});
            const auto d = decode(w.finish());
            ASSERT_EQ(d.sections.size(), 1u);
            EXPECT_EQ(d.sections[0].status, c.status);
            if (c.status == 0) {
                EXPECT_EQ(d.sections[0].result.rows.size(), 2u);
            }
        }
}

}  // namespace

namespace {

// A BitsPerSample list shorter than the samples (one value, or two of
// three, also for 16-bit RGB): the first value for every sample, as
// libtiff's RGBA rendering shows it.
TEST(SampleKindsFields, ShortBitsPerSampleListGivesTheFirstValueForEverySample) {
    ASSERT_TRUE(filter());
    for (uint16_t bits : {8, 16}) {
        for (uint32_t listed : {1u, 2u}) {
            const std::string what = std::to_string(bits) + "-bit RGB, " + std::to_string(listed) + " listed";
            tjtest::KindSpec k;
            k.bits = bits;
            k.spp = 3;
            k.photometric = 2;
            const auto f = tjtest::makeKind(k);
            // The same image with the shorter list.
            tjtest::TiffWriter w(false);
            auto& ifd = w.addIfd();
            ifd.set(256, tjtest::kShort, {k.width});
            ifd.set(257, tjtest::kShort, {k.height});
            ifd.set(258, tjtest::kShort, std::vector<uint32_t>(listed, bits));
            ifd.set(259, tjtest::kShort, {1});
            ifd.set(262, tjtest::kShort, {2});
            ifd.set(277, tjtest::kShort, {3});
            ifd.set(278, tjtest::kShort, {k.height});
            std::vector<uint8_t> strip;
            for (const auto& row : f.stored) strip.insert(strip.end(), row.begin(), row.end());
            ifd.setStrips({strip});
            const auto file = w.finish();
            expectRows(file, f.delivered, 24, what);
            // (libtiff renders the one-value list; a list of two it refuses.)
            if (bits == 8 && listed == 1) {
                std::vector<std::vector<uint8_t>> shown;
                ASSERT_TRUE(tjtest::libtiffRgbRows(file, &shown)) << what;
                expectRows(file, shown, 24, what + " vs libtiff");
            }
            expectPositions(file, what);
        }
    }
}

}  // namespace

namespace {

// The host option that asks for alpha, set for one test.
struct AlphaOption {
    AlphaOption() { UTSetGlobalOption(kOptionDeliverAlpha, 1); }
    ~AlphaOption() { UTClearGlobalOption(kOptionDeliverAlpha); }
};

// RGB and grey images with an alpha sample (associated and unassociated,
// also with a further extra sample, at 8 and 16 bits and as floating
// point): without the option the alpha is dropped; with it the rows are
// RGBA or grey and alpha, the header says which alpha it is, and the rows
// are the stored samples by the rule (as libtiff decodes them), returning
// exactly to every position.
TEST(SampleKindsAlpha, OptInDeliversAlphaAndSaysWhichKind) {
    ASSERT_TRUE(filter());
    struct Case {
        const char* name;
        uint16_t photometric, spp, bits, extra;
        bool floating = false;
    } cases[] = {
        {"RGBA unassociated", 2, 4, 8, 2},
        {"RGBA premultiplied", 2, 4, 8, 1},
        {"RGBA and one more", 2, 5, 8, 2},
        {"RGBA 16-bit", 2, 4, 16, 1},
        {"RGBA float", 2, 4, 32, 2, true},
        {"grey and alpha", 1, 2, 8, 2},
        {"grey, alpha and one more", 1, 3, 16, 1},
        {"RGB and a mask (not alpha)", 2, 4, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tjtest::KindSpec k;
        k.photometric = c.photometric;
        k.spp = c.spp;
        k.bits = c.bits;
        k.floating = c.floating;
        k.compression = 8;
        const auto f = tjtest::makeKind(k);
        // The same strips with the ExtraSamples of the case.
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        ifd.set(256, tjtest::kShort, {k.width});
        ifd.set(257, tjtest::kShort, {k.height});
        ifd.set(258, tjtest::kShort, std::vector<uint32_t>(k.spp, k.bits));
        ifd.set(259, tjtest::kShort, {1});
        ifd.set(262, tjtest::kShort, {k.photometric});
        ifd.set(277, tjtest::kShort, {k.spp});
        ifd.set(278, tjtest::kShort, {k.height});
        if (c.floating) ifd.set(339, tjtest::kShort, std::vector<uint32_t>(k.spp, 3));
        const uint32_t colour = c.photometric == 2 ? 3 : 1;
        std::vector<uint32_t> extras(k.spp - colour, 0);
        extras[0] = c.extra;
        ifd.set(338, tjtest::kShort, extras);
        std::vector<uint8_t> strip;
        for (const auto& row : f.stored) strip.insert(strip.end(), row.begin(), row.end());
        ifd.setStrips({strip});
        const auto file = w.finish();
        // Without the option: the colour samples only.
        expectRows(file, f.delivered, colour * 8, std::string(c.name) + " without the option");

        AlphaOption option;
        tjtest::LibtiffImage img;
        ASSERT_TRUE(tjtest::libtiffDecode(file, &img));
        const bool alpha = c.extra != 0;
        const uint32_t kept = alpha ? colour + 1 : colour;
        std::vector<std::vector<uint8_t>> want;
        for (const auto& row : img.rows) {
            std::vector<uint8_t> out;
            for (uint32_t x = 0; x < k.width; ++x)
                for (uint32_t s = 0; s < kept; ++s) {
                    const size_t i = size_t{x} * k.spp + s;
                    uint64_t v = 0;
                    std::memcpy(&v, row.data() + i * (k.bits / 8), k.bits / 8);
                    out.push_back(c.floating ? tjtest::floatRuleTo8(tjtest::floatValue(v, k.bits))
                                             : tjtest::ruleTo8(v, k.bits, false));
                }
            want.push_back(out);
        }
        if (!alpha) {
            expectRows(file, f.delivered, 24, c.name);
            continue;
        }
        expectRows(file, want, kept * 8, c.name);
        const auto d = decode(file);
        const uint32_t flags = d.sections[0].result.header.flags;
        EXPECT_TRUE(flags & kBitmapAlpha);
        EXPECT_EQ((flags & kBitmapAlphaPremultiplied) != 0, c.extra == 1);
        EXPECT_TRUE(flags & (c.photometric == 2 ? kBitmapRgb24 : kBitmapGreyScale));
        expectPositions(file, c.name);
        // libtiff's RGBA rendering agrees for unassociated 8-bit RGBA: it
        // premultiplies the colour (within 1 of colour x alpha / 255).
        if (c.photometric == 2 && c.bits == 8 && c.extra == 2 && c.spp == 4) {
            const std::string path = tjtest::scratchPath(".tif");
            ASSERT_TRUE(tjtest::writeFile(path, file));
            TIFF* t = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(t, nullptr);
            std::vector<uint32_t> raster(size_t{k.width} * k.height);
            ASSERT_EQ(TIFFReadRGBAImageOriented(t, k.width, k.height, raster.data(), ORIENTATION_TOPLEFT, 0), 1);
            TIFFClose(t);
            for (uint32_t y = 0; y < k.height; ++y)
                for (uint32_t x = 0; x < k.width; ++x) {
                    const uint32_t p = raster[size_t{y} * k.width + x];
                    const uint8_t* got = &d.sections[0].result.rows[y][4 * x];
                    const uint32_t shown[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
                    for (int ch = 0; ch < 3; ++ch)
                        ASSERT_NEAR(got[ch] * got[3] / 255.0, shown[ch], 1.0) << x << "," << y;
                    ASSERT_EQ(got[3], TIFFGetA(p)) << x << "," << y;
                }
        }
    }
}

}  // namespace

namespace {

// StripByteCounts that overrun the file by a few bytes (the last strip's
// data end with the file): the rows are the bytes that are there; the read
// of that strip's first row reports the cut (1004) once, and every row is
// still delivered.
TEST(SampleKindsFields, ByteCountsOverrunningTheFileGiveTheBytesThatAreThere) {
    ASSERT_TRUE(filter());
    for (uint16_t compression : {1, 8}) {
        SCOPED_TRACE(compression);
        tjtest::KindSpec k;
        k.bits = 8;
        k.spp = 3;
        k.photometric = 2;
        const auto f = tjtest::makeKind(k);
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        ifd.set(256, tjtest::kShort, {k.width});
        ifd.set(257, tjtest::kShort, {k.height});
        ifd.set(258, tjtest::kShort, {8, 8, 8});
        ifd.set(259, tjtest::kShort, {compression});
        ifd.set(262, tjtest::kShort, {2});
        ifd.set(277, tjtest::kShort, {3});
        ifd.set(278, tjtest::kShort, {k.rowsPerStrip});
        std::vector<std::vector<uint8_t>> strips;
        for (uint32_t y = 0; y < k.height; y += k.rowsPerStrip) {
            std::vector<uint8_t> raw;
            for (uint32_t r = y; r < k.height && r < y + k.rowsPerStrip; ++r)
                raw.insert(raw.end(), f.stored[r].begin(), f.stored[r].end());
            strips.push_back(compression == 8 ? tjtest::zlibEncode(raw) : raw);
        }
        ifd.setStrips(strips);
        std::vector<uint32_t> grown;
        for (size_t s = 0; s < strips.size(); ++s)
            grown.push_back(static_cast<uint32_t>(strips[s].size()) + (s + 1 == strips.size() ? 5 : 0));
        ifd.set(279, tjtest::kLong, grown);
        const auto file = w.finish();
        std::vector<std::vector<uint8_t>> shown;
        ASSERT_TRUE(tjtest::libtiffRgbRows(file, &shown));
        const auto d = decode(file);
        ASSERT_EQ(d.sections.size(), 1u);
        EXPECT_EQ(d.sections[0].status, kStatusChunkCut);
        // libtiff's RGBA reader fails the overrunning strip as a whole (its
        // rows are not the file's): the rows before it agree, and the
        // filter's rows of it are the bytes that are there.
        ASSERT_EQ(d.sections[0].result.rows.size(), shown.size());
        const size_t whole = k.height - k.height % k.rowsPerStrip;
        for (size_t y = 0; y < whole; ++y) EXPECT_EQ(d.sections[0].result.rows[y], shown[y]) << "row " << y;
        EXPECT_EQ(d.sections[0].result.rows, f.delivered);
        expectPositions(file, "overrun");
    }
}

}  // namespace

namespace {

// ExtraSamples is read for the alpha option only: an entry of it whose
// values lie beyond the file, or of a type that does not convert, is passed
// over and the image reads as without it (also with the option).
TEST(SampleKindsAlpha, DamagedExtraSamplesEntryIsPassedOver) {
    ASSERT_TRUE(filter());
    tjtest::KindSpec k;
    k.bits = 8;
    k.spp = 4;
    k.photometric = 2;
    const auto f = tjtest::makeKind(k);  // RGB with an unassociated alpha sample
    for (int damage = 0; damage < 2; ++damage) {
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        ifd.set(256, tjtest::kShort, {k.width});
        ifd.set(257, tjtest::kShort, {k.height});
        ifd.set(258, tjtest::kShort, {8, 8, 8, 8});
        ifd.set(259, tjtest::kShort, {1});
        ifd.set(262, tjtest::kShort, {2});
        ifd.set(277, tjtest::kShort, {4});
        ifd.set(278, tjtest::kShort, {k.height});
        if (damage == 0)
            ifd.set(338, tjtest::kShort, {2}).rawCount(0x10001);  // values beyond the file
        else
            ifd.set(338, 0xB503, {2});  // no such type
        std::vector<uint8_t> strip;
        for (const auto& row : f.stored) strip.insert(strip.end(), row.begin(), row.end());
        ifd.setStrips({strip});
        const auto file = w.finish();
        expectRows(file, f.delivered, 24, "damaged ExtraSamples " + std::to_string(damage));
        AlphaOption option;
        expectRows(file, f.delivered, 24, "damaged ExtraSamples with the option " + std::to_string(damage));
    }
}

}  // namespace
