/* One-dimensional modified Huffman rows (fax::DecodeMhRow). */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/ccitt.h"
#include "codecs/ccitt_bits.h"
#include "base/tables.h"
#include "support/fax_encoder.h"
#include "ccitt_harness.h"

namespace {

using faxenc::BitWriter;
using faxenc::Pixels;

struct Luts {
    Luts() : white(kFaxLookupEntries), black(kFaxLookupEntries) {
        const T4Tables& t = VwTiffInit.t4;
        MhBuildLut(kT4CodeCount, t.whiteCodes, t.whiteLengths, 13, white.data());
        MhBuildLut(kT4CodeCount, t.blackCodes, t.blackLengths, 13, black.data());
    }
    std::vector<uint16_t> white, black;
};

struct MhResult {
    int16_t status;
    size_t bitsUsed;
    std::vector<uint8_t> row;
};

// Decodes one row from coded bits (zero bits appended to fill the last byte,
// then 16 spare bytes of garbage that must not be decoded).
MhResult decode(const std::vector<uint8_t>& coded, uint16_t width, uint16_t startBit = 0) {
    static const Luts luts;
    std::vector<uint8_t> buf(coded);
    const size_t dataBytes = buf.size();
    buf.resize(dataBytes + 16, 0xFF);
    std::vector<uint8_t> row((width + 7) / 8 + 128, 0);
    if (dataBytes == 0) return {kFaxNoCode, startBit, std::vector<uint8_t>((width + 7) / 8, 0)};
    fax::CodedBits c{buf.data(), dataBytes * 8, startBit};
    const int16_t status =
        fax::DecodeMhRow(c, luts.white.data(), luts.black.data(), row.data(), width);
    row.resize((width + 7) / 8);
    return {status, c.pos, row};
}

Pixels runs(std::initializer_list<std::pair<int, uint32_t>> list) {
    Pixels row;
    for (auto [colour, n] : list) row.insert(row.end(), n, uint8_t(colour));
    return row;
}

TEST(CcittMh, RowsDecodeAndStopRightAfterTheirLastCode) {
    struct Case {
        const char* name;
        Pixels row;
    };
    const std::vector<Case> cases = {
        {"black first pixel (white run 0)", runs({{1, 3}, {0, 13}})},
        {"make-up 1728 then terminating 0", runs({{0, 1728}})},
        {"2560 + 2560 + terminating", runs({{0, 5}, {1, 5150}, {0, 45}})},
        {"make-up plus terminating, both colours", runs({{0, 700}, {1, 1000}, {0, 28}})},
        {"width not a multiple of 8", runs({{0, 2}, {1, 9}, {0, 1}, {1, 1}})},
        {"all black", runs({{1, 1728}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        faxenc::putMhRow(w, c.row);
        const size_t bits = w.bitCount();
        w.put("000000000001");  // an EOL after the row
        const MhResult r = decode(w.bytes(), uint16_t(c.row.size()));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.bitsUsed, bits);
        EXPECT_EQ(faxenc::unpackRow(r.row.data(), c.row.size()), c.row);
    }
}

TEST(CcittMh, BlackRunsAcrossByteBoundaries) {
    // 5 white, 10 black: the last 3 bits of byte 0 and the first 7 of byte 1.
    MhResult r = [] {
        BitWriter w;
        faxenc::putMhRow(w, runs({{0, 5}, {1, 10}, {0, 17}}));
        return decode(w.bytes(), 32);
    }();
    EXPECT_EQ(r.row, (std::vector<uint8_t>{0x07, 0xFE, 0x00, 0x00}));
    // 5 white, 20 black: 3 bits, two whole bytes, then one bit.
    r = [] {
        BitWriter w;
        faxenc::putMhRow(w, runs({{0, 5}, {1, 20}, {0, 7}}));
        return decode(w.bytes(), 32);
    }();
    EXPECT_EQ(r.row, (std::vector<uint8_t>{0x07, 0xFF, 0xFF, 0x80}));
}

TEST(CcittMh, StartsAtAnyBitIndex) {
    const Pixels row = runs({{0, 30}, {1, 3}, {0, 7}});
    for (uint16_t start = 0; start < 8; ++start) {
        BitWriter w;
        w.putBits(0x5A >> (8 - start), start);  // junk before the row
        faxenc::putMhRow(w, row);
        const size_t bits = w.bitCount();
        const MhResult r = decode(w.bytes(), 40, start);
        EXPECT_EQ(r.status, 0) << start;
        EXPECT_EQ(r.bitsUsed, bits) << start;
        EXPECT_EQ(faxenc::unpackRow(r.row.data(), 40), row) << start;
    }
}

TEST(CcittMh, DamagedRowsKeepTheirRunsAndThePosition) {
    // 34: an EOL where the black run should be; the white run is kept
    // (nothing to see) and the position stays at the row's start.
    {
        BitWriter w;
        w.put("1100");  // white 5
        w.put("000000000001");
        w.put("00110101");
        MhResult r = decode(w.bytes(), 16, 0);
        EXPECT_EQ(r.status, kFaxNoCode);
        EXPECT_EQ(r.bitsUsed, 0u);
    }
    // 35: white 3, black 4, white 13 on a 16-pixel row; the black run stays.
    {
        BitWriter w;
        faxenc::putRun(w, false, 3);
        faxenc::putRun(w, true, 4);
        faxenc::putRun(w, false, 13);
        MhResult r = decode(w.bytes(), 16, 0);
        EXPECT_EQ(r.status, kFaxRunTooLong);
        EXPECT_EQ(r.bitsUsed, 0u);
        EXPECT_EQ(r.row, (std::vector<uint8_t>{0x1E, 0x00}));
    }
    // A make-up run larger than the row is caught at its terminating code.
    {
        BitWriter w;
        faxenc::putRun(w, false, 5120 + 3);
        MhResult r = decode(w.bytes(), 1728);
        EXPECT_EQ(r.status, kFaxRunTooLong);
    }
}

TEST(CcittMh, DataEndingInsideARowReportsNoCodeAndStopsAtTheEnd) {
    const Pixels row = runs({{0, 100}, {1, 200}, {0, 20}, {1, 1}, {0, 19}});
    BitWriter w;
    faxenc::putMhRow(w, row);
    std::vector<uint8_t> full = w.bytes();
    for (size_t keep = 0; keep + 1 < full.size(); ++keep) {
        std::vector<uint8_t> part(full.begin(), full.begin() + keep);
        const MhResult r = decode(part, uint16_t(row.size()));
        EXPECT_EQ(r.status, kFaxNoCode) << keep;
        EXPECT_EQ(r.bitsUsed, keep * 8) << keep;  // nothing left to retry
    }
}

}  // namespace
