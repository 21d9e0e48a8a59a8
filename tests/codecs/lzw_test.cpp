/*
 * Tests of the LZW strip decoder: a small TIFF LZW encoder in the test makes
 * the fixtures (codes MSB first, Clear 256, EOI 257, widths switching one
 * code early), and libtiff's tiffcp serves as an independent encoder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codecs/lzw.h"
#include "codecs/predictor.h"
#include "lzw_fixtures.h"
#include "support/tiff_coders.h"

using namespace lzwtest;

namespace {

// Decodes through the two passes; the coded strip gets the 16 spare bytes
// the strip reader gives it, the output canary bytes after decodedBytes.
struct Decoded {
    int16_t status;
    std::vector<uint8_t> out;
    bool canaryIntact;
};

Decoded Decode(const std::vector<uint8_t>& coded, uint32_t decodedBytes,
               uint32_t codedBytes = 0xFFFFFFFF) {
    if (codedBytes == 0xFFFFFFFF) codedBytes = static_cast<uint32_t>(coded.size());
    std::vector<uint8_t> src(coded);
    src.resize(std::max<size_t>(src.size(), codedBytes) + 16, 0);
    LzwTable* table = nullptr;
    uint16_t* codes = nullptr;
    const uint32_t capacity = LzwCodeCapacity(codedBytes);
    EXPECT_EQ(LzwDeOpen(capacity, &table, &codes), 0);
    std::vector<uint8_t> out(decodedBytes + 64, 0xA5);
    Decoded d;
    d.status = LzwDeChunk(src.data(), codedBytes, codes, capacity, table, decodedBytes, out.data());
    LzwDeClose(table, codes);
    d.canaryIntact = true;
    for (size_t i = decodedBytes; i < out.size(); ++i)
        if (out[i] != 0xA5) d.canaryIntact = false;
    out.resize(decodedBytes);
    d.out = out;
    return d;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, int alphabet) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng() % alphabet);
    return v;
}

std::vector<uint16_t> Codes(const std::vector<uint8_t>& coded, uint32_t capacity = 0) {
    std::vector<uint8_t> src(coded);
    src.resize(src.size() + 16, 0);
    if (capacity == 0) capacity = LzwCodeCapacity(static_cast<uint32_t>(coded.size()));
    std::vector<uint16_t> codes(capacity);
    uint32_t count = 0;
    EXPECT_EQ(LzwExpandCodes(src.data(), static_cast<uint32_t>(coded.size()), &count,
                             codes.data(), capacity),
              0);
    codes.resize(count);
    return codes;
}

}  // namespace

TEST(Lzw, RoundTripsThroughEveryWidthAndClear) {
    // Sizes and alphabets chosen so the streams cross 512, 1024 and 2048
    // entries and (for the larger ones) fill the table and Clear.
    struct Case {
        size_t size;
        int alphabet;
    } cases[] = {{1, 256}, {2, 256}, {300, 256}, {1500, 256}, {5000, 256},
                 {40000, 256}, {40000, 4}, {100000, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        auto data = RandomBytes(c.size, static_cast<uint32_t>(c.size), c.alphabet);
        Encoded e = LzwEncode(data);
        EXPECT_EQ(Codes(e.bytes), e.codes);
        Decoded d = Decode(e.bytes, static_cast<uint32_t>(data.size()));
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.out, data);
        EXPECT_TRUE(d.canaryIntact);
    }
}

// Old-style strips (codes from the least significant bit, widths growing
// one code later) decode exactly, through every width and Clear; a strip
// cut inside a code ends at its last whole code.
TEST(Lzw, OldStyleStripsRoundTrip) {
    for (size_t size : {size_t{1}, size_t{300}, size_t{5000}, size_t{100000}}) {
        SCOPED_TRACE(size);
        const auto data = RandomBytes(size, static_cast<uint32_t>(size) + 1, size > 5000 ? 16 : 256);
        const auto coded = tjtest::lzwEncode(data, true);
        ASSERT_TRUE(LzwIsOldStyle(coded.data(), static_cast<uint32_t>(coded.size())));
        Decoded d = Decode(coded, static_cast<uint32_t>(data.size()));
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.out, data);
        EXPECT_TRUE(d.canaryIntact);
    }
    const auto data = RandomBytes(5000, 9, 256);
    auto coded = tjtest::lzwEncode(data, true);
    coded.resize(coded.size() / 2);
    Decoded d = Decode(coded, static_cast<uint32_t>(data.size()));
    EXPECT_EQ(d.status, 0);
    EXPECT_TRUE(std::equal(d.out.begin(), d.out.begin() + 2000, data.begin()));
    // Current-style strips never take the old-style pass.
    const auto current = tjtest::lzwEncode(data);
    EXPECT_FALSE(LzwIsOldStyle(current.data(), static_cast<uint32_t>(current.size())));
}

TEST(Lzw, WidthSwitchesOneCodeEarly) {
    // 254 codes after Clear are 9 bits; the 255th is read at 10 bits.
    BitWriter bw;
    bw.put(256, 9);
    for (int i = 0; i < 254; ++i) bw.put(i & 0xFF, 9);
    bw.put(700 & 0x3FF, 10);  // would be misread at 9 bits
    bw.put(257, 10);
    auto codes = Codes(bw.finish());
    ASSERT_EQ(codes.size(), 257u);
    EXPECT_EQ(codes[254], 253);
    EXPECT_EQ(codes[255], 700);
    EXPECT_EQ(codes[256], 257);
}

TEST(Lzw, SeveralLeadingClearsAndExactEndWithoutEoi) {
    auto data = RandomBytes(3000, 7, 8);
    EncodeOptions opt;
    opt.leadingClears = 3;
    opt.writeEoi = false;
    Decoded d = Decode(LzwEncode(data, opt).bytes, static_cast<uint32_t>(data.size()));
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, data);
}

TEST(Lzw, EoiAtOldWidthAtTheSwitchIsAccepted) {
    // 254 distinct literals: the last data code brings the width switch, and
    // the EOI written at 9 bits fills the rest of a 16-bit unit exactly.
    std::vector<uint8_t> data(254);
    for (int i = 0; i < 254; ++i) data[i] = static_cast<uint8_t>(i);
    EncodeOptions opt;
    opt.eoiAtOldWidth = true;
    Encoded e = LzwEncode(data, opt);
    ASSERT_EQ(e.bytes.size(), 288u);  // 2304 bits, 144 units
    auto codes = Codes(e.bytes);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 257);
    // The strip is taller than the data: only the EOI ends it cleanly.
    Decoded d = Decode(e.bytes, 400);
    EXPECT_EQ(d.status, 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), d.out.begin()));
    EXPECT_TRUE(d.canaryIntact);
}

TEST(Lzw, BitsReadingAsEoiAtAWidthSwitchInsideTheStripAreACode) {
    // Eight Clears, 254 literals at 9 bits and 512 at 10 bits put the 10-to-
    // 11-bit switch 10 bits before the end of a 16-bit unit; the 11-bit code
    // 514 there begins with the 10 bits of EOI. Data follow, so it is a code.
    BitWriter bw;
    for (int i = 0; i < 8; ++i) bw.put(256, 9);
    for (int i = 0; i < 254; ++i) bw.put('A', 9);
    for (int i = 0; i < 512; ++i) bw.put('A', 10);
    ASSERT_EQ(bw.total % 16, 6u);
    bw.put(514, 11);  // "AA"
    for (int i = 0; i < 40; ++i) bw.put('A', 11);
    bw.put(257, 11);
    Decoded d = Decode(bw.finish(), 254 + 512 + 2 + 40);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, std::vector<uint8_t>(254 + 512 + 2 + 40, 'A'));
}

TEST(Lzw, KwKwKCodes) {
    // Clear, 'a', 258 (= next free: "aa"), 259 ("aaa"), EOI.
    BitWriter bw;
    for (uint16_t c : {256, 97, 258, 259, 257}) bw.put(c, 9);
    Decoded d = Decode(bw.finish(), 6);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, std::vector<uint8_t>(6, 'a'));
    // A long run is all KwKwK codes.
    std::vector<uint8_t> run(100000, 0x42);
    Decoded r = Decode(LzwEncode(run).bytes, 100000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, run);
}

TEST(Lzw, CorruptCodesAndMissingClear) {
    struct Case {
        std::vector<uint16_t> codes;
        int16_t status;
    } cases[] = {
        {{'a', 'b', 257}, kLzwNoClear},        // no Clear first
        {{256, 258, 257}, kLzwCorrupt},        // non-literal right after Clear
        {{256, 'a', 300, 257}, kLzwCorrupt},   // beyond the next free entry
        {{256, 257}, 0},                       // empty strip
        {{256, 'a', 'b', 256, 'c', 257}, 0},   // Clear in the middle
    };
    for (const Case& c : cases) {
        BitWriter bw;
        for (uint16_t code : c.codes) bw.put(code, 9);
        Decoded d = Decode(bw.finish(), 16);
        EXPECT_EQ(d.status, c.status);
        EXPECT_TRUE(d.canaryIntact);
    }
}

TEST(Lzw, OutputBeyondTheStripIsCutAndReported) {
    // A run codes strings of 1, 2, 3, ... bytes ending at 1, 3, 6, 10, ...:
    // a string that ends exactly at the strip's end completes it; one that
    // crosses it is cut there and reported.
    std::vector<uint8_t> run(100, 'r');
    Encoded e = LzwEncode(run);
    struct Case {
        uint32_t size;
        int16_t status;
    } cases[] = {{1, 0}, {2, kLzwCorrupt}, {3, 0}, {5, kLzwCorrupt}, {6, 0}, {99, kLzwCorrupt}};
    for (const Case& c : cases) {
        Decoded d = Decode(e.bytes, c.size);
        EXPECT_EQ(d.status, c.status) << c.size;
        EXPECT_EQ(d.out, std::vector<uint8_t>(c.size, 'r')) << c.size;
        EXPECT_TRUE(d.canaryIntact) << c.size;
    }
    // The same with mixed strings: the part that fits is exact.
    auto data = RandomBytes(5000, 3, 3);
    Encoded m = LzwEncode(data);
    for (uint32_t size : {777u, 4999u}) {
        Decoded d = Decode(m.bytes, size);
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), data.begin())) << size;
        EXPECT_TRUE(d.canaryIntact) << size;
    }
}

TEST(Lzw, CodesPastAFullTableWithoutClearGoOnUntilTheNextClear) {
    // A writer that goes on past a full table (4096 entries) without a
    // Clear: 12-bit codes that make no entry, until a later Clear or the end
    // of the strip (with or without EOI). Both styles decode the data, as
    // the same data coded with a Clear at the usual place do.
    struct Case {
        bool oldStyle;
        uint32_t clearAfterFull;  // 0: no Clear at all
        bool writeEoi;
        int alphabet;  // 256: short strings; 3: long ones
    } cases[] = {
        {false, 0, true, 256},  {false, 2, true, 256},  {false, 700, true, 256},
        {false, 0, false, 256}, {false, 40, true, 3},   {true, 0, true, 256},
        {true, 2, true, 256},   {true, 700, false, 256}, {true, 40, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "old style " << c.oldStyle << " clear after "
                                        << c.clearAfterFull << " EOI " << c.writeEoi
                                        << " alphabet " << c.alphabet);
        const auto data = RandomBytes(c.alphabet == 256 ? 60000 : 400000, 11, c.alphabet);
        EncodeOptions opt;
        opt.oldStyle = c.oldStyle;
        opt.clearWhenFull = false;
        opt.clearAfterFull = c.clearAfterFull;
        opt.writeEoi = c.writeEoi;
        const Encoded deferred = LzwEncode(data, opt);
        // The fixture does write codes with the table full: the 3839th code
        // after a Clear makes the table's last entry, and more follow.
        uint32_t run = 0, longest = 0;
        for (uint16_t code : deferred.codes) {
            run = code == kLzwClear ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        ASSERT_GT(longest, 3839u);
        // (Without EOI the first pass may take the padding bits as a code.)
        if (!c.oldStyle && c.writeEoi) {
            EXPECT_EQ(Codes(deferred.bytes), deferred.codes);
        }

        EncodeOptions usual;
        usual.oldStyle = c.oldStyle;
        const Decoded withClear = Decode(LzwEncode(data, usual).bytes, uint32_t(data.size()));
        const Decoded d = Decode(deferred.bytes, uint32_t(data.size()));
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(withClear.status, 0);
        EXPECT_TRUE(d.out == data);
        EXPECT_TRUE(d.out == withClear.out);
        EXPECT_TRUE(d.canaryIntact);
    }
}

TEST(Lzw, CodeListCapacityAndListsEndingWithoutEoi) {
    auto data = RandomBytes(2000, 5, 256);
    Encoded e = LzwEncode(data);
    // A list cut at its capacity is never written past (ASan checks the
    // exact-size list) and decodes as far as it goes.
    auto codes = Codes(e.bytes, 40);
    ASSERT_EQ(codes.size(), 40u);
    LzwTable* table = nullptr;
    uint16_t* unused = nullptr;
    ASSERT_EQ(LzwDeOpen(1, &table, &unused), 0);
    std::vector<uint8_t> out(2000, 0);
    EXPECT_EQ(LzwDecodeChunk(codes.data(), table, 40, out.data(), 2000), 0);
    LzwDeClose(table, unused);
    size_t produced = 0;
    while (produced < out.size() && out[produced] == data[produced]) ++produced;
    EXPECT_GE(produced, 39u);

    // A strip whose byte count is far larger than its data: the pass stops
    // at the list's capacity or the data's end, never beyond.
    Decoded d = Decode(e.bytes, 2000, static_cast<uint32_t>(e.bytes.size()) * 3);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, data);

    // Truncated coded data: decoded as far as it goes, no error.
    std::vector<uint8_t> half(e.bytes.begin(), e.bytes.begin() + e.bytes.size() / 2);
    Decoded t = Decode(half, 2000);
    EXPECT_TRUE(t.status == 0 || t.status == kLzwCorrupt);
    EXPECT_TRUE(t.canaryIntact);
    EXPECT_TRUE(std::equal(t.out.begin(), t.out.begin() + 500, data.begin()));
}

TEST(Lzw, RepairOfAStray1028InTheLastUnit) {
    // Clear, 254 codes at 9 bits, 512 at 10, two at 11 (the last is 1028):
    // 769 codes, 2 x 769 + 510 = 2048 = the limit, one unit left unread.
    BitWriter bw;
    bw.put(256, 9);
    for (int i = 0; i < 254; ++i) bw.put('x', 9);
    for (int i = 0; i < 512; ++i) bw.put('x', 10);
    bw.put(600, 11);
    bw.put(1028, 11);
    auto bytes = bw.finish();
    bytes.resize(930, 0);
    auto codes = Codes(bytes);
    ASSERT_EQ(codes.size(), 769u);
    EXPECT_EQ(codes[767], 300);
    EXPECT_EQ(codes[768], 257);
}

TEST(Lzw, RandomGarbageEndsSafely) {
    // Any bytes: the passes end, never write past the output or the list.
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        auto junk = RandomBytes(1 + seed * 7, seed, 256);
        junk[0] = 0x80;  // starts with Clear
        junk[1] &= 0x7F;
        Decoded d = Decode(junk, 3000);
        EXPECT_TRUE(d.canaryIntact);
    }
}

TEST(Lzw, ExpansionBoundHoldsForLongRuns) {
    // The densest strip is one long run; its output stays within the bound.
    std::vector<uint8_t> run(8000000, 0);
    Encoded e = LzwEncode(run);
    EXPECT_LE(run.size(), LzwMaxDecodedBytes(static_cast<uint32_t>(e.bytes.size())));
    EXPECT_GE(e.codes.size() + 1, Codes(e.bytes).size());
    EXPECT_LE(Codes(e.bytes).size(), LzwCodeCapacity(static_cast<uint32_t>(e.bytes.size())));
}

TEST(Lzw, DecodesStripsWrittenByTiffcp) {
    const uint32_t width = 301, height = 77, rps = 16;
    for (uint32_t spp : {1u, 3u}) {
        for (bool predictor : {false, true}) {
            SCOPED_TRACE(testing::Message() << "spp " << spp << " predictor " << predictor);
            // Smooth gradients with noise: compressible and differencing-friendly.
            std::mt19937 rng(spp * 10 + predictor);
            std::vector<uint8_t> pixels(width * height * spp);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width * spp; ++x)
                    pixels[(y * width * spp) + x] =
                        static_cast<uint8_t>(x / 3 + y * 2 + (rng() % 4));
            MiniTiff t;
            t.file = Tiffcp(pixels, width, height, spp, rps, predictor ? "lzw:2" : "lzw",
                            "lzw_" + std::to_string(spp) + "_" + std::to_string(predictor));
            if (t.file.empty()) GTEST_SKIP() << "tiffcp not available";
            t.big = t.file[0] == 'M';
            auto offsets = t.values(273);
            auto counts = t.values(279);
            ASSERT_EQ(offsets.size(), (height + rps - 1) / rps);
            ASSERT_EQ(counts.size(), offsets.size());
            const uint32_t bpr = width * spp;
            std::vector<uint8_t> scratch(bpr + 12), row(bpr + 12);
            for (size_t s = 0; s < offsets.size(); ++s) {
                uint32_t rows = std::min<uint32_t>(rps, height - rps * s);
                std::vector<uint8_t> coded(t.file.begin() + offsets[s],
                                           t.file.begin() + offsets[s] + counts[s]);
                Decoded d = Decode(coded, rows * bpr);
                ASSERT_EQ(d.status, 0) << "strip " << s;
                for (uint32_t r = 0; r < rows; ++r) {
                    const uint8_t* got = d.out.data() + r * bpr;
                    if (predictor) {
                        ASSERT_EQ(UnHorDiff(8, static_cast<uint16_t>(spp), width, got,
                                            scratch.data(), row.data()),
                                  0);
                        got = row.data();
                    }
                    ASSERT_EQ(std::memcmp(got, &pixels[(s * rps + r) * bpr], bpr), 0)
                        << "strip " << s << " row " << r;
                }
            }
        }
    }
}
