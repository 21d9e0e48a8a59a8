/*
 * NeXT 2-bit and ThunderScan 4-bit grey images: strips coded here with
 * every code of each coding (literal rows, spans and runs; raw pixels, 2-
 * and 3-bit deltas and runs), decoded
 * through the loaded filter: the rows are libtiff's RGBA rendering of the
 * same file (tiff2rgba's), and every position returns exactly. Data that
 * end inside a row report the coding's status after the rows before it.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/status.h"
#include "host/decode.h"
#include "host/file_handle.h"
#include "support/loaded_filter.h"
#include "support/sample_kinds.h"
#include "support/tiff_writer.h"

namespace {

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

using Rows = std::vector<std::vector<uint8_t>>;

// Pixels of a row: runs, small steps and jumps, so every code is used.
Rows pixelRows(uint32_t width, uint32_t height, uint32_t levels, uint32_t seed) {
    std::mt19937 rng(seed);
    Rows rows(height, std::vector<uint8_t>(width));
    for (auto& row : rows) {
        uint32_t v = rng() % levels;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t pick = rng() % 8;
            if (pick < 3) {
                // the same pixel again
            } else if (pick < 6) {
                v = (v + levels + (rng() % 3) - 1) % levels;
            } else {
                v = rng() % levels;
            }
            row[x] = static_cast<uint8_t>(v);
        }
    }
    return rows;
}

std::vector<uint8_t> packRow(const std::vector<uint8_t>& row, uint32_t bits) {
    std::vector<uint8_t> out((row.size() * bits + 7) / 8);
    for (size_t x = 0; x < row.size(); ++x)
        out[x * bits / 8] |= static_cast<uint8_t>(row[x] << (8 - bits - (x * bits) % 8));
    return out;
}

// NeXT: the rows in turn as a literal row, a span and runs.
std::vector<uint8_t> nextCode(const Rows& rows, uint32_t first, uint32_t count) {
    std::vector<uint8_t> out;
    for (uint32_t y = first; y < first + count; ++y) {
        const auto& row = rows[y];
        const auto packed = packRow(row, 2);
        switch (y % 3) {
            case 0:
                out.push_back(0x00);
                out.insert(out.end(), packed.begin(), packed.end());
                break;
            case 1: {
                // The span: every byte from the first non-white one to the last.
                size_t a = 0, b = packed.size();
                while (a < b && packed[a] == 0xFF) ++a;
                while (b > a && packed[b - 1] == 0xFF) --b;
                out.insert(out.end(), {0x40, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a),
                                       static_cast<uint8_t>((b - a) >> 8), static_cast<uint8_t>(b - a)});
                out.insert(out.end(), packed.begin() + static_cast<long>(a), packed.begin() + static_cast<long>(b));
                break;
            }
            default:
                for (size_t x = 0; x < row.size();) {
                    size_t n = 1;
                    while (x + n < row.size() && row[x + n] == row[x] && n < 63) ++n;
                    out.push_back(static_cast<uint8_t>((row[x] << 6) | n));
                    x += n;
                }
        }
    }
    return out;
}

// ThunderScan: runs where the pixel repeats, deltas where the steps allow,
// else raw. With endRuns a row that ends in a repeat ends with a run that
// reaches its end; else such pixels are coded otherwise (libtiff leaves
// the pixels of such a run unwritten, so its rows show no value for them).
std::vector<uint8_t> thunderCode(const Rows& rows, uint32_t first, uint32_t count, bool endRuns = false) {
    std::vector<uint8_t> out;
    auto two = [](int d) -> int { return d == 0 ? 0 : d == 1 ? 1 : d == -1 ? 3 : -1; };
    auto three = [](int d) -> int { return d >= 0 && d <= 3 ? d : d >= -3 && d <= -1 ? 8 + d : -1; };
    for (uint32_t y = first; y < first + count; ++y) {
        const auto& row = rows[y];
        int last = 0;
        size_t x = 0;
        const size_t w = row.size();
        while (x < w) {
            size_t n = 0;
            while (x + n < w && row[x + n] == last && n < 63) ++n;
            if (x + n == w && !endRuns) --n;
            if (n >= 2) {
                out.push_back(static_cast<uint8_t>(n));
                x += n;
                continue;
            }
            auto step = [&](size_t i, int from) { return int{row[i]} - from; };
            if (x + 3 <= w && two(step(x, last)) >= 0 && two(step(x + 1, row[x])) >= 0 && two(step(x + 2, row[x + 1])) >= 0) {
                out.push_back(static_cast<uint8_t>(0x40 | two(step(x, last)) << 4 | two(step(x + 1, row[x])) << 2 |
                                                   two(step(x + 2, row[x + 1]))));
                last = row[x + 2];
                x += 3;
            } else if (x + 2 <= w && three(step(x, last)) >= 0 && three(step(x + 1, row[x])) >= 0) {
                out.push_back(static_cast<uint8_t>(0x80 | three(step(x, last)) << 3 | three(step(x + 1, row[x]))));
                last = row[x + 1];
                x += 2;
            } else if (x + 1 == w && three(step(x, last)) >= 0) {
                out.push_back(static_cast<uint8_t>(0x80 | three(step(x, last)) << 3 | 4));  // the second skipped
                last = row[x];
                x += 1;
            } else {
                out.push_back(static_cast<uint8_t>(0xC0 | row[x]));
                last = row[x];
                x += 1;
            }
        }
    }
    return out;
}

struct Case {
    const char* name;
    uint16_t compression, bits;
    uint32_t width, height, rowsPerStrip;
};

// The image's file; with cutLast the last strip's data are cut in half.
std::vector<uint8_t> makeFile(const Case& c, const Rows& rows, bool cutLast = false) {
    std::vector<std::vector<uint8_t>> strips;
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {c.width});
    ifd.set(257, tjtest::kShort, {c.height});
    ifd.set(258, tjtest::kShort, {c.bits});
    ifd.set(259, tjtest::kShort, {c.compression});
    ifd.set(262, tjtest::kShort, {1});
    ifd.set(278, tjtest::kShort, {c.rowsPerStrip});
    for (uint32_t y = 0; y < c.height; y += c.rowsPerStrip) {
        const uint32_t n = std::min(c.rowsPerStrip, c.height - y);
        strips.push_back(c.compression == 32766 ? nextCode(rows, y, n) : thunderCode(rows, y, n));
    }
    if (cutLast) strips.back().resize(strips.back().size() / 2);
    ifd.setStrips(strips);
    return w.finish();
}

// The filter's rows as RGB: grey of 4 bits as stored, 2-bit grey at 8 bits.
Rows asRgb(const tjhost::SectionResult& s, uint32_t width) {
    Rows out;
    for (const auto& row : s.rows) {
        std::vector<uint8_t> rgb;
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t v;
            if (s.header.bitsPerPixel == 4)
                v = static_cast<uint8_t>(((row[x / 2] >> (x % 2 ? 0 : 4)) & 15) * 17);
            else
                v = row[x];
            rgb.insert(rgb.end(), {v, v, v});
        }
        out.push_back(rgb);
    }
    return out;
}

const Case kCases[] = {
    {"next_2bit", 32766, 2, 37, 19, 5},
    {"next_2bit_one_strip", 32766, 2, 64, 9, 9},
    {"thunderscan_4bit", 32809, 4, 37, 19, 5},
    {"thunderscan_4bit_even", 32809, 4, 40, 12, 12},
};

class RowCodings : public ::testing::TestWithParam<Case> {};

TEST_P(RowCodings, RowsAsLibtiffShowsThemAndPositionsReturn) {
    ASSERT_TRUE(filter());
    const Case& c = GetParam();
    const Rows rows = pixelRows(c.width, c.height, 1u << c.bits, c.width * 7 + c.compression);
    const auto file = makeFile(c, rows);
    Rows want;
    ASSERT_TRUE(tjtest::libtiffRgbRows(file, &want));
    for (uint32_t rowsPerRead : {0u, 4u}) {
        tjhost::DecodeOptions opt;
        opt.rowsPerRead = rowsPerRead;
        const auto d = tjhost::decodeBytes(filter(), file, opt);
        ASSERT_EQ(d.sections.size(), 1u);
        EXPECT_FALSE(d.sections[0].failed) << d.sections[0].status;
        const Rows got = asRgb(d.sections[0].result, c.width);
        ASSERT_EQ(got.size(), want.size());
        for (size_t y = 0; y < got.size(); ++y)
            for (size_t i = 0; i < got[y].size(); ++i) ASSERT_EQ(got[y][i], want[y][i]) << "row " << y << " byte " << i;
    }
    for (uint32_t every : {1u, 3u}) {
        auto h = tjhost::memoryView(file.data(), file.size());
        const auto report = tjhost::verifyPositions(filter(), h->handle(), 0, every, 3 + every);
        ASSERT_EQ(report.openStatus, 0);
        for (const auto& s : report.sections) EXPECT_EQ(s.mismatches, 0u) << s.firstMismatch;
    }
}

// The last strip's data cut inside a row: the rows before it exactly, the
// coding's status, every row delivered.
TEST_P(RowCodings, DataEndingInsideARowGiveTheStatus) {
    ASSERT_TRUE(filter());
    const Case& c = GetParam();
    const Rows rows = pixelRows(c.width, c.height, 1u << c.bits, 99);
    const auto file = makeFile(c, rows, true);
    const auto whole = makeFile(c, rows);
    const auto good = tjhost::decodeBytes(filter(), whole, {});
    const auto d = tjhost::decodeBytes(filter(), file, {});
    ASSERT_EQ(d.sections.size(), 1u);
    EXPECT_EQ(d.sections[0].status, c.compression == 32766 ? kNextCorrupt : kThunderCorrupt);
    ASSERT_EQ(d.sections[0].result.rows.size(), size_t{c.height});
    const size_t before = c.height - (c.height - 1) % c.rowsPerStrip - 1;
    for (size_t y = 0; y < before; ++y) EXPECT_EQ(d.sections[0].result.rows[y], good.sections[0].result.rows[y]);
    auto h = tjhost::memoryView(file.data(), file.size());
    const auto report = tjhost::verifyPositions(filter(), h->handle(), 0, 2, 5);
    for (const auto& s : report.sections) EXPECT_EQ(s.mismatches, 0u) << s.firstMismatch;
}

// A ThunderScan run that reaches the row's end fills the row (libtiff
// leaves such pixels unwritten: zero in a fresh buffer, another strip's
// pixels otherwise); the next row starts at the next byte.
TEST(RowCodingsThunderScan, RunsReachingTheRowEndFillIt) {
    ASSERT_TRUE(filter());
    // Width 5: raw 3, run 4 (to the end); raw 15, 2-bit deltas -1 -1 skip, run 2 (to the end).
    const std::vector<uint8_t> strip = {0xC3, 0x04, 0xCF, 0x40 | 3 << 4 | 3 << 2 | 2, 0x02};
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {5});
    ifd.set(257, tjtest::kShort, {2});
    ifd.set(258, tjtest::kShort, {4});
    ifd.set(259, tjtest::kShort, {32809});
    ifd.set(262, tjtest::kShort, {1});
    ifd.set(278, tjtest::kShort, {2});
    ifd.setStrips({strip});
    const auto d = tjhost::decodeBytes(filter(), w.finish(), {});
    ASSERT_EQ(d.sections.size(), 1u);
    EXPECT_FALSE(d.sections[0].failed);
    EXPECT_EQ(d.sections[0].result.rows, (Rows{{0x33, 0x33, 0x30}, {0xFE, 0xDD, 0xD0}}));
}

INSTANTIATE_TEST_SUITE_P(Codings, RowCodings, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
