/*
 * Directory entries and field value records: values inline and out of the
 * entry, of every type, in both byte orders; and entries whose counts or
 * offsets do not fit the file.
 */
#include <gtest/gtest.h>

#include "support/tiff_writer.h"
#include "base/blockio.h"
#include "tiff/entries.h"
#include "tiff/read.h"
#include "tiff_fixture.h"

using namespace tjtest;
using tifftest::Stream;

namespace {

// Reads entry i of the first IFD into a field.
struct EntryReader {
    EntryReader(TiffWriter& w, bool big) : stream(w.finish()), order(tifftest::mark(big)) {
        ifd = 8;
    }
    int16_t fill(int i, TField* f) {
        TiffEntry e;
        const uint32_t at = ifd + 2 + 12 * i;
        int16_t s = GtTiffEntry(stream.rec, order, at, &e);
        if (s != 0) return s;
        return FillTField(stream.rec, order, &e, at, f);
    }
    Stream stream;
    uint16_t order;
    uint32_t ifd;
};

void Release(TField& f) {
    if (f.allocated) UnlockItFreeIt(f.valueBlock);
    f.allocated = 0;
}

}  // namespace

TEST(TiffEntries, InlineValuesLandInTheirPlaces) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        TiffWriter w(big);
        Ifd& d = w.addIfd();
        d.keepOrder();
        d.set(258, kShort, {1, 2});
        d.set(300, kByte, {10, 20, 30, 40});
        d.set(273, kLong, {0x01020304});
        d.set(259, kShort, {}).rawValueField(0xA1B2C3D4);  // count 0
        d.set(301, kShort, {7});                          // one SHORT: rest as written (0)
        EntryReader r(w, big);

        TField f;
        ASSERT_EQ(r.fill(0, &f), 0);
        EXPECT_EQ(f.present, 1);
        EXPECT_EQ(f.allocated, 0);
        EXPECT_EQ(f.tag, 258);
        EXPECT_EQ(f.type, kShort);
        EXPECT_EQ(f.count, 2u);
        EXPECT_EQ(f.entryOffset, 10u);
        EXPECT_EQ(tifftest::valueAt(f, 0), 1u);
        EXPECT_EQ(tifftest::valueAt(f, 1), 2u);

        ASSERT_EQ(r.fill(1, &f), 0);
        EXPECT_EQ(std::vector<uint8_t>(f.inlineValues, f.inlineValues + 4),
                  (std::vector<uint8_t>{10, 20, 30, 40}));

        ASSERT_EQ(r.fill(2, &f), 0);
        EXPECT_EQ(tifftest::first32(f), 0x01020304u);

        ASSERT_EQ(r.fill(3, &f), 0);
        EXPECT_EQ(f.present, 1);
        EXPECT_EQ(f.allocated, 0);
        EXPECT_EQ(f.count, 0u);
        // Count 0 is inline: the value field stays as the entry read left
        // it, i.e. its first SHORT is the file's first SHORT.
        EXPECT_EQ(tifftest::first16(f), big ? 0xA1B2 : 0xC3D4);

        ASSERT_EQ(r.fill(4, &f), 0);
        EXPECT_EQ(tifftest::first16(f), 7);
    }
}

TEST(TiffEntries, OutOfEntryValuesOfEveryType) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        TiffWriter w(big);
        Ifd& d = w.addIfd();
        d.keepOrder();
        d.set(400, kByte, {1, 2, 3, 4, 5, 6});
        d.setAscii(401, "hello");
        d.set(402, kShort, {100, 200, 65535});
        d.set(403, kLong, {70000, 0xFFFFFFFF});
        d.set(404, kRational, {300, 1});
        // The container handles type 6 as 2-byte items and 32768 as 4-byte
        // items without conversion.
        std::vector<uint8_t> six;
        for (uint16_t v : {0x0102, 0x0304, 0x0506}) w.put16(six, v);
        d.setBytes(405, 6, six, 3);
        d.setBytes(406, 32768, {1, 2, 3, 4, 5, 6, 7, 8}, 2);
        d.setBytes(407, kUndefined, {9, 8, 7, 6, 5});
        d.set(408, kShort, {42}).outOfEntry();  // small but written after the IFD
        EntryReader r(w, big);

        TField f;
        ASSERT_EQ(r.fill(0, &f), 0);
        EXPECT_EQ(f.allocated, 1);
        EXPECT_EQ(std::vector<uint8_t>(f.valueBlock, f.valueBlock + 6),
                  (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(std::vector<uint8_t>(f.inlineValues, f.inlineValues + 4),
                  (std::vector<uint8_t>{1, 2, 3, 4}));
        Release(f);

        ASSERT_EQ(r.fill(1, &f), 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(f.valueBlock), "hello");
        Release(f);

        ASSERT_EQ(r.fill(2, &f), 0);
        EXPECT_EQ(tifftest::valueAt(f, 0), 100u);
        EXPECT_EQ(tifftest::valueAt(f, 2), 65535u);
        EXPECT_EQ(tifftest::first16(f), 100);
        Release(f);

        ASSERT_EQ(r.fill(3, &f), 0);
        EXPECT_EQ(tifftest::valueAt(f, 0), 70000u);
        EXPECT_EQ(tifftest::valueAt(f, 1), 0xFFFFFFFFu);
        Release(f);

        ASSERT_EQ(r.fill(4, &f), 0);  // RATIONAL: always out of the entry
        EXPECT_EQ(f.allocated, 1);
        uint32_t nd[2];
        std::memcpy(nd, f.valueBlock, 8);
        EXPECT_EQ(nd[0], 300u);
        EXPECT_EQ(nd[1], 1u);
        Release(f);

        ASSERT_EQ(r.fill(5, &f), 0);
        uint16_t s3[3];
        std::memcpy(s3, f.valueBlock, 6);
        EXPECT_EQ(s3[0], 0x0102);
        EXPECT_EQ(s3[2], 0x0506);
        Release(f);

        ASSERT_EQ(r.fill(6, &f), 0);
        EXPECT_EQ(std::vector<uint8_t>(f.valueBlock, f.valueBlock + 8),
                  (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
        Release(f);

        ASSERT_EQ(r.fill(7, &f), 0);
        EXPECT_EQ(f.count, 5u);
        EXPECT_EQ(f.valueBlock[4], 5);
        Release(f);

        // Forced out of the entry, yet 2 bytes: the value field holds the
        // offset and the field is inline, as its size says.
        ASSERT_EQ(r.fill(8, &f), 0);
        EXPECT_EQ(f.allocated, 0);
    }
}

TEST(TiffEntries, CountsAndOffsetsThatDoNotFitTheFileAreRefused) {
    TiffWriter w(true);
    Ifd& d = w.addIfd();
    d.keepOrder();
    d.set(273, kLong, {1, 2, 3}).rawCount(1000);          // values past the end
    d.set(279, kLong, {1, 2}).rawCount(0x40000001);       // byte size above 32 bits
    d.set(400, kShort, {1, 2, 3}).rawValueField(0x7FFFFFF0);  // offset beyond the file
    d.set(401, kRational, {1, 1}).rawValueField(0xFFFFFFFC);  // offset + size wraps
    d.set(402, kByte, {1, 2, 3, 4, 5}).rawValueField(8).rawCount(0xFFFFFFFF);
    EntryReader r(w, true);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        TField f;
        EXPECT_EQ(r.fill(i, &f), kStatusValuesBeyondFile);
        EXPECT_EQ(f.allocated, 0);
        EXPECT_EQ(f.valueBlock, nullptr);
    }
    // An entry past the end of the file does not read.
    TiffEntry e;
    EXPECT_EQ(GtTiffEntry(r.stream.rec, 0x4D4D, 100000, &e), -1);
}

TEST(TiffEntries, ListsAreReadForAtMost65535Items) {
    // 70000 BYTE values that the file holds: the first 65535 are read and
    // the count says so.
    std::vector<uint8_t> big(70000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    TiffWriter w(false);
    Ifd& d = w.addIfd();
    d.setBytes(400, kByte, big);
    EntryReader r(w, false);
    TField f;
    ASSERT_EQ(r.fill(0, &f), 0);
    EXPECT_EQ(f.count, 65535u);
    EXPECT_EQ(f.valueBlock[65534], static_cast<uint8_t>(65534 * 7));
    Release(f);
}

TEST(TiffEntries, AFailedValueReadLeavesNoBlock) {
    TiffWriter w(false);
    w.addIfd().set(400, kLong, {1, 2, 3});
    EntryReader r(w, false);
    TiffEntry e;
    ASSERT_EQ(GtTiffEntry(r.stream.rec, 0x4949, 10, &e), 0);
    r.stream.file->failReads = true;
    TField f;
    EXPECT_EQ(FillTField(r.stream.rec, 0x4949, &e, 10, &f), -1);
    EXPECT_EQ(f.allocated, 0);
    // A host whose size cannot be learned: the values are not read either.
    r.stream.file->failReads = false;
    r.stream.file->failTells = true;
    EXPECT_EQ(FillTField(r.stream.rec, 0x4949, &e, 10, &f), -1);
    EXPECT_EQ(f.allocated, 0);
}

TEST(TiffEntries, DataEndIsTheFileSizeMinusTheTiffStartAndKeepsThePosition) {
    Stream s(std::vector<uint8_t>(1000, 0), 100);
    VwBlockSeek(s.rec->work.fileHandle, 37, 0);
    uint32_t end = 0;
    ASSERT_EQ(TiffDataEnd(s.rec->work.fileHandle, 100, &end), 0);
    EXPECT_EQ(end, 900u);
    EXPECT_EQ(VwBlockTell(s.rec->work.fileHandle), 37);
    ASSERT_EQ(TiffDataEnd(s.rec->work.fileHandle, 2000, &end), 0);
    EXPECT_EQ(end, 0u);
}
