/* The T.4 code tables and the lookup tables built from them. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/ccitt.h"
#include "base/tables.h"
#include "support/fax_encoder.h"

namespace {

TEST(CcittTables, CodesMatchTheRecommendationsLists) {
    const T4Tables& t = VwTiffInit.t4;
    for (int i = 0; i < kT4CodeCount; ++i) {
        const std::string w = faxenc::whiteCode(i), b = faxenc::blackCode(i);
        // The stored value loses its leading zeros, so the length has to be checked as well: white
        // 0 is 00110101, value 0x35, and needs the 8 beside it.
        EXPECT_EQ(t.whiteLengths[i], w.size()) << "white " << i;
        EXPECT_EQ(t.whiteCodes[i], std::stoul(w, nullptr, 2)) << "white " << i;
        EXPECT_EQ(t.blackLengths[i], b.size()) << "black " << i;
        EXPECT_EQ(t.blackCodes[i], std::stoul(b, nullptr, 2)) << "black " << i;
    }
    // The extended make-up codes are shared by both colours.
    for (int i = 91; i < kT4CodeCount; ++i) {
        // Index 91 is run 1792: 64 terminating codes come first, then 27 make-up codes from 64 to
        // 1728.
        EXPECT_EQ(t.whiteCodes[i], t.blackCodes[i]);
        EXPECT_EQ(t.whiteLengths[i], t.blackLengths[i]);
    }
    for (int n = 0; n <= 8; ++n) {
        EXPECT_EQ(t.bitMasks[n], (1u << n) - 1);
        EXPECT_EQ(t.byteMasks[n], (1u << n) - 1);
    }
}

TEST(CcittTables, TheTablesLeadTheExportedObject) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(&VwTiffInit);
    EXPECT_EQ(base[0], 0x35);          // white run 0: 00110101
    EXPECT_EQ(base[104], 0x37);        // black run 0: 0000110111
    EXPECT_EQ(base[208], 8);
    EXPECT_EQ(base[312], 10);
    // Four tables of 104 one-byte entries make 416; nine 16-bit masks take 18 bytes more, which
    // gives 434.
    EXPECT_EQ(offsetof(T4Tables, bitMasks), 416u);
    EXPECT_EQ(offsetof(T4Tables, byteMasks), 434u);
}

TEST(CcittTables, LookupTablesIndexEveryCodeAndNothingElse) {
    const T4Tables& t = VwTiffInit.t4;
    for (int colour = 0; colour < 2; ++colour) {
        const uint8_t* codes = colour ? t.blackCodes : t.whiteCodes;
        const uint8_t* lengths = colour ? t.blackLengths : t.whiteLengths;
        std::vector<uint16_t> lut(kFaxLookupEntries);
        ASSERT_EQ(MhBuildLut(kT4CodeCount, codes, lengths, 13, lut.data()), 0);
        uint32_t covered = 0;
        for (uint32_t k = 0; k < kFaxLookupEntries; ++k) {
            // An entry holds the code's index in its low byte and its length in the high byte. A
            // code shorter than 13 bits fills each entry that begins with it, so an 8-bit code
            // takes 1 << 5 = 32 entries.
            const uint32_t index = lut[k] & 0xFF;
            if (index == kFaxNoCodeIndex) continue;
            ++covered;
            const uint32_t length = lut[k] >> 8;
            ASSERT_LT(index, 104u);
            ASSERT_EQ(length, lengths[index]);
            // Dropping the 13 - length trailing bits must leave the code itself.
            ASSERT_EQ(k >> (13 - length), codes[index]) << "entry " << k;
        }
        uint32_t expected = 0;
        for (int i = 0; i < kT4CodeCount; ++i) expected += 1u << (13 - lengths[i]);
        EXPECT_EQ(covered, expected);  // prefix-free: no entry claimed twice
        // EOL (eleven zeros and a one) and the all-zero window are no code.
        EXPECT_EQ(lut[0x0002] & 0xFF, kFaxNoCodeIndex);
        // The EOL fills 12 of the 13 bits, so the last bit belongs to whatever follows it and both
        // values have to be tried.
        EXPECT_EQ(lut[0x0003] & 0xFF, kFaxNoCodeIndex);
        EXPECT_EQ(lut[0] & 0xFF, kFaxNoCodeIndex);
    }
}

}  // namespace
