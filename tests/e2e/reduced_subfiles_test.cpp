// Previews of pages that carry reduced-resolution images of themselves
// (NewSubfileType bit 0, in SubIFDs or in the directories after the page,
// as pyramidal TIFFs and scanners write them): at a reduction the section
// reads the smallest such image at least as large as the reduced page and
// spreads it over exactly the header the box filter of the page announces;
// an image that is not the same page, or that cannot be read without
// doubt, leaves the page and its box filter. The sections a host sees are
// the same with and without the option, and positions return exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "e2e/reduced_pixels.h"
#include "host/decode.h"
#include "host/file_handle.h"
#include "host/nebo_ut.h"
#include "support/loaded_filter.h"
#include "support/images.h"
#include "support/jpeg_encoder.h"
#include "support/tiff_coders.h"
#include "support/tiff_writer.h"
#include "support/tiffcp.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

// A host option set while it lives.
class Option {
public:
    Option(uint32_t option, uint32_t value) : option_(option) { UTSetGlobalOption(option, value); }
    ~Option() { UTClearGlobalOption(option_); }
    Option(const Option&) = delete;
    Option& operator=(const Option&) = delete;

private:
    uint32_t option_;
};

// One image of a fixture: 8-bit grey unless the fields say otherwise.
struct Image {
    uint32_t width = 0, height = 0;
    uint32_t subfileType = 1;     // NewSubfileType (absent when ~0u)
    uint32_t photometric = 1;
    uint32_t bits = 8, samples = 1;
    uint32_t compression = 1;
    uint32_t seed = 0;            // picks the pixels
    std::vector<std::pair<uint16_t, std::vector<uint32_t>>> extra;  // more SHORT fields
    bool cutAtEnd = false;        // the file ends inside its last strip (the image written last)
    bool lzw = false;
    Bytes jpeg;                   // a JPEG stream at JPEGInterchangeFormat (Compression 6) instead of strips
    int damagedStrip = -1;        // this strip's bytes are garbage
    bool tiled = false;           // 16 x 16 tiles instead of strips (8-bit pixels)
};

uint32_t RowBytes(const Image& i) { return (i.width * i.bits * i.samples + 7) / 8; }

// Pixels that differ from image to image (seed) and across each image.
Bytes Pixels(const Image& i) {
    Bytes b(size_t{RowBytes(i)} * i.height);
    for (uint32_t y = 0; y < i.height; ++y)
        for (uint32_t x = 0; x < RowBytes(i); ++x)
            b[size_t{y} * RowBytes(i) + x] = static_cast<uint8_t>((x * 7 + y * 13 + i.seed * 50 + ((x ^ y) & 8) * 4) & 255);
    return b;
}

constexpr uint32_t kRowsPerStrip = 4;

void Describe(tjtest::TiffWriter& w, tjtest::Ifd& ifd, const Image& i) {
    ifd.set(256, tjtest::kLong, {i.width});
    ifd.set(257, tjtest::kLong, {i.height});
    ifd.set(258, tjtest::kShort, std::vector<uint32_t>(i.samples, i.bits));
    ifd.set(259, tjtest::kShort, {i.lzw ? 5u : i.compression});
    ifd.set(262, tjtest::kShort, {i.photometric});
    ifd.set(277, tjtest::kShort, {i.samples});
    ifd.set(278, tjtest::kShort, {kRowsPerStrip});
    ifd.set(282, tjtest::kRational, {300, 1});
    ifd.set(283, tjtest::kRational, {300, 1});
    if (i.subfileType != ~0u) ifd.set(254, tjtest::kLong, {i.subfileType});
    for (const auto& [tag, values] : i.extra) ifd.set(tag, tjtest::kShort, values);
    if (!i.jpeg.empty()) {
        ifd.set(259, tjtest::kShort, {6});
        ifd.setOffsets(513, tjtest::kLong, {w.addBlob(i.jpeg)});
        ifd.set(514, tjtest::kLong, {uint32_t(i.jpeg.size())});
        return;
    }
    const Bytes pixels = Pixels(i);
    if (i.tiled) {
        // Tiles across, then down; the parts past the image are 0.
        const uint32_t pixelBytes = i.bits * i.samples / 8;
        std::vector<Bytes> tiles;
        for (uint32_t ty = 0; ty < i.height; ty += 16)
            for (uint32_t tx = 0; tx < i.width; tx += 16) {
                Bytes tile(size_t{16} * 16 * pixelBytes, 0);
                for (uint32_t y = ty; y < std::min(i.height, ty + 16); ++y)
                    for (uint32_t x = tx; x < std::min(i.width, tx + 16); ++x)
                        for (uint32_t b = 0; b < pixelBytes; ++b)
                            tile[(size_t{y - ty} * 16 + (x - tx)) * pixelBytes + b] =
                                pixels[size_t{y} * RowBytes(i) + size_t{x} * pixelBytes + b];
                tiles.push_back(i.lzw ? tjtest::lzwEncode(tile) : tile);
            }
        ifd.erase(278);
        ifd.setTiles(tiles);
        return;
    }
    std::vector<Bytes> strips;
    const size_t stripBytes = size_t{RowBytes(i)} * kRowsPerStrip;
    for (size_t at = 0; at < pixels.size(); at += stripBytes) {
        Bytes strip(pixels.begin() + at, pixels.begin() + std::min(pixels.size(), at + stripBytes));
        strips.push_back(i.lzw ? tjtest::lzwEncode(strip) : strip);
        if (int(strips.size()) - 1 == i.damagedStrip) std::fill(strips.back().begin(), strips.back().end(), 0xFF);
    }
    ifd.setStrips(strips);
}

enum class Where { SubIfds, Chain };

// A page with its reduced images, then (optionally) another page.
Bytes Pyramid(const Image& page, const std::vector<Image>& levels, Where where, const Image* next = nullptr) {
    tjtest::TiffWriter w(false);
    auto& p = w.addIfd();
    Describe(w, p, page);
    for (const Image& level : levels) {
        auto& l = where == Where::SubIfds ? w.addSubIfd(p) : w.addIfd();
        Describe(w, l, level);
    }
    if (next != nullptr) Describe(w, w.addIfd(), *next);
    Bytes bytes = w.finish();
    if (!levels.empty() && levels.back().cutAtEnd && bytes.size() > 10) bytes.resize(bytes.size() - 10);
    return bytes;
}

Image Page(uint32_t width, uint32_t height) {
    Image i;
    i.width = width;
    i.height = height;
    i.subfileType = 0;
    return i;
}

Image Level(uint32_t width, uint32_t height, uint32_t seed) {
    Image i;
    i.width = width;
    i.height = height;
    i.seed = seed;
    return i;
}

tjhost::DecodedFile Decode(const Bytes& bytes, uint32_t factor) {
    if (factor == 1) return tjhost::decodeBytes(filter(), bytes, {});
    Option reduction(kOptionReduction, factor);
    return tjhost::decodeBytes(filter(), bytes, {});
}

// What a reduced section must be: `source` (a full-size section) spread
// over the header the page's box filter announces.
void ExpectSpreadFrom(const tjhost::SectionResult& got, const tjhost::SectionResult& page,
                      const tjhost::SectionResult& source, uint32_t factor) {
    uint32_t channels = 0;
    ASSERT_FALSE(tjtest::BoxFiltered(page, factor, &channels).empty());
    const uint32_t w = (page.header.width + factor - 1) / factor, h = (page.header.height + factor - 1) / factor;
    EXPECT_EQ(got.header.width, w);
    EXPECT_EQ(got.header.height, h);
    const auto want = tjtest::Spread(source, w, h, &channels);
    ASSERT_EQ(got.rows.size(), want.size());
    for (size_t y = 0; y < want.size(); ++y)
        ASSERT_EQ(Bytes(got.rows[y].begin(), got.rows[y].begin() + want[y].size()), want[y]) << "row " << y;
}

// The header the page's own box filter announces at the factor.
BitmapHeader BoxHeader(const Image& page, uint32_t factor) {
    const auto alone = Decode(Pyramid(page, {}, Where::Chain), factor);
    return alone.sections.at(0).result.header;
}

// Which image a reduction reads: the smallest reduced image at least as
// large as the reduced page, from SubIFDs or from the chain, with odd
// sizes rounded either way; the header is exactly the box filter's.
TEST(ReducedSubfiles, TheSmallestLargeEnoughImageIsRead) {
    ASSERT_TRUE(filter());
    struct Case {
        const char* name;
        Image page;
        std::vector<Image> levels;
        uint32_t factor;
        int read;  // index into levels; -1 the page itself
    };
    const Image p64 = Page(64, 48);
    const std::vector<Image> halves = {Level(32, 24, 1), Level(16, 12, 2), Level(8, 6, 3)};
    const Image p101 = Page(101, 75);
    const std::vector<Image> ceilings = {Level(51, 38, 1), Level(26, 19, 2), Level(13, 10, 3)};
    const std::vector<Image> floors = {Level(50, 37, 1), Level(25, 18, 2), Level(12, 9, 3)};
    std::vector<Image> tiled = ceilings;
    for (Image& l : tiled) {
        l.tiled = true;
        l.lzw = true;
    }
    const std::vector<Case> cases = {
        {"halves at 1/2", p64, halves, 2, 0},
        {"halves at 1/4", p64, halves, 4, 1},
        {"halves at 1/8", p64, halves, 8, 2},
        {"listed largest last", p64, {halves[2], halves[0], halves[1]}, 4, 2},
        {"only a larger level, spread", p64, {halves[0]}, 8, 0},
        {"rounded up, exact", p101, ceilings, 4, 1},
        {"rounded up, spread", p101, {ceilings[0]}, 4, 0},
        {"rounded down, the next larger spread", p101, floors, 4, 0},
        {"rounded down, none large enough", p101, floors, 2, -1},
        {"tiled levels, exact", p101, tiled, 4, 1},
        {"tiled levels, spread", p101, {tiled[0], tiled[1]}, 8, 1},
    };
    for (const Case& c : cases) {
        for (Where where : {Where::SubIfds, Where::Chain}) {
            SCOPED_TRACE(std::string(c.name) + (where == Where::SubIfds ? " in SubIFDs" : " in the chain"));
            const Bytes file = Pyramid(c.page, c.levels, where);
            const auto full = Decode(file, 1);
            const auto small = Decode(file, c.factor);
            ASSERT_EQ(small.sections.size(), full.sections.size());
            ASSERT_EQ(full.sections.size(), 1 + c.levels.size());
            // Sections of the file's chain order: SubIFDs come after the page, the last listed first.
            auto sectionOf = [&](int level) {
                if (level < 0) return size_t{0};
                return where == Where::Chain ? size_t(level) + 1 : c.levels.size() - size_t(level);
            };
            const auto& got = small.sections[0].result;
            EXPECT_EQ(small.sections[0].status, 0);
            EXPECT_EQ(got.errors, 0u);
            const BitmapHeader box = BoxHeader(c.page, c.factor);
            EXPECT_EQ(0, std::memcmp(&got.header, &box, sizeof box));
            ExpectSpreadFrom(got, full.sections[0].result, full.sections[sectionOf(c.read)].result, c.factor);
        }
    }
}

// Pyramids rewritten by libtiff's tiffcp (another writer: LZW, Deflate
// tiles, PackBits strips) are read the same way; one rewritten in JPEG is
// left to the JPEG decoder's reduced decode, as its page alone is.
TEST(ReducedSubfiles, PyramidsRewrittenByTiffcpAreRead) {
    ASSERT_TRUE(filter());
    if (!tjtest::haveTiffcp()) GTEST_SKIP() << "tiffcp not installed";
    const Bytes source = Pyramid(Page(101, 75), {Level(51, 38, 1), Level(26, 19, 2)}, Where::Chain);
    const std::vector<std::vector<std::string>> rewrites = {
        {"-c", "lzw"}, {"-c", "zip", "-t", "-w", "16", "-l", "16"}, {"-c", "packbits", "-r", "5"}};
    for (const auto& args : rewrites) {
        SCOPED_TRACE(args[1]);
        Bytes file;
        ASSERT_TRUE(tjtest::tiffcp(source, args, &file));
        const auto full = Decode(file, 1);
        ASSERT_EQ(full.sections.size(), 3u);
        for (uint32_t factor : {2u, 4u}) {
            const auto small = Decode(file, factor);
            ASSERT_EQ(small.sections.size(), 3u);
            EXPECT_EQ(small.sections[0].result.errors, 0u);
            ExpectSpreadFrom(small.sections[0].result, full.sections[0].result,
                             full.sections[factor == 2 ? 1 : 2].result, factor);
        }
    }
    // A fax page with a fax subfile (T.6): rows and positions.
    Image page = Page(101, 75), level = Level(51, 38, 1);
    page.bits = level.bits = 1;
    Bytes fax;
    ASSERT_TRUE(tjtest::tiffcp(Pyramid(page, {level}, Where::Chain), {"-c", "g4"}, &fax));
    const auto full = Decode(fax, 1);
    ASSERT_EQ(full.sections.size(), 2u);
    ExpectSpreadFrom(Decode(fax, 2).sections.at(0).result, full.sections[0].result, full.sections[1].result, 2);
    {
        Option reduction(kOptionReduction, 2);
        auto handle = tjhost::memoryFile(fax);
        const auto report = tjhost::verifyPositions(filter(), handle->handle(), kFileTypeTiff, 3, 7);
        for (const auto& s : report.sections) EXPECT_EQ(s.mismatches, 0u) << s.firstMismatch;
    }
    Bytes jpeg, alone;
    ASSERT_TRUE(tjtest::tiffcp(source, {"-c", "jpeg", "-r", "16"}, &jpeg));
    ASSERT_TRUE(tjtest::tiffcp(Pyramid(Page(101, 75), {}, Where::Chain), {"-c", "jpeg", "-r", "16"}, &alone));
    for (uint32_t factor : {2u, 4u}) {
        const auto got = Decode(jpeg, factor), want = Decode(alone, factor);
        ASSERT_EQ(got.sections.size(), 3u);
        EXPECT_EQ(0, std::memcmp(&got.sections[0].result.header, &want.sections[0].result.header, sizeof(BitmapHeader)));
        EXPECT_TRUE(got.sections[0].result.rows == want.sections[0].result.rows);
    }
}

// Images that are not the same page, or that the section cannot read
// without doubt, are passed over: the page's box filter, as without them.
TEST(ReducedSubfiles, ImagesNotOfThePageOrInDoubtLeaveTheBoxFilter) {
    ASSERT_TRUE(filter());
    auto level = [](std::function<void(Image&)> change) {
        Image l = Level(32, 24, 1);
        change(l);
        return l;
    };
    struct Case {
        const char* name;
        Image level;
        bool refuseLzw = false;
        Image page = Page(64, 48);
    };
    // (The JPEG path reads a JPEG page reduced itself.)
    Image jpegPage = Page(64, 48);
    jpegPage.jpeg = tjtest::encodeJpeg(tjtest::greyImage(64, 48));
    const std::vector<Case> cases = {
        {"not marked reduced", level([](Image& l) { l.subfileType = 0; })},
        {"no NewSubfileType", level([](Image& l) { l.subfileType = ~0u; })},
        {"a transparency mask", level([](Image& l) { l.subfileType = 5; l.bits = 1; })},
        {"another aspect", level([](Image& l) { l.height = 20; })},
        {"RGB for a grey page", level([](Image& l) { l.photometric = 2; l.samples = 3; })},
        {"rows bottom up", level([](Image& l) { l.extra = {{274, {4}}}; })},
        {"a compression the filter lacks", level([](Image& l) { l.compression = 12345; })},
        {"a layout the filter refuses (CMYK of one sample)", level([](Image& l) { l.photometric = 5; })},
        {"LZW refused by the host", level([](Image& l) { l.lzw = true; }), true},
        {"its data cut at the end of the file", level([](Image& l) { l.cutAtEnd = true; })},
        {"larger than the page", level([](Image& l) { l.width = 128; l.height = 96; })},
        {"of a JPEG page", Level(32, 24, 1), false, jpegPage},
    };
    for (const Case& c : cases) {
        for (Where where : {Where::SubIfds, Where::Chain}) {
            SCOPED_TRACE(std::string(c.name) + (where == Where::SubIfds ? " in SubIFDs" : " in the chain"));
            const Bytes file = Pyramid(c.page, {c.level}, where);
            const Bytes alone = Pyramid(c.page, {}, where);
            std::unique_ptr<Option> refuse;
            if (c.refuseLzw) refuse = std::make_unique<Option>(kOptionRefuseLzw, 1);
            for (uint32_t factor : {2u, 4u}) {
                const auto got = Decode(file, factor);
                const auto want = Decode(alone, factor);
                ASSERT_GE(got.sections.size(), 1u);
                EXPECT_EQ(got.sections[0].status, 0);
                EXPECT_EQ(got.sections[0].result.errors, 0u);
                EXPECT_EQ(0, std::memcmp(&got.sections[0].result.header, &want.sections[0].result.header,
                                         sizeof(BitmapHeader)));
                EXPECT_TRUE(got.sections[0].result.rows == want.sections[0].result.rows) << "rows differ";
            }
        }
    }
}

// Other kinds of the same page that are read: a WhiteIsZero grey image of
// a BlackIsZero page (its values turned over), a palette image (RGB), a
// bilevel image of a bilevel page (grey), an LZW image.
TEST(ReducedSubfiles, OtherKindsOfTheSamePageAreRead) {
    ASSERT_TRUE(filter());
    std::vector<uint32_t> map;
    for (int c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < 256; ++i) map.push_back(((i * (c + 3) * 17) & 255) * 257);
    struct Case {
        const char* name;
        Image page, level;
    };
    Image whiteIsZero = Level(32, 24, 1);
    whiteIsZero.photometric = 0;
    Image rgbPage = Page(64, 48);
    rgbPage.photometric = 2;
    rgbPage.samples = 3;
    Image palette = Level(32, 24, 1);
    palette.photometric = 3;
    palette.extra = {{320, map}};
    Image bilevelPage = Page(64, 48);
    bilevelPage.bits = 1;
    Image bilevel = Level(32, 24, 1);
    bilevel.bits = 1;
    Image lzw = Level(32, 24, 1);
    lzw.lzw = true;
    const std::vector<Case> cases = {{"WhiteIsZero grey", Page(64, 48), whiteIsZero},
                                     {"palette for RGB", rgbPage, palette},
                                     {"bilevel", bilevelPage, bilevel},
                                     {"LZW", Page(64, 48), lzw}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = Pyramid(c.page, {c.level}, Where::Chain);
        const auto full = Decode(file, 1);
        const auto small = Decode(file, 2);
        ASSERT_EQ(full.sections.size(), 2u);
        const BitmapHeader box = BoxHeader(c.page, 2);
        EXPECT_EQ(0, std::memcmp(&small.sections[0].result.header, &box, sizeof box));
        tjhost::SectionResult source = full.sections[1].result;
        if (c.level.photometric == 0) {
            // Announced with 0 white; the page's reduction has 0 black.
            for (auto& row : source.rows)
                for (auto& v : row) v = static_cast<uint8_t>(255 - v);
            source.header.flags &= ~uint32_t{kBitmapWhiteIsZero};
        }
        ExpectSpreadFrom(small.sections[0].result, full.sections[0].result, source, 2);
    }
}

// A subfile whose data fail while its rows are decoded (a damaged strip)
// sends the section back to its page: the rows delivered from the subfile
// stay, the page's box filter delivers the rest, and the host sees no
// error; positions return exactly, also to rows after the change and in
// fresh records.
TEST(ReducedSubfiles, ASubfileThatFailsWhileDecodedGivesWayToThePage) {
    ASSERT_TRUE(filter());
    const Image page = Page(64, 48);
    const Image next = Page(40, 30);
    Image level = Level(32, 24, 1);
    level.lzw = true;
    level.damagedStrip = 3;  // rows 12 to 15 of 24
    for (Where where : {Where::SubIfds, Where::Chain}) {
        SCOPED_TRACE(where == Where::SubIfds ? "SubIFDs" : "chain");
        const Bytes file = Pyramid(page, {level}, where, &next);
        Image whole = level;
        whole.damagedStrip = -1;
        const auto full = Decode(Pyramid(page, {whole}, where), 1);
        const auto small = Decode(file, 2);
        ASSERT_EQ(small.sections.size(), 3u);
        const auto& got = small.sections[0].result;
        EXPECT_EQ(small.sections[0].status, 0);
        EXPECT_EQ(got.errors, 0u);
        const BitmapHeader box = BoxHeader(page, 2);
        EXPECT_EQ(0, std::memcmp(&got.header, &box, sizeof box));
        uint32_t channels = 0;
        const auto fromPage = tjtest::BoxFiltered(full.sections[0].result, 2, &channels);
        const auto fromSubfile = tjtest::Spread(full.sections[1].result, 32, 24, &channels);
        ASSERT_EQ(got.rows.size(), 24u);
        for (size_t y = 0; y < 24; ++y) {
            const Bytes row(got.rows[y].begin(), got.rows[y].begin() + 32);
            EXPECT_TRUE(row == (y < 12 ? fromSubfile[y] : fromPage[y])) << "row " << y;
        }
        for (uint32_t every : {1u, 5u}) {
            Option reduction(kOptionReduction, 2);
            auto handle = tjhost::memoryFile(file);
            const auto report = tjhost::verifyPositions(filter(), handle->handle(), kFileTypeTiff, every, every);
            ASSERT_EQ(report.sections.size(), 3u);
            for (const auto& s : report.sections) {
                EXPECT_EQ(s.mismatches, 0u) << s.firstMismatch;
                EXPECT_GT(s.freshReturns, 0u);
            }
        }
    }
}

// A JPEG subfile (a complete stream) of a page the strip reader reads: the
// JPEG decoder gives it at its own largest reduction that stays at least
// as large as the reduced page, and the rest is spread; positions return;
// a damaged stream gives way to the page.
TEST(ReducedSubfiles, JpegSubfilesAreDecodedReducedThenSpread) {
    ASSERT_TRUE(filter());
    const Image page = Page(64, 48);
    const Image next = Page(40, 30);
    Image level = Level(32, 24, 1);
    level.jpeg = tjtest::encodeJpeg(tjtest::greyImage(32, 24));
    for (Where where : {Where::SubIfds, Where::Chain}) {
        SCOPED_TRACE(where == Where::SubIfds ? "SubIFDs" : "chain");
        const Bytes file = Pyramid(page, {level}, where, &next);
        const auto full = Decode(file, 1);
        ASSERT_EQ(full.sections.size(), 3u);
        // 1/2: the stream at full size, as the level's own section decodes.
        const auto half = Decode(file, 2);
        EXPECT_EQ(half.sections[0].result.errors, 0u);
        ExpectSpreadFrom(half.sections[0].result, full.sections[0].result, full.sections[1].result, 2);
        // 1/4: the stream at the decoder's 1/2, as the level's own section at 1/2.
        const auto quarter = Decode(file, 4);
        const BitmapHeader box = BoxHeader(page, 4);
        EXPECT_EQ(0, std::memcmp(&quarter.sections[0].result.header, &box, sizeof box));
        EXPECT_TRUE(quarter.sections[0].result.rows == half.sections[1].result.rows);
        for (uint32_t factor : {2u, 4u}) {
            Option reduction(kOptionReduction, factor);
            auto handle = tjhost::memoryFile(file);
            const auto report = tjhost::verifyPositions(filter(), handle->handle(), kFileTypeTiff, 2, factor);
            ASSERT_EQ(report.sections.size(), 3u);
            for (const auto& s : report.sections) EXPECT_EQ(s.mismatches, 0u) << s.firstMismatch;
        }
        Image damaged = level;
        std::fill(damaged.jpeg.begin() + damaged.jpeg.size() / 2, damaged.jpeg.end() - 2, 0xFF);
        const auto broken = Decode(Pyramid(page, {damaged}, where, &next), 2);
        EXPECT_EQ(broken.sections[0].status, 0);
        EXPECT_EQ(broken.sections[0].result.errors, 0u);
        uint32_t channels = 0;
        const auto fromPage = tjtest::BoxFiltered(full.sections[0].result, 2, &channels);
        ASSERT_EQ(broken.sections[0].result.rows.size(), fromPage.size());
        EXPECT_TRUE(broken.sections[0].result.rows.back() == fromPage.back());
    }
}

// Sections: every directory is a section, reduced images too, as without
// the option (and as the filter always did); each is announced at its own
// reduced size, and the images after the page follow as before.
TEST(ReducedSubfiles, TheSectionsAreTheSameWithAndWithoutTheOption) {
    ASSERT_TRUE(filter());
    const Image next = Page(40, 30);
    for (Where where : {Where::SubIfds, Where::Chain}) {
        SCOPED_TRACE(where == Where::SubIfds ? "SubIFDs" : "chain");
        const Bytes file = Pyramid(Page(64, 48), {Level(32, 24, 1), Level(16, 12, 2)}, where, &next);
        const auto full = Decode(file, 1);
        ASSERT_EQ(full.sections.size(), 4u);
        for (uint32_t factor : {2u, 4u, 8u}) {
            const auto small = Decode(file, factor);
            ASSERT_EQ(small.sections.size(), full.sections.size());
            for (size_t i = 0; i < full.sections.size(); ++i) {
                const auto& a = full.sections[i].result;
                const auto& b = small.sections[i].result;
                EXPECT_EQ(small.sections[i].status, 0);
                EXPECT_EQ(b.header.width, (a.header.width + factor - 1) / factor) << i;
                EXPECT_EQ(b.header.height, (a.header.height + factor - 1) / factor) << i;
                EXPECT_EQ(b.breaks.back(), a.breaks.back()) << i;
            }
        }
    }
}

// Positions taken in sections that read a reduced image return exactly, in
// the stream and in fresh records; a position of another reduction is
// refused as on any section.
TEST(ReducedSubfiles, PositionsReturnExactly) {
    ASSERT_TRUE(filter());
    const Image next = Page(40, 30);
    for (Where where : {Where::SubIfds, Where::Chain}) {
        for (bool tiles : {false, true}) {
            std::vector<Image> levels = {Level(51, 38, 1), Level(25, 18, 2)};
            for (Image& l : levels) l.tiled = tiles;
            const Bytes file = Pyramid(Page(101, 75), levels, where, &next);
            for (uint32_t factor : {2u, 4u, 8u}) {
                SCOPED_TRACE(std::string(where == Where::SubIfds ? "SubIFDs" : "chain") + (tiles ? ", tiles" : "") +
                             " at 1/" + std::to_string(factor));
                Option reduction(kOptionReduction, factor);
                auto handle = tjhost::memoryFile(file);
                const auto report = tjhost::verifyPositions(filter(), handle->handle(), kFileTypeTiff, 3, factor);
                ASSERT_EQ(report.sections.size(), 4u);
                for (const auto& s : report.sections) {
                    EXPECT_EQ(s.mismatches, 0u) << s.firstMismatch;
                    EXPECT_GT(s.freshReturns, 0u);
                }
            }
        }
    }
    const Bytes file = Pyramid(Page(64, 48), {Level(32, 24, 1)}, Where::Chain);
    auto handle = tjhost::memoryFile(file);
    tjhost::Stream s(filter(), handle->handle(), kFileTypeTiff);
    std::vector<uint8_t> atTwo;
    {
        Option reduction(kOptionReduction, 2);
        ASSERT_EQ(s.open(), 0);
        ASSERT_EQ(s.section(), 0);
        s.rowsPerRead = 1;
        s.read();
        atTwo = s.position();
    }
    Option reduction(kOptionReduction, 4);
    EXPECT_EQ(s.seek(atTwo), kStatusReductionMismatch);
    EXPECT_EQ(s.read(), kStatusReductionMismatch);
    s.close();
}

}  // namespace
