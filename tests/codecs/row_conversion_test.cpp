/*
 * Tests of the strip reader's row conversion decision: which kinds are
 * delivered as stored, offset in place, converted to 8 bits or from YCbCr,
 * the depth and row size the frame announces for them, and the stored
 * groups of YCbCr data units.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "strips/row_conversion.h"
#include "strips/strip_reader.h"
#include "tiff/image_record.h"

namespace {

// One table entry: the field values that go into a record, then the three answers expected for it.
// A sampleFormat of 0 means that the field is left out of the record.
struct Kind {
    const char* name;
    uint16_t bits, spp, photometric, compression, sampleFormat;
    RowConversionKind kind;
    uint16_t deliveredBits;
    uint32_t deliveredRowBytes;  // for a width of 10
};

Imag Record(const Kind& k) {
    Imag m;
    InitImag(&m);
    // Stores one value as a field of type 3, the TIFF 16-bit SHORT, held inline in the machine's
    // own byte order.
    auto set = [&](uint16_t slot, uint16_t v) {
        std::memcpy(m.fields[slot].inlineValues, &v, 2);
        m.fields[slot].present = 1;
        m.fields[slot].count = 1;
        m.fields[slot].type = 3;
    };
    set(kSlotImageWidth, 10);
    set(kSlotBitsPerSample, k.bits);
    set(kSlotSamplesPerPixel, k.spp);
    set(kSlotPhotometric, k.photometric);
    set(kSlotCompression, k.compression);
    // Leaving the field absent, rather than storing 0, lets the table cover records that do not
    // state a sample format.
    if (k.sampleFormat != 0) set(kSlotSampleFormat, k.sampleFormat);
    // Rows are padded to whole bytes: 1-bit RGB needs 10 x 3 = 30 bits, so 4 bytes, and 6-bit grey
    // needs 60 bits, so 8.
    m.bytesPerRow = static_cast<uint16_t>((10u * k.bits * k.spp + 7) / 8);
    return m;
}

TEST(RowConversion, KindsDepthsAndRowSizes) {
    // Rows kept as decoded or offset in place keep the stored depth and its padded size, while
    // converted rows have 10 x spp bytes. Neighbouring entries mark the boundaries: signed grey is
    // offset at 4 and 8 bits but converted at 16, 1-bit data stay as decoded with three samples
    // but not with four, and YCbCr is converted here under compression 5 but not under 7.
    const Kind kinds[] = {
        {"grey 8", 8, 1, 1, 1, 0, kRowAsDecoded, 8, 10},
        {"grey 1, 4, 6 stay", 4, 1, 0, 5, 0, kRowAsDecoded, 4, 5},
        {"grey 6", 6, 1, 1, 8, 1, kRowAsDecoded, 6, 8},
        {"grey 16", 16, 1, 1, 8, 0, kRowTo8, 8, 10},
        {"grey 2", 2, 1, 1, 1, 0, kRowTo8, 8, 10},
        {"grey with alpha 12", 12, 2, 1, 5, 0, kRowTo8, 8, 20},
        {"signed grey 8", 8, 1, 1, 1, 2, kRowSignedOffset, 8, 10},
        {"signed grey 4", 4, 1, 1, 1, 2, kRowSignedOffset, 4, 5},
        {"signed grey 16", 16, 1, 1, 1, 2, kRowTo8, 8, 10},
        {"palette 8", 8, 1, 3, 32773, 0, kRowAsDecoded, 8, 10},
        {"palette 3", 3, 1, 3, 1, 0, kRowTo8, 8, 10},
        {"signed palette 8 is indices", 8, 1, 3, 1, 2, kRowAsDecoded, 8, 10},
        {"RGB 8", 8, 3, 2, 8, 0, kRowAsDecoded, 8, 30},
        {"RGB 1 widened on delivery", 1, 3, 2, 1, 0, kRowAsDecoded, 1, 4},
        {"RGBA 1", 1, 4, 2, 1, 0, kRowTo8, 8, 40},
        {"RGB 4", 4, 3, 2, 1, 0, kRowTo8, 8, 30},
        {"RGB 32", 32, 3, 2, 1, 0, kRowTo8, 8, 30},
        {"CMYK 16", 16, 4, 5, 8, 0, kRowTo8, 8, 40},
        {"signed RGB 8", 8, 3, 2, 1, 2, kRowSignedOffset, 8, 30},
        {"YCbCr strips", 8, 3, 6, 5, 0, kRowYCbCr, 8, 30},
        {"YCbCr JPEG", 8, 3, 6, 7, 0, kRowAsDecoded, 8, 30},
        {"JPEG grey", 8, 1, 1, 6, 0, kRowAsDecoded, 8, 10},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const Imag m = Record(k);
        EXPECT_EQ(RowConversionOf(m), k.kind);
        EXPECT_EQ(DeliveredBits(m), k.deliveredBits);
        EXPECT_EQ(DeliveredRowBytes(m), k.deliveredRowBytes);
    }
}

// Uses compression 1, so the record takes the YCbCr conversion and its rows are stored in groups
// of data units.
TEST(RowConversion, YCbCrGroupsAndTheirConversion) {
    Imag m = Record({"YCbCr", 8, 3, 6, 1, 0, kRowYCbCr, 8, 30});
    // Subsampling absent: 2 x 2, five units of 6 bytes across 10 pixels.
    EXPECT_EQ(StoredGroupRows(m), 2u);
    EXPECT_EQ(StoredGroupBytes(m), 30u);
    // Four pixels across and two lines down share one chroma pair. Ten pixels need three units,
    // the last reaching two columns past the row's end.
    const uint16_t sub[2] = {4, 2};
    std::memcpy(m.fields[kSlotYCbCrSubSampling].inlineValues, sub, 4);
    // The field counts only once present, count and type agree with the two values copied above.
    m.fields[kSlotYCbCrSubSampling].present = 1;
    m.fields[kSlotYCbCrSubSampling].count = 2;
    m.fields[kSlotYCbCrSubSampling].type = 3;
    EXPECT_EQ(StoredGroupRows(m), 2u);
    EXPECT_EQ(StoredGroupBytes(m), 3u * 10u);  // three units of 8 luma and 2 chroma bytes
    // Value initialisation starts rowConversion as null, so the check after opening proves that
    // the call set it.
    StripReader reader{};
    ASSERT_EQ(OpenRowConversion(&reader, m), 0);
    ASSERT_NE(reader.rowConversion, nullptr);
    // Neutral chroma: every pixel is its luma.
    uint8_t units[30];
    for (int u = 0; u < 3; ++u) {
        for (int i = 0; i < 8; ++i) units[u * 10 + i] = static_cast<uint8_t>(u * 8 + i);
        units[u * 10 + 8] = units[u * 10 + 9] = 128;
    }
    // The last argument picks the line within the group, counted from 0.
    const uint8_t* row = ConvertStoredRow(*reader.rowConversion, units, 1);
    for (int x = 0; x < 10; ++x) {
        // Pixel 9 lies in unit 2 at column 1, so it expects 16 + 4 + 1 = 21.
        const int want = (x / 4) * 8 + 4 + x % 4;  // line 1 of the unit
        EXPECT_EQ(row[3 * x], want) << x;
        EXPECT_EQ(row[3 * x + 2], want) << x;
    }
    // Closing comes after the last read of row, and it must also reset the reader's pointer to
    // null.
    CloseRowConversion(&reader);
    EXPECT_EQ(reader.rowConversion, nullptr);
}

}  // namespace
