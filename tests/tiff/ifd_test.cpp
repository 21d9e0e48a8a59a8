/*
 * The image description record: reading IFDs (entries, the next-IFD probe,
 * damaged directories), its defaults, its release, and the strip value
 * lookup that never reads past a list.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "codecs/lzw.h"
#include "strips/strip_reader.h"
#include "support/tiff_writer.h"
#include "base/status.h"
#include "tiff_fixture.h"

using namespace tjtest;
using tifftest::first16;
using tifftest::Stream;

namespace {

// A small directory that reads with status 0. RowsPerStrip is left out, so its default of 65535
// lets the single strip hold both rows. The strip is 16 bytes whatever the width: exactly enough
// for width 8, twice what width 4 needs.
void Image(Ifd& d, uint32_t width = 8) {
    d.set(256, kShort, {width});
    d.set(257, kShort, {2});
    d.set(258, kShort, {8});
    d.setStrips({std::vector<uint8_t>(16, 0)});
}

}  // namespace

TEST(TiffIfd, InitImagSetsTheDefaultsOnly) {
    Imag m;
    // The fill makes a field that InitImag forgets to write stand out; in a zeroed record the null
    // and zero checks below would pass by accident.
    std::memset(&m, 0xCC, sizeof m);
    InitImag(&m);
    EXPECT_EQ(m.byteOrder, 0x4D4D);
    EXPECT_EQ(first16(m.fields[kSlotBitsPerSample]), 1);
    EXPECT_EQ(first16(m.fields[kSlotCompression]), 1);
    EXPECT_EQ(first16(m.fields[kSlotPhotometric]), 0);
    EXPECT_EQ(first16(m.fields[kSlotSamplesPerPixel]), 1);
    EXPECT_EQ(first16(m.fields[kSlotRowsPerStrip]), 65535);
    EXPECT_EQ(first16(m.fields[kSlotPredictor]), 1);
    // The defaults are stored as values while present stays 0, so a default can still be told from
    // a tag that was read from the file.
    for (const TField& f : m.fields) {
        EXPECT_EQ(f.present, 0);
        EXPECT_EQ(f.valueBlock, nullptr);
    }
}

TEST(TiffIfd, EmptyAndUnreadableDirectories) {
    TiffWriter w(false);
    w.addIfd();  // 0 entries
    Stream s(w.finish());
    // A nonzero start value proves that readIfd itself clears followingIfd, both here and in the
    // failing read below.
    s.rec->work.followingIfd = 1234;
    // Zero entries is a readable directory: the status names the missing width, and the byte order
    // and defaults are set as usual.
    EXPECT_EQ(s.readIfd(8, 0x4949), kCheckNoWidth);
    EXPECT_EQ(s.rec->work.followingIfd, 0u);
    EXPECT_EQ(s.imag().byteOrder, 0x4949);
    EXPECT_EQ(first16(s.imag().fields[kSlotRowsPerStrip]), 65535);

    // Beyond the end of the file: the entry count does not read.
    s.rec->work.followingIfd = 1234;
    EXPECT_EQ(s.readIfd(100000, 0x4949), -1);
    EXPECT_EQ(s.rec->work.followingIfd, 0u);
    // Adding the two bytes of the entry count to this offset in 32 bits would wrap to 1, inside
    // the file, so the largest offset has to fail too.
    EXPECT_EQ(s.readIfd(0xFFFFFFFF, 0x4949), -1);
}

TEST(TiffIfd, TheNextIfdIsProbed) {
    struct Case {
        const char* name;
        int kind;  // 0 chain, 1 next 0, 2 beyond the file, 3 readable bytes, 4 itself
        bool firstValid;
    } cases[] = {
        {"chained", 0, true},   {"chained after an invalid one", 0, false},
        {"last", 1, true},      {"beyond the file", 2, true},
        {"readable bytes", 3, true}, {"itself", 4, true},
    };
    for (bool big : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (big ? " MM" : " II"));
            TiffWriter w(big);
            Ifd& a = w.addIfd();
            Image(a);
            // Without a width the image is refused, yet followingIfd must still lead to the second
            // IFD: one bad image does not cut off those after it.
            if (!c.firstValid) a.erase(256);
            Blob junk = w.addBlob({1, 2, 3, 4});
            Ifd& b = w.addIfd();
            Image(b);
            if (c.kind == 1) a.setNoNext();
            // An offset of 1073741824 lies far past the end of this small file, so probing it
            // reads nothing.
            if (c.kind == 2) a.setNextRaw(1u << 30);
            if (c.kind == 4) a.setNextIfd(a);
            std::vector<uint8_t> bytes;
            // Stays 0 for kinds 1, 2 and 4: a missing, an unreadable and a self-referring link all
            // come out as no next IFD.
            uint32_t expected = 0;
            if (c.kind == 3) {
                // Two passes: the junk blob's offset is known after the first.
                bytes = w.finish();
                a.setNextRaw(w.blobOffset(junk));
            }
            // Offsets may be asked for only after the layout is done, so finish() comes before
            // ifdOffset() and blobOffset().
            bytes = w.finish();
            if (c.kind == 0) expected = w.ifdOffset(b);
            // The probe checks that bytes can be read there, not that they form a directory, so
            // the offset of the bytes 1, 2, 3, 4 is accepted.
            if (c.kind == 3) expected = w.blobOffset(junk);
            Stream s(bytes);
            const int16_t status = s.readIfd(8, tifftest::mark(big));
            EXPECT_EQ(status, c.firstValid ? 0 : kCheckNoWidth);
            EXPECT_EQ(s.rec->work.followingIfd, expected);
        }
    }
}

TEST(TiffIfd, DamagedDirectoriesEndInAStatus) {
    struct Case {
        const char* name;
        // Applied after Image() has written a valid directory. Cases that call set() with two
        // LONGs need 8 bytes, too many for the 4-byte value field, so that field becomes an offset
        // that can point outside the file.
        std::function<void(Ifd&)> damage;
        int16_t status;
    } cases[] = {
        {"entry count past the end", [](Ifd& d) { d.rawEntryCount(60000); }, -1},
        {"huge StripOffsets count", [](Ifd& d) { d.find(273)->rawCount(0x3FFFFFFF); },
         kStatusValuesBeyondFile},
        {"StripOffsets beyond the file",
         [](Ifd& d) { d.set(273, kLong, {1, 2}).rawValueField(0x7FFFFFF0); },
         kStatusValuesBeyondFile},
        {"ColorMap count overflowing 32 bits", [](Ifd& d) {
             // Taken in 32 bits, 0x80000001 values of 2 bytes come to only 2 bytes, which would
             // seem to fit the file. The true size is 0x100000002, so the check has to survive the
             // multiplication.
             d.set(320, kShort, {1, 2, 3}).rawCount(0x80000001);
         }, kStatusValuesBeyondFile},
        {"unknown tag with values beyond the file",
         [](Ifd& d) { d.set(700, kLong, {1, 2}).rawCount(1u << 28); }, 0},
        {"unknown tag 32934 beyond the file, JPEG of 4 samples", [](Ifd& d) {
             // An unknown tag with unreadable values is normally passed over with status 0, as
             // with tag 700 above. With JPEG compression (7), four samples and photometric 5, the
             // same damage in tag 32934 makes the whole read fail.
             d.set(259, kShort, {7});
             d.set(277, kShort, {4});
             d.set(262, kShort, {5});
             d.set(32934, kLong, {1, 2}).rawCount(1u << 28);
         }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffWriter w(true);
        Ifd& d = w.addIfd();
        Image(d);
        d.set(291, kShort, {1, 2, 3, 4});  // a block read before the damage
        c.damage(d);
        Stream s(w.finish());
        EXPECT_EQ(s.readIfd(8, 0x4D4D), c.status);
    }
}

TEST(TiffIfd, AnUnsortedDirectoryIsRead) {
    TiffWriter w(false);
    Ifd& d = w.addIfd();
    // TIFF asks for entries in ascending tag order; this keeps them in the order they are set,
    // with StripOffsets ahead of the width.
    d.keepOrder();
    d.setStrips({std::vector<uint8_t>(16, 0)});
    d.set(258, kShort, {8});
    d.set(257, kShort, {2});
    d.set(256, kShort, {8});
    Stream s(w.finish());
    EXPECT_EQ(s.readIfd(8, 0x4949), 0);
    EXPECT_EQ(first16(s.imag().fields[kSlotImageWidth]), 8);
    // The IFD starts at 8 and its count takes two bytes, so 10 is the first entry. This confirms
    // that the file really is unsorted.
    EXPECT_EQ(s.imag().fields[kSlotStripOffsets].entryOffset, 10u);
}

TEST(TiffIfd, ReadingAgainReleasesTheFirstImage) {
    TiffWriter w(false);
    Ifd& a = w.addIfd();
    Image(a);
    // 768 SHORTs take 1536 bytes, so the values need a block of their own. The second IFD has no
    // ColorMap, so a field that was not reset would still show this one.
    a.set(320, kShort, std::vector<uint32_t>(768, 5));
    a.set(258, kShort, {8, 8, 8});
    Ifd& b = w.addIfd();
    Image(b, 4);
    auto bytes = w.finish();
    Stream s(bytes);
    EXPECT_EQ(s.readIfd(8, 0x4949), 0);
    EXPECT_EQ(s.imag().fields[kSlotColorMap].allocated, 1);
    EXPECT_EQ(s.readIfd(w.ifdOffset(b), 0x4949), 0);  // no CloseImag in between
    EXPECT_EQ(s.imag().fields[kSlotColorMap].present, 0);
    EXPECT_EQ(first16(s.imag().fields[kSlotImageWidth]), 4);
}

TEST(TiffIfd, CloseImagReleasesEveryListAndCanRepeat) {
    // An all-zero record holds no lists, so closing it must do nothing, however often it is
    // called.
    Imag never;
    std::memset(&never, 0, sizeof never);
    CloseImag(&never);
    CloseImag(&never);

    TiffWriter w(false);
    Ifd& a = w.addIfd();
    Image(a);
    a.set(259, kShort, {5});
    // Four SHORTs take 8 bytes, more than the 4-byte value field, so this tag gives CloseImag a
    // block to release.
    a.set(291, kShort, {1, 2, 3, 4});
    Stream s(w.finish());
    ASSERT_EQ(s.readIfd(8, 0x4949), 0);
    Imag& m = s.imag();
    CloseImag(&m);
    // Both the flag and the pointer are cleared, so the second CloseImag below finds no block to
    // free again.
    EXPECT_EQ(m.fields[kSlotGrayResponseCurve].present, 0);
    EXPECT_EQ(m.fields[kSlotGrayResponseCurve].valueBlock, nullptr);
    // Non-pointer fields still describe the image.
    EXPECT_EQ(first16(m.fields[kSlotImageWidth]), 8);
    EXPECT_EQ(m.bytesPerRow, 8);
    CloseImag(&m);
}

TEST(TiffIfd, TheStripReaderIsReleasedWholeAndOnce) {
    TiffWriter w(false);
    Ifd& a = w.addIfd();
    Image(a);
    // Compression 5 is LZW, which makes OpenBC set up decoder state that the release has to free
    // along with the reader.
    a.set(259, kShort, {5});
    Stream s(w.finish());
    ASSERT_EQ(s.inst.readImage(8, 0x4949), 0);
    // OpenBC works from the record that readImage has just filled, so the two calls must keep this
    // order.
    ASSERT_EQ(OpenBC(s.rec, &s.imag()), 0);
    ASSERT_NE(s.rec->work.strips, nullptr);
    EXPECT_NE(s.inst.strips().lzwState, nullptr);
    // LeakSanitizer checks that everything it held went with it.
    ReleaseStripReader(s.rec);
    EXPECT_EQ(s.rec->work.strips, nullptr);
    // This call starts with a null strips pointer and must return without freeing anything twice.
    ReleaseStripReader(s.rec);
}

TEST(TiffIfd, StripValuesNeverComeFromPastTheList) {
    TiffWriter w(false);
    Ifd& d = w.addIfd();
    d.set(256, kShort, {1});
    d.set(257, kShort, {4});
    d.set(278, kShort, {1});
    d.set(273, kLong, {100, 101, 102, 103});
    d.set(279, kShort, {1, 1, 1, 1});
    std::vector<uint8_t> bytes = w.finish();
    // The writer is given offsets but no strip data, so the file is padded to 200 bytes to put
    // offsets 100 to 103 inside it.
    bytes.resize(200);
    Stream s(bytes);
    ASSERT_EQ(s.readIfd(8, 0x4949), 0);
    const Imag& m = s.imag();
    EXPECT_EQ(GetTagCount(&m, kSlotStripOffsets), 4u);
    EXPECT_EQ(GetTagValue(&m, kSlotStripOffsets, 3), 103u);
    // Index 4 is one past the last value and 65535 is far past it; both give 0 instead of whatever
    // lies behind the block.
    EXPECT_EQ(GetTagValue(&m, kSlotStripOffsets, 4), 0u);
    EXPECT_EQ(GetTagValue(&m, kSlotStripOffsets, 65535), 0u);
    EXPECT_EQ(GetTagValue(&m, kSlotStripByteCounts, 2), 1u);
    EXPECT_EQ(GetTagCount(&m, kSlotStripByteCounts), 4u);

    // Inline lists: one LONG, or two SHORTs, fit the value field.
    Imag inl;
    InitImag(&inl);
    TField& so = inl.fields[kSlotStripOffsets];
    so.present = 1;
    so.type = 4;
    so.count = 1;
    uint32_t v = 77;
    // The bytes are stored in machine order, so the lookup has to return 77 without swapping.
    std::memcpy(so.inlineValues, &v, 4);
    TField& sbc = inl.fields[kSlotStripByteCounts];
    sbc.present = 1;
    sbc.type = 3;
    sbc.count = 2;
    uint16_t two[2] = {5, 6};
    std::memcpy(sbc.inlineValues, two, 4);
    EXPECT_EQ(GetTagValue(&inl, kSlotStripOffsets, 0), 77u);
    EXPECT_EQ(GetTagValue(&inl, kSlotStripOffsets, 1), 0u);
    EXPECT_EQ(GetTagValue(&inl, kSlotStripByteCounts, 1), 6u);
    EXPECT_EQ(GetTagValue(&inl, kSlotStripByteCounts, 2), 0u);
    // A count that claims more than the inline area holds is cut to what fits.
    sbc.count = 9;
    // Nine SHORTs would need 18 bytes, while the 4-byte inline area holds two.
    EXPECT_EQ(GetTagCount(&inl, kSlotStripByteCounts), 2u);
    // Without StripOffsets everything reads 0.
    so.present = 0;
    // The byte counts are still present here. A strip cannot be located without its offset, so the
    // missing StripOffsets field switches off both lookups.
    EXPECT_EQ(GetTagValue(&inl, kSlotStripByteCounts, 0), 0u);
    EXPECT_EQ(GetTagCount(&inl, kSlotStripByteCounts), 0u);
}
