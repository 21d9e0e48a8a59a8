/*
 * Tests of PackBits row and strip decoding: runs cut at the row end, the
 * no-operation header, coded data that ends inside a run, long rows.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/packbits.h"

namespace {

struct Row {
    std::vector<uint8_t> out;
    uint32_t consumed;
    uint32_t advanced;
};

// One row through sUnpackBits; the coded bytes are copied to an exact-size
// buffer and the output has canary bytes, so ASan and the canary catch any
// access outside either.
Row Unpack(const std::vector<uint8_t>& coded, uint32_t rowBytes) {
    std::vector<uint8_t> src(coded);
    std::vector<uint8_t> dst(rowBytes + 8, 0xEE);
    const uint8_t* s = src.data();
    uint8_t* d = dst.data();
    EXPECT_EQ(sUnpackBits(&s, &d, rowBytes, static_cast<uint32_t>(src.size())), 0);
    for (size_t i = rowBytes; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xEE) << "past the row";
    Row r;
    r.consumed = static_cast<uint32_t>(s - src.data());
    r.advanced = static_cast<uint32_t>(d - dst.data());
    dst.resize(rowBytes);
    r.out = dst;
    return r;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& row) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < row.size()) {
        size_t run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(1 - static_cast<int>(run)));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        size_t lit = 1;
        while (i + lit < row.size() && lit < 128 &&
               !(i + lit + 1 < row.size() && row[i + lit] == row[i + lit + 1]))
            ++lit;
        out.push_back(static_cast<uint8_t>(lit - 1));
        out.insert(out.end(), row.begin() + i, row.begin() + i + lit);
        i += lit;
    }
    return out;
}

}  // namespace

TEST(PackBits, RowRuns) {
    const uint8_t E = 0xEE;
    struct Case {
        const char* name;
        std::vector<uint8_t> coded;
        uint32_t rowBytes;
        std::vector<uint8_t> out;
        uint32_t consumed;
        uint32_t advanced;
    } cases[] = {
        {"literal and repeat", {2, 1, 2, 3, 0xFE, 9}, 6, {1, 2, 3, 9, 9, 9}, 6, 6},
        {"no-op consumes one byte", {0x80, 0, 7}, 1, {7}, 3, 1},
        {"repeat cut at row end", {0xF9, 5, 0x00, 1}, 4, {5, 5, 5, 5}, 2, 4},
        {"literal cut at row end", {3, 1, 2, 3, 4}, 2, {1, 2}, 3, 2},
        {"repeat header last gives zeros", {0, 1, 0xFD}, 5, {1, 0, 0, 0, 0}, 3, 5},
        {"literal beyond the data", {5, 1, 2}, 6, {1, 2, E, E, E, E}, 3, 2},
        {"128-byte repeat", {0x81, 4}, 128, std::vector<uint8_t>(128, 4), 2, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Row r = Unpack(c.coded, c.rowBytes);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(r.advanced, c.advanced);
    }
}

TEST(PackBits, ACutLiteralLeavesItsRestAsTheNextHeader) {
    // Row 0 takes 2 of the 4 literal bytes; byte 3 (value 0x01) is then read
    // as row 1's header: a literal of 2 bytes (4, 0x05).
    std::vector<uint8_t> coded = {3, 1, 2, 0x01, 4, 0x05, 0xFF};
    std::vector<uint8_t> dst(4 + 16, 0);
    uint32_t rows = 0;
    uint32_t used = 0;
    EXPECT_EQ(PbDeStrip(coded.data(), dst.data(), 2, 2, 7, &rows, &used), 0);
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[1], 2);
    EXPECT_EQ(dst[2], 4);
    EXPECT_EQ(dst[3], 5);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(used, 6u);
}

TEST(PackBits, StripRowsDoneAndBytesUsed) {
    // Three rows of 4 bytes, each a repeat run of 2 coded bytes.
    std::vector<uint8_t> coded = {0xFD, 1, 0xFD, 2, 0xFD, 3};
    struct Case {
        uint16_t rows;
        uint32_t codedBytes;
        uint32_t rowsDone;
        uint32_t bytesUsed;
    } cases[] = {
        {3, 6, 2, 4},  // data ending with the last row: that row is not counted
        {2, 6, 2, 4},  // fewer rows asked than coded
        {3, 5, 2, 4},  // last value byte missing
        {3, 0, 0, 0},  // no data
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> src(coded.begin(), coded.begin() + c.codedBytes);
        std::vector<uint8_t> dst(4 * c.rows, 0);
        uint32_t rows = 99;
        uint32_t used = 99;
        EXPECT_EQ(PbDeStrip(src.data(), dst.data(), 4, c.rows, c.codedBytes, &rows, &used), 0);
        EXPECT_EQ(rows, c.rowsDone) << c.rows << " " << c.codedBytes;
        EXPECT_EQ(used, c.bytesUsed) << c.rows << " " << c.codedBytes;
        for (uint32_t i = 0; i < 4u * std::min<uint32_t>(c.rows, c.codedBytes / 2); ++i)
            EXPECT_EQ(dst[i], i / 4 + 1);
    }
}

TEST(PackBits, LongRowsRoundTrip) {
    // Rows of 32768 bytes and more are decoded like any other.
    std::mt19937 rng(5);
    for (uint32_t rowBytes : {1u, 127u, 129u, 32767u, 32768u, 65535u}) {
        std::vector<uint8_t> row(rowBytes);
        for (uint32_t i = 0; i < rowBytes; ++i) row[i] = (rng() % 3 == 0) ? rng() & 0xFF : 7;
        auto coded = Encode(row);
        coded.push_back(0x80);  // one more byte so the row is counted
        std::vector<uint8_t> dst(rowBytes);
        uint32_t rows = 0;
        uint32_t used = 0;
        PbDeStrip(coded.data(), dst.data(), rowBytes, 1,
                  static_cast<uint32_t>(coded.size()), &rows, &used);
        EXPECT_EQ(dst, row) << rowBytes;
        EXPECT_EQ(rows, 1) << rowBytes;
        EXPECT_EQ(used, coded.size() - 1) << rowBytes;
    }
}

TEST(PackBits, GarbageNeverLeavesItsBuffers) {
    std::mt19937 rng(9);
    for (int k = 0; k < 300; ++k) {
        std::vector<uint8_t> coded(1 + rng() % 300);
        for (auto& b : coded) b = rng() & 0xFF;
        const uint16_t rowBytes = 1 + rng() % 200, rows = 1 + rng() % 8;
        std::vector<uint8_t> dst(uint32_t{rowBytes} * rows);
        uint32_t done = 0;
        uint32_t used = 0;
        PbDeStrip(coded.data(), dst.data(), rowBytes, rows, static_cast<uint32_t>(coded.size()),
                  &done, &used);
        EXPECT_LE(done, rows);
        EXPECT_LE(used, coded.size());
    }
}
