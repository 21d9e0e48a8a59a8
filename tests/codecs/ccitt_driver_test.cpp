/* The fax row driver (Tiff2LineDeStrip) over whole strips. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/ccitt.h"
#include "support/fax_encoder.h"
#include "ccitt_harness.h"

namespace {

using faxenc::BitWriter;
using faxenc::Coding;
using faxenc::Pixels;

// One coding set-up, given twice: compression and t4Options configure the decoder through
// FaxHarness, while coding and options tell the encoder how to write the strip. The two halves
// must describe the same format. A negative t4Options leaves the field absent. Otherwise bit 0
// selects two-dimensional coding and bit 2 announces fill, so 5 is both.
struct Variant {
    const char* name;
    uint16_t compression;
    int64_t t4Options;
    Coding coding;
    faxenc::EncodeOptions options;
};

// Built once and returned by reference. Four tests loop over this table, so a new entry must hold
// for round trips, cut strips, restored positions and mutated data alike.
const std::vector<Variant>& variants() {
    static const std::vector<Variant> v = {
        {"modified Huffman", 2, -1, Coding::Mh, {}},
        {"T.4 1D", 3, 0, Coding::T4OneD, {}},
        {"T.4 1D, no T4Options", 3, -1, Coding::T4OneD, {}},
        {"T.4 1D with fill", 3, 4, Coding::T4OneD, {true, 2, false}},
        {"T.4 2D, k = 2 (tags alternate)", 3, 1, Coding::T4TwoD, {false, 2, false}},
        {"T.4 2D, k = 4 with fill", 3, 5, Coding::T4TwoD, {true, 4, false}},
        {"T.6", 4, -1, Coding::T6, {}},
        {"T.6 with EOFB", 4, -1, Coding::T6, {false, 2, true}},
    };
    return v;
}

TEST(CcittDriver, StripsOfEveryCodingRoundTrip) {
    for (const Variant& v : variants()) {
        // 5 and 77 leave three unused bits in the last byte, while 16 and 1728 end on a byte
        // boundary. Runs of 64 pixels or more need make-up codes, which the two wider sizes make
        // possible.
        for (uint16_t width : {5, 16, 77, 1728}) {
            SCOPED_TRACE(std::string(v.name) + " width " + std::to_string(width));
            // The seed depends only on width and compression, so at a given width the compression
            // 3 variants all code the same rows and differ in format alone.
            const auto rows = makeRows(20, width, width + v.compression);
            FaxHarness h(v.compression, width, v.t4Options);
            ASSERT_EQ(h.openStatus(), 0);
            h.load(faxenc::encodeStrip(rows, v.coding, v.options));
            for (size_t r = 0; r < rows.size(); ++r) {
                ASSERT_EQ(h.decodeRow(), 0) << "row " << r;
                // Stops at the first wrong row, because the harness copies it into the reference
                // row and later two-dimensional rows would then fail as a consequence.
                ASSERT_EQ(h.pixels(), rows[r]) << "row " << r;
            }
            // Holds for the EOFB variant too: the loop asks for no row beyond the last, so the
            // block after it is not reached.
            EXPECT_EQ(h.at().endOfPage, 0);
        }
    }
}

TEST(CcittDriver, ModifiedHuffmanRowsStartOnByteBoundaries) {
    const Pixels a = {0, 0, 1, 1, 1, 0, 0, 0, 0, 0};  // white 2 black 3 white 5: 4+2+4 bits
    FaxHarness h(2, 10);
    h.load(faxenc::encodeStrip({a, a}, Coding::Mh));
    ASSERT_EQ(h.decodeRow(), 0);
    // The 10 coded bits are padded to 16, so the second row starts at byte 2, bit 0.
    EXPECT_EQ(h.at().byteOffset, 2u);
    EXPECT_EQ(h.at().bitOffset, 0);
    ASSERT_EQ(h.decodeRow(), 0);
    EXPECT_EQ(h.pixels(), a);
    // Compression 3 rows are not aligned: the position stays mid-byte.
    FaxHarness t4(3, 10);
    BitWriter w;
    faxenc::putEol(w, false);
    faxenc::putMhRow(w, a);
    t4.load(w.bytes());
    ASSERT_EQ(t4.decodeRow(), 0);
    // 12 bits of EOL and 10 of row data make 22 bits, which is byte 2, bit 6.
    EXPECT_EQ(t4.at().byteOffset, 2u);
    EXPECT_EQ(t4.at().bitOffset, 6);
}

TEST(CcittDriver, DamagedRowsAndResynchronisation) {
    const auto rows = makeRows(4, 64, 3);
    // Compression 3: row 1 is damaged (its first black run replaced by an
    // EOL); row 1 reports 34 and row 2 starts at the next EOL.
    {
        BitWriter w;
        faxenc::putEol(w, false);
        faxenc::putMhRow(w, rows[0]);
        faxenc::putEol(w, false);
        w.put("00110101");  // white 0, then no black code
        // These zeros run into the zeros of the EOL written next and act as fill before it, so the
        // search for row 2 still finds one EOL.
        w.put("0000000000");
        for (size_t r = 2; r < 4; ++r) {
            faxenc::putEol(w, false);
            faxenc::putMhRow(w, rows[r]);
        }
        FaxHarness h(3, 64);
        h.load(w.bytes());
        EXPECT_EQ(h.decodeRow(), 0);
        EXPECT_EQ(h.decodeRow(), kFaxNoCode);
        // The row buffer held row 0 before this call, so an all-white result also shows that the
        // earlier pixels are not left behind.
        EXPECT_EQ(h.pixels(), Pixels(64, 0));
        EXPECT_EQ(h.decodeRow(), 0);
        EXPECT_EQ(h.pixels(), rows[2]);
        EXPECT_EQ(h.decodeRow(), 0);
        EXPECT_EQ(h.pixels(), rows[3]);
    }
    // Compression 3, a run too long (35): the runs before it stay; the next
    // row resynchronises likewise.
    {
        BitWriter w;
        faxenc::putEol(w, false);
        faxenc::putRun(w, false, 10);
        faxenc::putRun(w, true, 4);
        // 10 + 4 + 60 = 74 pixels, 10 more than the row has. Only this last run is refused.
        faxenc::putRun(w, false, 60);
        faxenc::putEol(w, false);
        faxenc::putMhRow(w, rows[1]);
        FaxHarness h(3, 64);
        h.load(w.bytes());
        EXPECT_EQ(h.decodeRow(), kFaxRunTooLong);
        EXPECT_EQ(h.pixels(), (faxenc::Pixels{[] {
                      Pixels p(64, 0);
                      for (int i = 10; i < 14; ++i) p[i] = 1;
                      return p;
                  }()}));
        EXPECT_EQ(h.decodeRow(), 0);
        EXPECT_EQ(h.pixels(), rows[1]);
    }
    // Compression 3 without any EOL: the row is decoded from the position as
    // it is, and its status is the decoder's; -1 remains only when nothing
    // is left to decode (here: the tag bit was the strip's last bit).
    {
        BitWriter w;
        Pixels row(64, 0);
        for (int i = 10; i < 14; ++i) row[i] = 1;
        faxenc::putMhRow(w, row);
        FaxHarness h(3, 64);
        h.load(w.bytes());
        EXPECT_EQ(h.decodeRow(), 0);
        EXPECT_EQ(h.pixels(), row);
        FaxHarness two(3, 64, 1);
        two.load({0xFF});
        // Set after load(), which resets both offsets. One bit is left, it is taken as the tag,
        // and the position ends at byte 1, the strip's length.
        two.at().bitOffset = 7;
        EXPECT_EQ(two.decodeRow(), kStatusFailed);
        EXPECT_EQ(two.at().byteOffset, 1u);
    }
    // Compression 2: a damaged row is retried at the same position.
    {
        BitWriter w;
        w.put("00000000");
        w.align();
        FaxHarness h(2, 64);
        h.load(faxenc::encodeStrip(rows, Coding::Mh));
        // Sixteen zero bits are longer than the longest run code of 13 bits, so this counts as a
        // bad code and not as one cut off by the end of the data. That is why the position stays
        // put.
        std::vector<uint8_t> bad = {0x00, 0x00};
        h.load(bad);
        EXPECT_EQ(h.decodeRow(), kFaxNoCode);
        EXPECT_EQ(h.at().byteOffset, 0u);
        EXPECT_EQ(h.decodeRow(), kFaxNoCode);
        EXPECT_EQ(h.at().byteOffset, 0u);
    }
    // Compression 4: no code in horizontal mode: 34, the row kept so far.
    {
        BitWriter w;
        w.put("001" "0111" "11");  // white 2, black 2
        // A second horizontal code followed by an EOL where a white run is due. Twelve bits have
        // been read by then, yet the position must still be the row's start.
        w.put("001" "000000000001");
        FaxHarness h(4, 16);
        h.load(w.bytes());
        EXPECT_EQ(h.decodeRow(), kFaxNoCode);
        // The extra parentheses keep the macro from splitting its arguments at the commas, since
        // braces do not protect them.
        EXPECT_EQ(h.pixels(), (Pixels{0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(h.at().byteOffset, 0u);
        EXPECT_EQ(h.at().bitOffset, 0);
    }
}

TEST(CcittDriver, EndOfBlockSetsEndOfPageOnlyWhenAFurtherRowIsAsked) {
    const auto rows = makeRows(6, 40, 9);
    FaxHarness h(4, 40);
    h.load(faxenc::encodeStrip(rows, Coding::T6, {false, 2, true}));
    for (const Pixels& row : rows) {
        ASSERT_EQ(h.decodeRow(), 0);
        ASSERT_EQ(h.pixels(), row);
        // Also checked after the sixth row: a row is complete at its last pixel, so the
        // end-of-block codes behind it stay unread.
        ASSERT_EQ(h.at().endOfPage, 0);
    }
    // This seventh call runs into the two EOLs. Its status is left unchecked; the flag and the
    // white row are what count.
    h.decodeRow();
    EXPECT_EQ(h.at().endOfPage, 1);
    EXPECT_EQ(h.pixels(), Pixels(40, 0));
}

TEST(CcittDriver, UsedUpAndTruncatedStripsGiveWhiteRows) {
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.name);
        const auto rows = makeRows(8, 200, 11);
        const std::vector<uint8_t> coded = faxenc::encodeStrip(rows, v.coding, v.options);
        // Whole strip: further rows are white with status 0 (EOFB aside).
        if (!v.options.endOfBlock) {
            FaxHarness h(v.compression, 200, v.t4Options);
            h.load(coded);
            for (size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(h.decodeRow(), 0);
            for (int r = 0; r < 3; ++r) {
                const int16_t status = h.decodeRow();
                // Padding bits may remain after the last row, so a failure status is accepted here
                // as well as 0. The pixels must be white in each case.
                EXPECT_TRUE(status == 0 || status == kFaxNoCode || status == kStatusFailed) << status;
                EXPECT_EQ(h.pixels(), Pixels(200, 0));
            }
        }
        // Cut in the middle of row 4: rows 0..3 decode, row 4 reports 34 (or
        // -1 when its EOL is cut), later rows are white and report 0.
        for (size_t cut : {coded.size() / 2, coded.size() / 2 + 1, coded.size() / 2 + 3}) {
            FaxHarness h(v.compression, 200, v.t4Options);
            h.load(std::vector<uint8_t>(coded.begin(), coded.begin() + cut));
            bool failed = false;
            for (size_t r = 0; r < rows.size(); ++r) {
                const int16_t status = h.decodeRow();
                if (failed) {
                    EXPECT_EQ(status, 0) << "row " << r;
                    EXPECT_EQ(h.pixels(), Pixels(200, 0));
                } else if (status != 0) {
                    EXPECT_TRUE(status == kFaxNoCode || status == kStatusFailed) << status;
                    // Data that runs out is used up entirely, unlike a damaged code, whose row
                    // start is kept. This is what lets the later rows come out white with status
                    // 0.
                    EXPECT_EQ(h.at().byteOffset, cut);
                    failed = true;
                } else {
                    EXPECT_EQ(h.pixels(), rows[r]) << "row " << r;
                }
            }
            EXPECT_TRUE(failed);
        }
    }
}

TEST(CcittDriver, PositionRestoredMidStripResumesDecoding) {
    // What a recorded position restores: the coded-data position and, for
    // two-dimensional coding, the last row (the next row's reference).
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.name);
        const auto rows = makeRows(10, 90, 21);
        const std::vector<uint8_t> coded = faxenc::encodeStrip(rows, v.coding, v.options);
        FaxHarness h(v.compression, 90, v.t4Options);
        h.load(coded);
        for (int r = 0; r < 5; ++r) ASSERT_EQ(h.decodeRow(), 0);
        // Taken by value, because at() refers to the live position, which the next five rows move
        // on.
        const FaxPosition saved = h.at();
        const std::vector<uint8_t> lastRow = h.rowBytes();
        for (int r = 5; r < 10; ++r) ASSERT_EQ(h.decodeRow(), 0);
        h.at().byteOffset = saved.byteOffset;
        h.at().bitOffset = saved.bitOffset;
        // Written to stripData and not to the reference row, since decodeRow() first copies
        // stripData over the reference row. A width of 90 gives 12 bytes.
        std::copy(lastRow.begin(), lastRow.end(), h.reader().stripData);
        ASSERT_EQ(h.decodeRow(), 0);
        EXPECT_EQ(h.pixels(), rows[5]);
    }
}

TEST(CcittDriver, OutOfRangeSavedPositionsAreHarmless) {
    FaxHarness h(4, 32);
    h.load(faxenc::encodeStrip(makeRows(2, 32, 1), Coding::T6));
    // Eight times this byte offset no longer fits in 32 bits, so a bit position computed at that
    // width would wrap round. The expected outcome is that of a used-up strip: status 0 and a
    // white row.
    h.at().byteOffset = 0xFFFFFFF0u;
    h.at().bitOffset = 0xFFFF;
    EXPECT_EQ(h.decodeRow(), 0);
    EXPECT_EQ(h.pixels(), Pixels(32, 0));
    h.at().byteOffset = h.reader().codedStripBytes - 1;
    h.decodeRow();  // decodes from the last byte, never past it
    EXPECT_LE(h.at().byteOffset, h.reader().codedStripBytes);
}

}  // namespace

namespace {

TEST(CcittDriver, GarbageAndMutatedStripsStayInBounds) {
    // The fixed seed makes each run repeat the same cases. All variants draw from one sequence, so
    // inserting a variant or an extra draw changes every case after it. The seed must not be 0,
    // from which this generator cannot leave.
    uint32_t s = 12345;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.name);
        for (int trial = 0; trial < 60; ++trial) {
            const uint16_t width = uint16_t(1 + next() % 300);
            std::vector<uint8_t> coded;
            // Odd trials decode random bytes, possibly none at all; even trials take a valid strip
            // and flip up to three bits, so that decoding gets further before it meets the damage.
            if (trial % 2) {
                coded.resize(next() % 200);
                for (uint8_t& b : coded) b = uint8_t(next());
                if (trial % 4 == 1)  // mostly zero bits: long fill, EOLs and z = 14
                    for (uint8_t& b : coded) b &= uint8_t(next() & next() & next());
            } else {
                coded = faxenc::encodeStrip(makeRows(12, width, uint32_t(trial)), v.coding,
                                            v.options);
                for (int k = 0; k < 3; ++k) {
                    if (coded.empty()) break;
                    coded[next() % coded.size()] ^= uint8_t(1u << (next() % 8));
                }
            }
            FaxHarness h(v.compression, width, v.t4Options);
            h.load(coded);
            // More rows than the 12 encoded, so calls after the end of the data are exercised too.
            for (int r = 0; r < 20; ++r) {
                const int16_t status = h.decodeRow();
                ASSERT_TRUE(status == 0 || status == kFaxNoCode || status == kFaxRunTooLong ||
                            status == kStatusFailed)
                    << status;
                ASSERT_LE(h.at().byteOffset, h.reader().codedStripBytes);
                ASSERT_LE(h.at().bitOffset, 7);
                ASSERT_TRUE(h.slackIntact());
                // For width 13 the mask is 0xFF >> 5 = 0x07, the three unused bits. At a multiple
                // of 8 it would be 0xFF and reject genuine black pixels, hence the condition.
                if (width % 8) {
                    // Nothing is written past the row's last pixel.
                    ASSERT_EQ(h.rowBytes().back() & (0xFF >> (width % 8)), 0);
                }
            }
        }
    }
}

}  // namespace
