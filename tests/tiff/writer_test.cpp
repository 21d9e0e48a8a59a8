/* Checks of the TIFF fixture builder's layout, read back byte by byte. */
#include <gtest/gtest.h>

#include "support/tiff_writer.h"

using namespace tjtest;

namespace {

uint16_t rd16(const std::vector<uint8_t>& f, size_t at, bool big) {
    return big ? static_cast<uint16_t>(f[at] << 8 | f[at + 1])
               : static_cast<uint16_t>(f[at + 1] << 8 | f[at]);
}
uint32_t rd32(const std::vector<uint8_t>& f, size_t at, bool big) {
    return big ? static_cast<uint32_t>(rd16(f, at, true)) << 16 | rd16(f, at + 2, true)
               : static_cast<uint32_t>(rd16(f, at + 2, false)) << 16 | rd16(f, at, false);
}

}  // namespace

TEST(TiffWriter, LaysOutHeaderEntriesStripsAndChain) {
    for (bool big : {false, true}) {
        TiffWriter w(big);
        Ifd& a = w.addIfd();
        a.set(257, kShort, {3});
        a.set(256, kShort, {5});
        a.set(282, kRational, {300, 1});
        auto strips = a.setStrips({{1, 2, 3}, {4, 5}});
        Ifd& b = w.addIfd();
        b.set(256, kLong, {7});
        Ifd& s = w.addSubIfd(a);
        s.set(256, kByte, {9});
        auto f = w.finish();

        EXPECT_EQ(f[0], big ? 'M' : 'I');
        EXPECT_EQ(rd16(f, 2, big), 42);
        uint32_t ia = rd32(f, 4, big);
        EXPECT_EQ(ia, w.ifdOffset(a));
        ASSERT_EQ(rd16(f, ia, big), 6);  // 256 257 273 279 282 330
        uint16_t tags[6];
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
    a.add(256, kShort, {1});
    a.add(256, kShort, {2});
    a.set(273, kLong, {0}).rawValueField(0xDEADBEEF).rawCount(100000);
    a.rawEntryCount(60000);
    a.setNextRaw(0x7FFFFFFF);
    auto f = w.finish();
    EXPECT_EQ(f[0], 0xC5);
    EXPECT_EQ(f[3], 0xC6);
    EXPECT_EQ(rd32(f, 20, false), 30u);
    EXPECT_EQ(rd32(f, 24, false), w.tiffSize());
    EXPECT_EQ(f.size(), 30u + w.tiffSize());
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
    w.setMark('X', 'Y');
    Blob tables = w.addBlob({0xFF, 0xD8, 0xFF, 0xD9, 0x00});  // odd size, not padded
    Ifd& a = w.addIfd();
    a.setBytes(347, kUndefined, {}, 5).valuesAt(tables);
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
