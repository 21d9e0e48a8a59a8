/* Checks of the TIFF fixture builder's layout, read back byte by byte. */
#include <gtest/gtest.h>

#include "support/images.h"
#include "support/libtiff_oracle.h"
#include "support/tiff_writer.h"
#include "support/tiling.h"

using namespace tjtest;

namespace {

uint16_t rd16(const std::vector<uint8_t>& f, size_t at, bool big) {
    return big ? static_cast<uint16_t>(f[at] << 8 | f[at + 1])
               : static_cast<uint16_t>(f[at + 1] << 8 | f[at]);
}
// The high half is widened to 32 bits before the shift; as a promoted int, a half of 0x8000 or
// more would overflow.
uint32_t rd32(const std::vector<uint8_t>& f, size_t at, bool big) {
    return big ? static_cast<uint32_t>(rd16(f, at, true)) << 16 | rd16(f, at + 2, true)
               : static_cast<uint32_t>(rd16(f, at + 2, false)) << 16 | rd16(f, at, false);
}

}  // namespace

TEST(TiffWriter, LaysOutHeaderEntriesStripsAndChain) {
    for (bool big : {false, true}) {
        TiffWriter w(big);
        Ifd& a = w.addIfd();
        // 257 goes in before 256, so the ascending tags read back below show that the builder
        // sorts them.
        a.set(257, kShort, {3});
        a.set(256, kShort, {5});
        a.set(282, kRational, {300, 1});
        auto strips = a.setStrips({{1, 2, 3}, {4, 5}});
        Ifd& b = w.addIfd();
        b.set(256, kLong, {7});
        // Adding a SubIFD gives the parent its tag 330, the sixth entry, though the test does not
        // set it.
        Ifd& s = w.addSubIfd(a);
        s.set(256, kByte, {9});
        auto f = w.finish();

        EXPECT_EQ(f[0], big ? 'M' : 'I');
        EXPECT_EQ(rd16(f, 2, big), 42);
        uint32_t ia = rd32(f, 4, big);
        EXPECT_EQ(ia, w.ifdOffset(a));
        ASSERT_EQ(rd16(f, ia, big), 6);  // 256 257 273 279 282 330
        uint16_t tags[6];
        // A directory is a 2-byte count, 12-byte entries and a 4-byte link. Inside an entry the
        // tag is at 0, the type at 2, the count at 4 and the value at 8, which gives the offsets
        // used in these tests.
        for (int i = 0; i < 6; ++i) tags[i] = rd16(f, ia + 2 + 12 * i, big);
        EXPECT_EQ(tags[0], 256);
        EXPECT_EQ(tags[1], 257);
        EXPECT_EQ(tags[5], 330);
        // StripOffsets: two LONGs out of the entry, pointing at the strips.
        uint32_t so = rd32(f, ia + 2 + 12 * 2 + 8, big);
        EXPECT_EQ(rd32(f, so, big), w.blobOffset(strips[0]));
        EXPECT_EQ(f[w.blobOffset(strips[1])], 4);
        // SubIFDs: one LONG inline.
        EXPECT_EQ(rd32(f, ia + 2 + 12 * 5 + 8, big), w.ifdOffset(s));
        // Chain: a -> b -> 0; the SubIFD is not chained.
        EXPECT_EQ(rd32(f, ia + 2 + 12 * 6, big), w.ifdOffset(b));
        EXPECT_EQ(rd32(f, w.ifdOffset(b) + 2 + 12, big), 0u);
        EXPECT_EQ(rd32(f, w.ifdOffset(s) + 2 + 12, big), 0u);
        // Inline SHORT sits left-justified.
        EXPECT_EQ(rd16(f, ia + 2 + 8, big), 5);
    }
}

TEST(TiffWriter, LeadingHeaderUnsortedAndRawFields) {
    TiffWriter w(false);
    w.setLeadingHeader(30);
    Ifd& a = w.addIfd();
    a.keepOrder();
    a.set(259, kShort, {1});
    // The two adds write tag 256 twice; with keepOrder both stay behind 259, as the second and
    // third entry.
    a.add(256, kShort, {1});
    a.add(256, kShort, {2});
    a.set(273, kLong, {0}).rawValueField(0xDEADBEEF).rawCount(100000);
    // The count field claims 60000, but four entries are laid out, so the link still sits at 2 +
    // 48.
    a.rawEntryCount(60000);
    a.setNextRaw(0x7FFFFFFF);
    auto f = w.finish();
    EXPECT_EQ(f[0], 0xC5);
    EXPECT_EQ(f[3], 0xC6);
    // Byte 20 holds the start of the TIFF part and byte 24 its length.
    EXPECT_EQ(rd32(f, 20, false), 30u);
    EXPECT_EQ(rd32(f, 24, false), w.tiffSize());
    EXPECT_EQ(f.size(), 30u + w.tiffSize());
    // Offsets inside the TIFF part ignore the leading header, so its 30 bytes are added to get a
    // file position.
    const size_t ia = 30 + w.ifdOffset(a);
    EXPECT_EQ(rd16(f, ia, false), 60000);
    EXPECT_EQ(rd16(f, ia + 2, false), 259);
    EXPECT_EQ(rd16(f, ia + 2 + 12 + 8, false), 1);
    EXPECT_EQ(rd16(f, ia + 2 + 24 + 8, false), 2);
    EXPECT_EQ(rd32(f, ia + 2 + 36 + 4, false), 100000u);
    EXPECT_EQ(rd32(f, ia + 2 + 36 + 8, false), 0xDEADBEEFu);
    EXPECT_EQ(rd32(f, ia + 2 + 48, false), 0x7FFFFFFFu);
}

TEST(TiffWriter, BlobsOffsetsAndStripOptions) {
    TiffWriter w(true);
    w.setAlignment(1);
    // The mark changes the first two bytes; the numbers behind it stay big-endian, as the reads
    // below expect.
    w.setMark('X', 'Y');
    Blob tables = w.addBlob({0xFF, 0xD8, 0xFF, 0xD9, 0x00});  // odd size, not padded
    Ifd& a = w.addIfd();
    // Points the entry at the blob written above, with a count of 5, instead of carrying bytes of
    // its own.
    a.setBytes(347, kUndefined, {}, 5).valuesAt(tables);
    // The 2 is added to the blob's offset, so the entry holds 8 + 2 = 10.
    a.setOffsets(513, kLong, {tables}, {2});
    StripOptions shortStrips;
    shortStrips.offsetType = kShort;
    shortStrips.writeByteCounts = false;
    auto strips = a.setStrips({{7, 7}}, shortStrips);
    w.appendTrailer({0xAB});
    auto f = w.finish();
    EXPECT_EQ(f[0], 'X');
    EXPECT_EQ(f[1], 'Y');
    EXPECT_EQ(w.blobOffset(tables), 8u);
    const uint32_t ia = w.ifdOffset(a);
    EXPECT_EQ(ia, 13u);  // alignment 1: right after the 5-byte blob
    ASSERT_EQ(rd16(f, ia, true), 3);  // 273 347 513; no 279
    EXPECT_EQ(rd16(f, ia + 2, true), 273);
    EXPECT_EQ(rd16(f, ia + 2 + 2, true), kShort);
    EXPECT_EQ(rd16(f, ia + 2 + 8, true), w.blobOffset(strips[0]));
    EXPECT_EQ(rd32(f, ia + 14 + 4, true), 5u);
    EXPECT_EQ(rd32(f, ia + 14 + 8, true), 8u);
    EXPECT_EQ(rd32(f, ia + 26 + 8, true), 10u);
    EXPECT_EQ(f.back(), 0xAB);
    EXPECT_EQ(f.size(), w.tiffSize());
}

// Tiles and separate planes written by the builder read back through libtiff
// as the rows they were cut from: partial edge tiles, sub-byte pixels, the
// older form with the tiles under the strip tags, planes in strips and tiles.
TEST(TiffWriter, TilesAndPlanesReadBackThroughLibtiff) {
    struct Case {
        const char* name;
        // A tileWidth of 0 means strips, with tileLength as the rows per strip.
        uint32_t bits, spp, tileWidth, tileLength;
        bool separate, underStripTags;
    };
    const Case cases[] = {
        {"grey8 16x16", 8, 1, 16, 16, false, false},
        {"grey4 32x16", 4, 1, 32, 16, false, false},
        {"bilevel 16x32", 1, 1, 16, 32, false, false},
        {"rgb8 16x16 strip tags", 8, 3, 16, 16, false, true},
        {"rgb8 planes in strips", 8, 3, 0, 5, true, false},
        {"rgba8 planes in tiles", 8, 4, 16, 16, true, false},
    };
    // Neither side is a multiple of 16, so tiles at the right and bottom edges are partial; 23
    // rows in strips of 5 leave a last strip of 3.
    const uint32_t width = 37, height = 23;
    const Image img = photoRgb(width, height);
    const Image extra = noise(width, height, 1, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows rows;
        for (uint32_t y = 0; y < height; ++y) {
            // Rounded up to whole bytes: 37 pixels of 4 bits are 148 bits, so 19 bytes. The spare
            // bits must stay 0, because whole rows are compared at the end.
            std::vector<uint8_t> row((size_t(width) * c.bits * c.spp + 7) / 8, 0);
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t k = 0; k < c.spp; ++k) {
                    const uint8_t v = k < 3 ? img.at(x, y, k) : extra.at(x, y);
                    // The top bits of the value move to the low end, and copyBits then skips the
                    // empty high bits: for 4 bits, 0xB7 becomes 0x0B and is read from bit 4.
                    const uint8_t sample = uint8_t(v >> (8 - c.bits));
                    copyBits(&sample, 8 - c.bits, row.data(), (uint64_t(x) * c.spp + k) * c.bits, c.bits);
                }
            rows.push_back(row);
        }
        TiffWriter w(false);
        Ifd& ifd = w.addIfd();
        ifd.set(256, kShort, {width});
        ifd.set(257, kShort, {height});
        ifd.set(258, kShort, std::vector<uint32_t>(c.spp, c.bits));
        ifd.set(259, kShort, {1});
        ifd.set(262, kShort, {c.spp == 1 ? 1u : 2u});
        ifd.set(277, kShort, {c.spp});
        // Declares the fourth sample as unassociated alpha, since RGB accounts for just three.
        if (c.spp == 4) ifd.set(338, kShort, {2});
        std::vector<std::vector<uint8_t>> chunks;
        const std::vector<Rows> planes =
            c.separate ? splitPlanes(rows, width, c.spp, c.bits) : std::vector<Rows>{rows};
        // Separate planes are cut with one sample per pixel: 8 bits for RGB instead of 24.
        const uint32_t pixelBits = c.separate ? c.bits : c.bits * c.spp;
        for (const Rows& plane : planes) {
            auto part = c.tileWidth ? cutTiles(plane, width, pixelBits, c.tileWidth, c.tileLength)
                                    : joinStrips(plane, c.tileLength);
            // All chunks of one plane come before those of the next, the order that
            // PlanarConfiguration 2 asks for: 3 planes of 5 strips make 15 chunks.
            chunks.insert(chunks.end(), part.begin(), part.end());
        }
        if (c.separate) ifd.set(284, kShort, {2});
        if (c.tileWidth) {
            TileOptions t;
            t.tileWidth = c.tileWidth;
            t.tileLength = c.tileLength;
            t.underStripTags = c.underStripTags;
            ifd.setTiles(chunks, t);
        } else {
            ifd.set(278, kShort, {c.tileLength});
            ifd.setStrips(chunks);
        }
        LibtiffImage back;
        std::string error;
        ASSERT_TRUE(libtiffDecode(w.finish(), &back, &error)) << error;
        EXPECT_EQ(back.tiled, c.tileWidth != 0);
        EXPECT_EQ(back.rows, rows);
    }
}
