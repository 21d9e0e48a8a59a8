/* Two-dimensional rows (fax::Decode2dRow), the EOL search, the reference-row scan and the row memory. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/ccitt.h"
#include "codecs/ccitt_bits.h"
#include "support/fax_encoder.h"
#include "ccitt_harness.h"

namespace {

using faxenc::BitWriter;
using faxenc::Pixels;

Pixels runs(std::initializer_list<std::pair<int, uint32_t>> list) {
    Pixels row;
    for (auto [colour, n] : list) row.insert(row.end(), n, uint8_t(colour));
    return row;
}

struct Row2d {
    int16_t status;
    size_t bitsUsed;
    Pixels pixels;
    uint16_t endOfPage;
};

// Decodes one two-dimensional row of the given width from coded bits against ref.
Row2d decode2d(const std::vector<uint8_t>& coded, const Pixels& ref, uint16_t startBit = 0) {
    FaxHarness h(4, uint16_t(ref.size()));
    std::vector<uint8_t> buf(coded);
    const size_t dataBytes = buf.size();
    buf.resize(dataBytes + 16, 0xFF);
    std::vector<uint8_t> refBytes = faxenc::packRow(ref);
    refBytes.resize(refBytes.size() + 128, 0xFF);
    std::vector<uint8_t> row((ref.size() + 7) / 8 + 128, 0);
    const StripReader& r = h.reader();
    fax::CodedBits c{buf.data(), dataBytes * 8, startBit};
    std::vector<uint16_t> memory(fax::RowMemoryEntries(uint32_t(ref.size())), 0);
    uint16_t endOfPage = 0;
    const int16_t status =
        dataBytes == 0 ? kFaxNoCode
                       : fax::Decode2dRow(c, r.whiteLookup, r.blackLookup, row.data(),
                                          uint32_t(ref.size()), refBytes.data(), memory.data(),
                                          &endOfPage);
    // Bits past the width stay clear.
    if (ref.size() % 8) {
        EXPECT_EQ(row[ref.size() / 8] & (0xFF >> (ref.size() % 8)), 0);
    }
    return {status, c.pos, faxenc::unpackRow(row.data(), ref.size()), endOfPage};
}

Row2d decodeBits(const std::string& bits, const Pixels& ref) {
    BitWriter w;
    w.put(bits);
    return decode2d(w.bytes(), ref);
}

TEST(Ccitt2d, RowsRoundTripAgainstTheirReference) {
    for (size_t width : {1u, 7u, 8u, 13u, 63u, 64u, 65u, 100u, 129u, 1728u, 2500u}) {
        auto rows = makeRows(12, width, uint32_t(width));
        // Changes right at 64-pixel word boundaries, and a row ending black.
        Pixels edges(width, 0);
        for (size_t x = 0; x < width; ++x) edges[x] = ((x + 1) / 64) % 2;
        rows.push_back(edges);
        for (uint8_t& px : edges) px ^= 1;
        rows.push_back(edges);
        rows.push_back(Pixels(width, 1));
        Pixels ref(width, 0);
        for (size_t r = 0; r < rows.size(); ++r) {
            BitWriter w;
            faxenc::put2dRow(w, rows[r], ref);
            const size_t bits = w.bitCount();
            w.put("1");  // the next row's V0
            const Row2d got = decode2d(w.bytes(), ref);
            ASSERT_EQ(got.status, 0) << width << " row " << r;
            ASSERT_EQ(got.bitsUsed, bits) << width << " row " << r;
            ASSERT_EQ(got.pixels, rows[r]) << width << " row " << r;
            ref = rows[r];
        }
    }
}

TEST(Ccitt2d, ModeCodesOnSmallRows) {
    const Pixels white16(16, 0);
    struct Case {
        const char* name;
        std::string bits;
        Pixels ref;
        Pixels expected;
        int16_t status;
        size_t bitsUsed;
    };
    const std::vector<Case> cases = {
        {"V0 on an all-white first row", "1", white16, white16, 0, 1},
        {"black pixel 0 on the reference row is b1", "1" "1" "1", runs({{1, 4}, {0, 12}}),
         runs({{1, 4}, {0, 12}}), 0, 3},
        {"pass to b2, then V0", "0001" "1", runs({{0, 2}, {1, 4}, {0, 10}}), white16, 0, 5},
        // Horizontal white 1 / black 0, then VL3 at a0 = 1 with b1 = 2: run 0,
        // colour black; then horizontal black 3 / white 12.
        {"VL3 with a negative run gives 0",
         "001" "000111" "0000110111" "0000010" "001" "10" "001000",
         runs({{0, 2}, {1, 14}}), runs({{0, 1}, {1, 3}, {0, 12}}), 0, 37},
        // Horizontal white 4 / black 2 (a0 = 6), then z = 9: no pixels, but
        // the colour switches once more, so V0 paints black to b1 = 16.
        {"an undefined code switches the colour after horizontal mode",
         "001" "1011" "11" "000000001" "1", white16, runs({{0, 4}, {1, 12}}), 0, 19},
        {"z = 10 and 11 likewise", "001" "1011" "11" "0000000001" "00000000001" "1", white16,
         runs({{0, 4}, {1, 2}, {0, 10}}), 0, 31},
        // V0 to b1 = 0 makes the colour black; VR3 then runs to 13 + 3.
        {"VR3 past the row's end is 35, clipped to the width", "1" "0000011", Pixels(13, 1),
         Pixels(13, 1), kFaxRunTooLong, 8},
        {"horizontal run past the end: 35, clipped", "001" "1100" "0000111", white16,
         runs({{0, 5}, {1, 11}}), kFaxRunTooLong, 14},
        {"no code in horizontal mode: 34, position kept", "001" "000000000001", white16, white16,
         kFaxNoCode, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Row2d got = decodeBits(c.bits, c.ref);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.bitsUsed, c.bitsUsed);
        EXPECT_EQ(got.pixels, c.expected);
        EXPECT_EQ(got.endOfPage, 0);
    }
}

TEST(Ccitt2d, UncompressedMode) {
    // Pixels 0..19 in uncompressed mode (long white stretches, single black
    // pixels, black pairs), then ordinary codes for the rest.
    const Pixels row = runs({{0, 7}, {1, 1}, {0, 2}, {1, 2}, {0, 1}, {1, 1}, {0, 6}, {1, 5},
                             {0, 15}});
    for (uint32_t upTo : {1u, 8u, 12u, 19u, 20u, 24u}) {
        for (const Pixels& ref : {Pixels(row.size(), 0), row}) {
            BitWriter w;
            faxenc::put2dRow(w, row, ref, upTo);
            const size_t bits = w.bitCount();
            const Row2d got = decode2d(w.bytes(), ref);
            EXPECT_EQ(got.status, 0) << upTo;
            EXPECT_EQ(got.bitsUsed, bits) << upTo;
            EXPECT_EQ(got.pixels, row) << upTo;
        }
    }
    // Explicit codes: enter, "1" black, "01" white+black, "000001" five
    // white, exit "00000001" + "1" (one white, next run black), then V0.
    const Row2d got = decodeBits("0000001111" "1" "01" "000001" "00000001" "1" "1",
                                 Pixels(16, 0));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.pixels, runs({{1, 1}, {0, 1}, {1, 1}, {0, 6}, {1, 7}}));
}

TEST(Ccitt2d, SecondEolInARowEndsThePage) {
    const Row2d one = decodeBits("000000000001" "1", Pixels(16, 0));  // one EOL: ignored
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.endOfPage, 0);
    EXPECT_EQ(one.bitsUsed, 13u);
    const Row2d two = decodeBits("000000000001" "000000000001" "1", Pixels(16, 0));
    EXPECT_EQ(two.endOfPage, 1);
    EXPECT_EQ(two.bitsUsed, 0u);  // position not stored
    EXPECT_EQ(two.pixels, Pixels(16, 0));
}

TEST(Ccitt2d, DataEndingInsideARow) {
    // Long zero stretches (z = 14) and codes cut by the end both stop at
    // the end of the data with 34, never reading the spare bytes.
    const Row2d zeros = decode2d(std::vector<uint8_t>(40, 0), Pixels(100, 0));
    EXPECT_EQ(zeros.status, kFaxNoCode);
    EXPECT_EQ(zeros.bitsUsed, 320u);
    const auto rows = makeRows(2, 300, 7);
    BitWriter w;
    faxenc::put2dRow(w, rows[1], rows[0]);
    const std::vector<uint8_t> full = w.bytes();
    for (size_t keep = 1; keep + 1 < full.size(); ++keep) {
        const Row2d got =
            decode2d(std::vector<uint8_t>(full.begin(), full.begin() + keep), rows[0]);
        EXPECT_EQ(got.status, kFaxNoCode) << keep;
        EXPECT_EQ(got.bitsUsed, keep * 8) << keep;
    }
}

TEST(CcittEol, FindsTheNextEolAfterFillAndDamage) {
    struct Case {
        std::string bits;
        uint16_t startBit;
        int16_t result;
        size_t endBit;  // position after the call
    };
    const std::vector<Case> cases = {
        {"000000000001" "1", 0, 1, 12},
        {"101" "000000000001", 3, 1, 15},
        {"0000" "000000000001", 0, 2, 16},            // fill bits before the EOL
        {"1" "0000000000000000000000000000000000000001", 0, 2, 41},  // long fill
        {"1101" "000000000001" "0000", 0, 2, 16},     // damage skipped
        {"110100000000001", 0, 0, 0},                  // ten zeros only: none
        {"0000000000000000", 0, 0, 0},
        {"11111111" "000000000001" "0000", 8, 1, 20},  // found in the last bytes
    };
    for (const Case& c : cases) {
        BitWriter w;
        w.put(c.bits);
        std::vector<uint8_t> buf = w.bytes();
        const uint32_t bytes = uint32_t(buf.size());
        buf.resize(bytes + 16, 0x01);  // garbage that would look like an EOL
        fax::CodedBits coded{buf.data(), size_t(bytes) * 8, c.startBit};
        const int16_t result = fax::FindEol(coded);
        EXPECT_EQ(result, c.result) << c.bits;
        EXPECT_EQ(coded.pos, c.result ? c.endBit : c.startBit) << c.bits;
    }
}

TEST(CcittEol, ReferenceScanStopsAtTheColourOrTheLimit) {
    // 0x00 0x00 0x0F 0xF0: pixels 20..27 black.
    const uint8_t ref[4 + 128] = {0x00, 0x00, 0x0F, 0xF0};
    EXPECT_EQ(fax::FindColour(ref, 3, 32, true), 20u);
    EXPECT_EQ(fax::FindColour(ref, 20, 32, false), 28u);
    EXPECT_EQ(fax::FindColour(ref, 28, 32, true), 32u);  // none before the limit
    EXPECT_EQ(fax::FindColour(ref, 0, 10, true), 10u);   // limit inside white bytes
}

}  // namespace

TEST(Ccitt2d, RememberedReferenceRowsDecodeAsListedOnes) {
    // Rows decoded in sequence with one row memory against rows decoded with
    // a fresh memory each (one-dimensional rows among them): the same pixels
    // and bits, also when the reference
    // row is not the row decoded last (a white row, a row two back, the
    // remembered row with a pixel changed) and when a row is decoded into a
    // buffer that was not white (its pixels are then not remembered).
    for (size_t width : {13u, 64u, 65u, 1728u, 2500u}) {
        const auto rows = makeRows(24, width, uint32_t(width) + 5);
        std::vector<uint16_t> memory(fax::RowMemoryEntries(uint32_t(width)), 0);
        const Pixels white(width, 0);
        Pixels last = white;  // the row decoded last
        for (size_t r = 0; r < rows.size(); ++r) {
            Pixels ref = last;
            if (r % 7 == 3) ref = white;
            if (r % 7 == 5 && r >= 2) ref = rows[r - 2];
            if (r % 7 == 6) ref[width / 2] ^= 1;
            const bool dirty = r % 9 == 4;
            // Every fourth row one-dimensional, as T.4 two-dimensional images
            // have them: remembered for the row after it.
            const bool oneD = r % 4 == 0;
            BitWriter w;
            if (oneD) faxenc::putMhRow(w, rows[r]);
            else faxenc::put2dRow(w, rows[r], ref);
            w.put("1");
            std::vector<uint8_t> coded = w.bytes();
            const size_t dataBytes = coded.size();
            coded.resize(dataBytes + 16, 0);
            std::vector<uint8_t> refBytes = faxenc::packRow(ref);
            refBytes.resize(refBytes.size() + 128, 0);
            FaxHarness h(4, uint16_t(width));
            auto decode = [&](uint16_t* mem, std::vector<uint8_t>& row) {
                fax::CodedBits c{coded.data(), dataBytes * 8, 0};
                uint16_t endOfPage = 0;
                if (oneD) {
                    const int16_t status = fax::DecodeMhRow(c, h.reader().whiteLookup, h.reader().blackLookup,
                                                            row.data(), uint32_t(width), mem);
                    return std::make_pair(status, c.pos);
                }
                const int16_t status = fax::Decode2dRow(c, h.reader().whiteLookup, h.reader().blackLookup,
                                                        row.data(), uint32_t(width), refBytes.data(), mem,
                                                        &endOfPage);
                return std::make_pair(status, c.pos);
            };
            std::vector<uint8_t> kept((width + 7) / 8 + 128, 0), fresh(kept);
            if (dirty) kept[0] = fresh[0] = 0x80;
            std::vector<uint16_t> once(fax::RowMemoryEntries(uint32_t(width)), 0);
            const auto a = decode(memory.data(), kept);
            const auto b = decode(once.data(), fresh);
            ASSERT_EQ(a, b) << width << " row " << r;
            ASSERT_EQ(kept, fresh) << width << " row " << r;
            if (!dirty) {
                ASSERT_EQ(faxenc::unpackRow(kept.data(), width), rows[r]) << width << " row " << r;
            }
            last = faxenc::unpackRow(kept.data(), width);
        }
    }
}
