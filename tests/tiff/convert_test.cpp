/*
 * Field value conversion: the conversion matrix with its saturations and
 * storage moves, and the tag table applied by the directory walk (slots,
 * stored types, repeated and unknown tags, the mends for JPEGTables and
 * large image dimensions, tag 32934).
 */
#include <gtest/gtest.h>

#include <string>

#include "support/tiff_writer.h"
#include "tiff/convert.h"
#include "tiff/entries.h"
#include "tiff/read.h"
#include "tiff_fixture.h"

using namespace tjtest;
using tifftest::first16;
using tifftest::first32;
using tifftest::Stream;
using tifftest::valueAt;

namespace {

// A filled field holding the given raw machine-order bytes.
TField MakeField(uint16_t type, uint32_t count, const std::vector<uint8_t>& bytes) {
    TField f{};
    f.present = 1;
    f.tag = 999;
    f.type = type;
    f.count = count;
    // Storage follows the number of bytes passed, not count times the type's size, so a caller can
    // build a field whose count and storage disagree, such as two LONGs with no bytes at all.
    if (bytes.size() > 4) {
        void* h;
        uint8_t* p;
        // EXPECT is used here because ASSERT returns without a value, which does not compile in a
        // function that returns a TField.
        EXPECT_EQ(GetItLockIt(static_cast<uint32_t>(bytes.size()), &h, &p), 0);
        std::memcpy(p, bytes.data(), bytes.size());
        f.valueBlock = p;
        f.allocated = 1;
        // A field with a block also carries the block's first four bytes in the entry. The matrix
        // test checks that this copy still agrees after a conversion.
        std::memcpy(f.inlineValues, p, 4);
    } else if (!bytes.empty()) {
        std::memcpy(f.inlineValues, bytes.data(), bytes.size());
    }
    return f;
}

// Copies the items as they lie in memory, so the bytes are already in machine order and need no
// swap. Two uint16_t items give 4 bytes and stay inline in MakeField, three give 6 and go to a
// block.
template <typename T>
std::vector<uint8_t> Raw(std::initializer_list<T> values) {
    std::vector<uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

// The block is freed through its pointer; the handle from GetItLockIt is not kept. Whether there
// is a block is read from the field as it stands now, since a conversion can move values into or
// out of one. Clearing both members makes a second call harmless.
void Release(TField& f) {
    if (f.allocated) UnlockItFreeIt(f.valueBlock);
    f.allocated = 0;
    f.valueBlock = nullptr;
}

}  // namespace

// Each case builds a field, converts it in place and checks that only type, values and storage
// changed. The result is inline when it takes at most 4 bytes: three BYTEs (3 bytes, inline)
// become three LONGs (12 bytes, a block), while two LONGs (8 bytes, a block) become two BYTEs and
// move back inline.
TEST(TiffConvert, MatrixValuesAndSaturations) {
    struct Case {
        const char* name;
        uint16_t from;
        uint32_t count;
        std::vector<uint8_t> bytes;
        uint16_t to;
        // Values too large for the target saturate: 300 becomes 255 as a BYTE, 70000 becomes 65535
        // as a SHORT. A RATIONAL becomes its whole quotient, so 1/3 gives 0, and it stops at 65535
        // even when the target is LONG; a zero denominator gives 65535 too.
        std::vector<uint32_t> expected;
        uint16_t allocated;
    } cases[] = {
        {"byte to short", kTypeByte, 1, {200}, kTypeShort, {200}, 0},
        {"byte to long", kTypeByte, 3, {1, 2, 255}, kTypeLong, {1, 2, 255}, 1},
        {"short to byte", kTypeShort, 2, Raw<uint16_t>({300, 7}), kTypeByte, {255, 7}, 0},
        {"short to long", kTypeShort, 3, Raw<uint16_t>({1, 65535, 9}), kTypeLong, {1, 65535, 9}, 1},
        {"long to short", kTypeLong, 1, Raw<uint32_t>({70000}), kTypeShort, {65535}, 0},
        {"long to short kept", kTypeLong, 1, Raw<uint32_t>({1728}), kTypeShort, {1728}, 0},
        {"long to byte", kTypeLong, 2, Raw<uint32_t>({300, 4}), kTypeByte, {255, 4}, 0},
        {"long list to shorts", kTypeLong, 3, Raw<uint32_t>({1, 2, 100000}), kTypeShort,
         {1, 2, 65535}, 1},
        {"rational 300/1", kTypeRational, 1, Raw<uint32_t>({300, 1}), kTypeLong, {300}, 0},
        {"rational 1/0", kTypeRational, 1, Raw<uint32_t>({1, 0}), kTypeLong, {65535}, 0},
        {"rational 7200000/1", kTypeRational, 1, Raw<uint32_t>({7200000, 1}), kTypeLong, {65535}, 0},
        {"rational 1/3", kTypeRational, 1, Raw<uint32_t>({1, 3}), kTypeLong, {0}, 0},
        {"rational to short", kTypeRational, 2, Raw<uint32_t>({600, 2, 1, 0}), kTypeShort,
         {300, 65535}, 0},
        {"reference black white", kTypeRational, 6,
         Raw<uint32_t>({0, 1, 255, 1, 128, 1, 255, 1, 128, 1, 510, 2}), kTypeLong,
         {0, 255, 128, 255, 128, 255}, 1},
        {"count 0", kTypeShort, 0, Raw<uint16_t>({0xBEEF, 0xBEEF}), kTypeLong, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TField f = MakeField(c.from, c.count, c.bytes);
        // A failed conversion ends the test here, because the checks below read the values in the
        // target type.
        ASSERT_EQ(TypeConvert(&f, c.to), 0);
        EXPECT_EQ(f.type, c.to);
        EXPECT_EQ(f.count, c.count);
        EXPECT_EQ(f.present, 1);
        EXPECT_EQ(f.tag, 999);
        EXPECT_EQ(f.allocated, c.allocated);
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(valueAt(f, i), c.expected[i]) << i;
        if (f.allocated) {
            EXPECT_EQ(std::memcmp(f.inlineValues, f.valueBlock, 4), 0);
        }
        // The case starts from the bytes of 0xBEEF twice, so zeros here show that the conversion
        // cleared the value field and did not leave the old contents behind.
        if (c.count == 0) {
            EXPECT_EQ(first32(f), 0u);  // zeros after a conversion
        }
        Release(f);
    }
}

// A refused conversion returns 1 and must leave the field as it was, so that the caller can still
// release it. RATIONAL to BYTE is refused although RATIONAL to SHORT and to LONG both work.
TEST(TiffConvert, PairsOutsideTheMatrixAndContradictoryStorageFail) {
    struct Case {
        uint16_t from;
        uint32_t count;
        std::vector<uint8_t> bytes;
        uint16_t to;
    } cases[] = {
        {kTypeRational, 1, Raw<uint32_t>({1, 1}), kTypeByte},
        {kTypeAscii, 2, {'1', 0}, kTypeShort},
        {kTypeUndefined, 2, {1, 2}, kTypeLong},
        {kTypeShort6, 1, {1, 0}, kTypeShort},
        {kTypeLong32768, 1, {1, 0, 0, 0}, kTypeLong},
        {kTypeShort, 1, {1, 0}, kTypeRational},
        {kTypeLong, 1, {1, 0, 0, 0}, kTypeShort6},
        {12, 1, {1}, kTypeLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        TField f = MakeField(c.from, c.count, c.bytes);
        // This copy is shallow and shares any block with f, so only f is released. The comparison
        // below covers the block pointer and the flags, not the bytes inside the block.
        const TField before = f;
        EXPECT_EQ(TypeConvert(&f, c.to), 1);
        EXPECT_EQ(std::memcmp(&f, &before, sizeof f), 0);  // unchanged
        Release(f);
    }
    // One SHORT takes 2 bytes and belongs in the entry, so the allocated flag contradicts the
    // size. There is no block behind the flag, and for that reason this field must not be passed
    // to Release.
    TField inlineButAllocated = MakeField(kTypeShort, 1, {5, 0});
    inlineButAllocated.allocated = 1;
    EXPECT_EQ(TypeConvert(&inlineButAllocated, kTypeLong), 1);
    // Two LONGs need 8 bytes and so a block, but with no bytes given MakeField leaves valueBlock
    // null and allocated 0.
    TField blockless = MakeField(kTypeLong, 2, {});
    EXPECT_EQ(TypeConvert(&blockless, kTypeShort), 1);
    // The same type is no conversion at all, whatever the storage.
    EXPECT_EQ(TypeConvert(&blockless, kTypeLong), 0);
}

namespace {

// Reads the single IFD of a file into a record and returns the status.
struct Walk {
    // Reads at offset 8, straight after the classic TIFF header, where the writer's first IFD
    // stands. The status is kept and not asserted, so that tests can look at the slots of a
    // directory that failed.
    Walk(TiffWriter& w, bool big) : stream(w.finish()) {
        status = stream.readIfd(8, tifftest::mark(big));
    }
    // The reference points into the record held by stream, so it is valid only as long as this
    // Walk lives.
    const TField& slot(uint16_t s) { return stream.imag().fields[s]; }
    Stream stream;
    int16_t status;
};

}  // namespace

// One directory carries every tag checked below, strips and tiles side by side, so it describes no
// real image. For that reason the returned status is not looked at, only what the walk stored in
// each slot.
TEST(TiffNicefy, EveryTableTagGoesToItsSlotInItsStoredType) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        TiffWriter w(big);
        Ifd& d = w.addIfd();
        d.set(254, kShort, {1});
        d.set(256, kLong, {1728});
        d.set(257, kShort, {2});
        d.set(258, kByte, {8});
        d.set(259, kShort, {32773});
        d.set(262, kShort, {1});
        d.set(266, kShort, {2});
        d.set(273, kShort, {100, 300});  // two inline SHORTs become a LONG block
        d.set(274, kShort, {4});
        d.set(277, kShort, {1});
        // The image length here is 2 and the slot is expected to hold 2. In a directory without a
        // length the same 100000 is kept, as the end of the dimensions test shows.
        d.set(278, kLong, {100000});
        d.set(279, kShort, {10, 20});
        d.set(282, kRational, {300, 1});
        d.set(283, kRational, {1, 3});
        d.set(284, kShort, {1});
        d.set(290, kShort, {3});
        d.set(291, kShort, {1, 2, 3, 4});
        d.set(292, kLong, {5});
        d.set(296, kShort, {2});
        d.set(317, kShort, {1});
        d.set(320, kShort, {0, 0x8000, 0xFFFF, 1, 2, 3});
        d.set(322, kShort, {16});
        d.set(323, kShort, {32});
        d.set(324, kLong, {1, 2});
        d.set(325, kShort, {3, 4});
        d.set(330, kLong, {0});
        // Each of the five bytes becomes a LONG of its own, so the slot ends with count 5 and a
        // block of 20 bytes; the bytes are not packed four to a LONG.
        d.setBytes(347, kByte, {0xFF, 0xD8, 0xFF, 0xD9, 0xAB});
        d.set(512, kShort, {1});
        d.set(513, kLong, {10});
        d.set(514, kLong, {20});
        d.set(515, kShort, {8});
        d.set(519, kLong, {1, 2, 3});
        d.set(520, kLong, {4, 5, 6});
        d.set(521, kLong, {7, 8, 9});
        // These keep their type RATIONAL, whereas the resolutions and ReferenceBlackWhite are
        // reduced to whole LONGs. A LONG would turn 299/1000 into 0.
        d.set(529, kRational, {299, 1000, 587, 1000, 114, 1000});
        d.set(530, kShort, {2, 1});
        d.set(531, kShort, {1});
        d.set(532, kRational, {0, 1, 255, 1, 128, 1, 255, 1, 128, 1, 255, 1});
        // Discarded tags.
        d.set(255, kShort, {1});
        d.set(280, kShort, {0});
        d.set(281, kShort, {255});
        d.set(293, kLong, {0});
        d.setBytes(700, kByte, std::vector<uint8_t>(100, 1));
        Walk r(w, big);

        struct Expect {
            // The type is the one stored in the slot, which can differ from the one written above:
            // BitsPerSample goes in as BYTE and is kept as SHORT.
            uint16_t slot, tag, type;
            uint32_t count, first;
        } expect[] = {
            {kSlotNewSubfileType, 254, kTypeLong, 1, 1},
            {kSlotImageWidth, 256, kTypeLong, 1, 1728},
            {kSlotImageLength, 257, kTypeLong, 1, 2},
            {kSlotBitsPerSample, 258, kTypeShort, 1, 8},
            {kSlotCompression, 259, kTypeShort, 1, 32773},
            {kSlotPhotometric, 262, kTypeShort, 1, 1},
            {kSlotFillOrder, 266, kTypeShort, 1, 2},
            {kSlotStripOffsets, 273, kTypeLong, 2, 100},
            {kSlotSamplesPerPixel, 277, kTypeShort, 1, 1},
            {kSlotRowsPerStrip, 278, kTypeLong, 1, 2},  // 65535, then the single-length rule
            {kSlotStripByteCounts, 279, kTypeLong, 2, 10},
            {kSlotXResolution, 282, kTypeLong, 1, 300},
            {kSlotYResolution, 283, kTypeLong, 1, 0},
            {kSlotPlanarConfiguration, 284, kTypeShort, 1, 1},
            {kSlotGrayResponseUnit, 290, kTypeShort, 1, 3},
            {kSlotGrayResponseCurve, 291, kTypeShort, 4, 1},
            {kSlotResolutionUnit, 296, kTypeShort, 1, 2},
            {kSlotPredictor, 317, kTypeShort, 1, 1},
            {kSlotSubIFDs, 330, kTypeLong, 1, 0},
            {kSlotColorMap, 320, kTypeShort, 6, 0},
            {kSlotT4Options, 292, kTypeLong, 1, 5},
            {kSlotJPEGProc, 512, kTypeShort, 1, 1},
            {kSlotJPEGInterchangeFormat, 513, kTypeLong, 1, 10},
            {kSlotJPEGInterchangeFormatLength, 514, kTypeLong, 1, 20},
            {kSlotJPEGRestartInterval, 515, kTypeShort, 1, 8},
            {kSlotJPEGQTables, 519, kTypeLong, 3, 1},
            {kSlotJPEGDCTables, 520, kTypeLong, 3, 4},
            {kSlotJPEGACTables, 521, kTypeLong, 3, 7},
            {kSlotYCbCrCoefficients, 529, kTypeRational, 3, 299},
            {kSlotYCbCrSubSampling, 530, kTypeShort, 2, 2},
            {kSlotYCbCrPositioning, 531, kTypeShort, 1, 1},
            {kSlotReferenceBlackWhite, 532, kTypeLong, 6, 0},
            {kSlotTileWidth, 322, kTypeLong, 1, 16},
            {kSlotTileLength, 323, kTypeLong, 1, 32},
            {kSlotTileOffsets, 324, kTypeLong, 2, 1},
            {kSlotTileByteCounts, 325, kTypeLong, 2, 3},
            {kSlotOrientation, 274, kTypeShort, 1, 4},
            {kSlotJPEGTables, 347, kTypeLong, 5, 0xFF},
        };
        for (const Expect& e : expect) {
            SCOPED_TRACE(e.tag);
            const TField& f = r.slot(e.slot);
            EXPECT_EQ(f.present, 1);
            EXPECT_EQ(f.tag, e.tag);
            EXPECT_EQ(f.type, e.type);
            EXPECT_EQ(f.count, e.count);
            // The stored type picks the reader, because a 32-bit read of SHORTs would mix in the
            // second item: YCbCrSubSampling 2, 1 would read as 65538 on a little-endian machine.
            // For a RATIONAL the first 32 bits are the numerator, here 299.
            EXPECT_EQ(e.type == kTypeShort ? first16(f) : first32(f), e.first);
            // A slot has a block exactly when its values take more than 4 bytes: two LONGs take 8
            // and have one, two SHORTs take 4 and have none. The product is formed in 64 bits so
            // that it cannot wrap.
            const uint64_t bytes = static_cast<uint64_t>(TiffTypeSize(f.type)) * f.count;
            EXPECT_EQ(f.allocated, bytes > 4 ? 1 : 0);
        }
        EXPECT_EQ(valueAt(r.slot(kSlotStripOffsets), 1), 300u);
        EXPECT_EQ(valueAt(r.slot(kSlotColorMap), 2), 0xFFFFu);
        EXPECT_EQ(valueAt(r.slot(kSlotReferenceBlackWhite), 5), 255u);
        EXPECT_EQ(valueAt(r.slot(kSlotJPEGTables), 3), 0xD9u);
        uint32_t coefficient[2];
        // A RATIONAL takes 8 bytes, so the third one starts at byte 16 and holds numerator and
        // denominator in machine order.
        std::memcpy(coefficient, r.slot(kSlotYCbCrCoefficients).valueBlock + 16, 8);
        EXPECT_EQ(coefficient[0], 114u);
        EXPECT_EQ(coefficient[1], 1000u);
    }
}

TEST(TiffNicefy, RepeatedTagsKeepTheFirstEntryAndUnknownTagsLeaveNothing) {
    TiffWriter w(false);
    Ifd& d = w.addIfd();
    d.set(256, kShort, {4});
    d.set(257, kShort, {4});
    d.set(259, kShort, {1});
    d.add(259, kShort, {5});
    d.set(273, kLong, {8, 9, 10});
    d.add(273, kLong, {8, 9, 10, 11});
    // A repeat whose values lie past the end of the file is not even read.
    d.add(273, kLong, {8}).rawCount(100000).rawValueField(0xFFFFFF00u);
    d.setBytes(50000, kUndefined, std::vector<uint8_t>(100, 7));
    Walk r(w, false);
    // Status 0 shows that neither the repeat with values outside the file nor the unknown tag
    // makes the directory fail.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(first16(r.slot(kSlotCompression)), 1);
    EXPECT_EQ(r.slot(kSlotStripOffsets).count, 3u);
    // An unknown tag has no slot to look in, so all slots are searched to show that none of them
    // took it.
    for (const TField& f : r.stream.imag().fields) {
        if (f.present) {
            EXPECT_NE(f.tag, 50000);
        }
    }
}

TEST(TiffNicefy, FieldsThatCannotReachTheirTypeFailTheDirectory) {
    struct Case {
        const char* name;
        uint16_t tag;
        uint16_t type;
        std::vector<uint8_t> bytes;
        int16_t status;
    } cases[] = {
        {"ImageWidth as ASCII", 256, kAscii, {'1', '2', 0}, 1},
        {"YCbCrCoefficients as SHORT", 529, kShort, {1, 0, 2, 0, 3, 0}, 1},
        {"JPEGQTables as UNDEFINED", 519, kUndefined, {1, 2, 3, 4, 5}, 1},
        {"JPEGTables as UNDEFINED", 347, kUndefined, {0xFF, 0xD8, 0xFF, 0xD9, 0}, 0},
        {"XResolution as DOUBLE", 282, kDouble, {0, 0, 0, 0, 0, 0, 0x59, 0x40}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffWriter w(true);
        Ifd& d = w.addIfd();
        // Tag 254 sorts before the tags of all the cases, so it is already stored when the walk
        // reaches the failing entry.
        d.set(254, kLong, {0});
        d.setBytes(c.tag, c.type, c.bytes);
        d.set(60000, kShort, {1});  // after the failing entry: never reached
        Walk r(w, true);
        if (c.status != 0) {
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.slot(kSlotNewSubfileType).present, 1);  // kept until released
        } else {
            // TypeConvert by itself refuses UNDEFINED to LONG, so the walk has to treat this tag
            // apart. The directory has no dimensions or strips, so only the slot is checked and
            // not the status.
            EXPECT_EQ(r.slot(kSlotJPEGTables).type, kTypeLong);
            EXPECT_EQ(valueAt(r.slot(kSlotJPEGTables), 1), 0xD8u);
        }
    }
}

// LONG dimensions are stored as they are. A RATIONAL saturates at 65535 when converted, so
// 140000/2, which is 70000, and 1/0 would both look like a true 65535; they are refused, while a
// LONG of 65535 and 100/2 are accepted.
TEST(TiffNicefy, ImageDimensionsAreKeptWholeRationalOnesAbove65535AreRefused) {
    struct Case {
        uint16_t tag;
        uint16_t type;
        std::vector<uint32_t> values;
        int16_t status;
        uint32_t kept;
    } cases[] = {
        {256, kLong, {70000}, 0, 70000},
        {257, kLong, {65536}, 0, 65536},
        {257, kLong, {4000000000u}, 0, 4000000000u},
        {256, kRational, {140000, 2}, kStatusDimensionTooLarge, 0},
        {256, kRational, {1, 0}, kStatusDimensionTooLarge, 0},
        {256, kLong, {65535}, 0, 65535},
        {257, kRational, {100, 2}, 0, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values[0]);
        TiffWriter w(false);
        Ifd& d = w.addIfd();
        // Both dimensions start as 1 so that the directory has each of them; the case then
        // replaces the one under test.
        d.set(256, kShort, {1});
        d.set(257, kShort, {1});
        d.set(c.tag, c.type, c.values);
        d.set(278, kLong, {100000});
        d.setStrips({std::vector<uint8_t>(8, 0)});
        Walk r(w, false);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(first32(r.slot(c.tag == 256 ? kSlotImageWidth : kSlotImageLength)), c.kept);
        }
    }
    // RowsPerStrip 100000 is kept whole (and then capped by validation).
    TiffWriter w(false);
    Ifd& d = w.addIfd();
    d.set(278, kLong, {100000});
    Walk r(w, false);
    EXPECT_EQ(first32(r.slot(kSlotRowsPerStrip)), 100000u);
}

// Tag 32934 makes the walk check compression against the sample count at the moment it meets the
// tag, and the tag itself is not stored. Compression 7 with 4 samples and 6 with 2 samples end in
// -1, while 7 with 1 or 3 and compression 1 with 4 pass.
TEST(TiffNicefy, JpegSampleCheckTag) {
    struct Case {
        uint16_t compression;
        uint16_t samples;
        bool unsorted;
        int16_t status;
    } cases[] = {
        {7, 4, false, -1}, {6, 2, false, -1}, {7, 3, false, 0},
        {7, 1, false, 0},  {1, 4, false, 0},  {7, 4, true, 0},  // unsorted: sees the defaults
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compression * 10 + c.samples);
        TiffWriter w(false);
        Ifd& d = w.addIfd();
        if (c.unsorted) {
            // Without this the writer would sort 32934 behind Compression and SamplesPerPixel, and
            // the check would see 7 and 4 and fail like the first case.
            d.keepOrder();
            d.setBytes(32934, kByte, std::vector<uint8_t>(10, 0));
        }
        d.set(256, kShort, {8});
        d.set(257, kShort, {8});
        d.set(259, kShort, {c.compression});
        d.set(262, kShort, {c.samples == 3 ? 2u : 1u});
        d.set(277, kShort, {c.samples});
        d.set(258, kShort, std::vector<uint32_t>(c.samples, 8));
        if (!c.unsorted) d.setBytes(32934, kByte, std::vector<uint8_t>(10, 0));
        d.setStrips({std::vector<uint8_t>(64, 0)});
        Walk r(w, false);
        if (c.status != 0) {
            EXPECT_EQ(r.status, c.status);
        } else {
            // The strip holds 64 bytes, enough for 8 by 8 pixels of one sample only. These cases
            // therefore ask just that the sample check did not fire, not that the directory is
            // accepted.
            EXPECT_NE(r.status, -1);
        }
        for (const TField& f : r.stream.imag().fields) {
            if (f.present) {
                EXPECT_NE(f.tag, 32934);
            }
        }
    }
}
