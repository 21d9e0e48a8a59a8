/*
 * The fax row decoders against the reference decoders they replaced
 * (ccitt_reference.h): pages of many kinds, coded as T.4 one- and
 * two-dimensional and T.6, intact and damaged (bits flipped, bytes
 * overwritten, cut short, pure garbage), decoded row by row both ways. Every
 * row's status, pixels (and the spare bytes after them), coded-data position
 * and end-of-page flag must agree.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codecs/ccitt.h"
#include "codecs/ccitt_bits.h"
#include "support/fax_encoder.h"
#include "support/images.h"
#include "ccitt_harness.h"
#include "ccitt_reference.h"

namespace {

using faxenc::Coding;
using faxenc::Pixels;

struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

// One decoder family: its one- and two-dimensional row decoders.
struct Decoders {
    std::function<int16_t(fax::CodedBits&, const uint16_t*, const uint16_t*, uint8_t*, uint32_t, uint16_t*)> mh;
    std::function<int16_t(fax::CodedBits&, const uint16_t*, const uint16_t*, uint8_t*, uint32_t, const uint8_t*,
                          uint16_t*, uint16_t*)>
        twoD;
};

struct RowResult {
    int16_t status = 0;
    size_t pos = 0;
    uint16_t endOfPage = 0;
    std::vector<uint8_t> bytes;  // the row and its spare bytes
    bool operator==(const RowResult&) const = default;
};

// Decodes a strip row by row as the strip reader does (EOL and tag bit for
// T.4, each row against the one before, the first against white).
std::vector<RowResult> DecodeStrip(const Decoders& d, const std::vector<uint8_t>& coded, Coding coding,
                                   uint32_t width, uint32_t rows, FaxHarness& h, bool dirtyRows) {
    const size_t rowBytes = (width + 7) / 8;
    std::vector<uint8_t> buf(coded);
    buf.resize(coded.size() + 16, 0xA5);  // past the data: must not be read as data
    fax::CodedBits c{buf.data(), coded.size() * 8, 0};
    std::vector<uint16_t> memory(fax::RowMemoryEntries(width), 0);
    std::vector<uint8_t> ref(rowBytes + 8, 0), row(rowBytes + 8, 0);
    std::vector<RowResult> out;
    uint16_t endOfPage = 0;
    for (uint32_t y = 0; y < rows && endOfPage == 0 && c.pos < c.totalBits; ++y) {
        std::fill(row.begin(), row.end(), uint8_t(0));
        for (size_t i = rowBytes; i < row.size(); ++i) row[i] = uint8_t(0x3C + i);
        if (dirtyRows && y % 5 == 2) row[y % rowBytes] = 0x81;
        RowResult r;
        bool twoD = coding == Coding::T6;
        if (coding != Coding::T6) {
            r.status = fax::FindEol(c) == 0 ? int16_t(-1) : int16_t(0);
            if (coding == Coding::T4TwoD && c.pos < c.totalBits) {
                twoD = ((buf[c.pos >> 3] >> (7 - (c.pos & 7))) & 1) == 0;
                ++c.pos;
            }
        }
        if (c.pos < c.totalBits) {
            const int16_t s = twoD ? d.twoD(c, h.reader().whiteLookup, h.reader().blackLookup, row.data(), width,
                                            ref.data(), memory.data(), &endOfPage)
                                   : d.mh(c, h.reader().whiteLookup, h.reader().blackLookup, row.data(), width,
                                          coding == Coding::T4TwoD ? memory.data() : nullptr);
            if (s != 0) r.status = s;
        }
        r.pos = c.pos;
        r.endOfPage = endOfPage;
        r.bytes = row;
        out.push_back(r);
        std::copy(row.begin(), row.begin() + rowBytes, ref.begin());
    }
    return out;
}

// Pages of several kinds: a scanned page, a document page, random rows
// (vertical codes and fresh runs), noise of a given density.
std::vector<Pixels> MakePage(uint32_t kind, uint32_t width, uint32_t height, Rng& rng) {
    std::vector<Pixels> rows;
    auto fromBilevel = [&](const tjtest::Bilevel& b) {
        for (uint32_t y = 0; y < height; ++y) rows.push_back(faxenc::unpackRow(b.bits.data() + y * b.rowBytes(), width));
    };
    switch (kind % 4) {
    case 0: fromBilevel(tjtest::scannedPage(width, height, 100 + rng.below(250), rng.next() | 1, rng.below(2) == 0)); break;
    case 1: fromBilevel(tjtest::documentPage(width, height, rng.next() | 1)); break;
    case 2: rows = makeRows(height, width, rng.next()); break;
    default: {
        const uint32_t density = 1 + rng.below(50);  // percent black
        for (uint32_t y = 0; y < height; ++y) {
            Pixels row(width, 0);
            for (auto& p : row) p = rng.below(100) < density;
            rows.push_back(row);
        }
    }
    }
    return rows;
}

void Damage(std::vector<uint8_t>& coded, uint32_t how, Rng& rng) {
    if (coded.empty()) return;
    switch (how) {
    case 0: break;  // intact
    case 1:         // a few bits flipped
    case 2:         // many bits flipped
        for (uint32_t k = 0, n = how == 1 ? 1 + rng.below(4) : 1 + uint32_t(coded.size() / 20); k < n; ++k)
            coded[rng.below(uint32_t(coded.size()))] ^= uint8_t(1u << rng.below(8));
        break;
    case 3: {  // a stretch of bytes overwritten
        const uint32_t at = rng.below(uint32_t(coded.size()));
        for (uint32_t i = at; i < coded.size() && i < at + 1 + rng.below(40); ++i) coded[i] = uint8_t(rng.next());
        break;
    }
    case 4:  // cut short
        coded.resize(rng.below(uint32_t(coded.size())));
        break;
    default:  // garbage, biased towards zero bits and short codes now and then
        for (auto& b : coded) b = uint8_t(rng.below(3) == 0 ? rng.next() & rng.next() : rng.next());
        break;
    }
}

TEST(CcittDifferential, RandomAndDamagedPagesDecodeAsTheReferenceDecodersDid) {
    const Decoders now{[](auto&&... a) { return fax::DecodeMhRow(a...); },
                       [](auto&&... a) { return fax::Decode2dRow(a...); }};
    const Decoders before{[](auto&&... a) { return faxref::DecodeMhRow(a...); },
                          [](auto&&... a) { return faxref::Decode2dRow(a...); }};
    Rng rng{0x1234567u};
    const uint32_t widths[] = {1, 7, 8, 63, 64, 65, 130, 333, 1728, 2560};
    const Coding codings[] = {Coding::T4OneD, Coding::T4TwoD, Coding::T6};
    size_t rowsCompared = 0;
    for (uint32_t page = 0; page < 240; ++page) {
        const uint32_t width = widths[page % std::size(widths)];
        const uint32_t height = width >= 1000 ? 40 + rng.below(40) : 20 + rng.below(60);
        const auto rows = MakePage(page / std::size(widths), width, height, rng);
        FaxHarness h(4, uint16_t(width));
        for (Coding coding : codings) {
            faxenc::EncodeOptions options;
            options.fill = rng.below(2) == 0;
            options.k = 1 + int(rng.below(4));
            options.endOfBlock = rng.below(2) == 0;
            const auto intact = faxenc::encodeStrip(rows, coding, options);
            for (uint32_t how = 0; how < 6; ++how) {
                std::vector<uint8_t> coded = intact;
                Damage(coded, how, rng);
                SCOPED_TRACE("page " + std::to_string(page) + " width " + std::to_string(width) + " coding " +
                             std::to_string(int(coding)) + " damage " + std::to_string(how));
                const bool dirty = rng.below(4) == 0;
                const auto a = DecodeStrip(now, coded, coding, width, height + 2, h, dirty);
                const auto b = DecodeStrip(before, coded, coding, width, height + 2, h, dirty);
                ASSERT_EQ(a.size(), b.size());
                for (size_t y = 0; y < a.size(); ++y) {
                    ASSERT_EQ(a[y].status, b[y].status) << "row " << y;
                    ASSERT_EQ(a[y].pos, b[y].pos) << "row " << y;
                    ASSERT_EQ(a[y].endOfPage, b[y].endOfPage) << "row " << y;
                    ASSERT_EQ(a[y].bytes, b[y].bytes) << "row " << y;
                }
                if (how == 0 && !dirty) {
                    for (size_t y = 0; y < rows.size() && y < a.size(); ++y)
                        ASSERT_EQ(faxenc::unpackRow(a[y].bytes.data(), width), rows[y]) << "row " << y;
                }
                rowsCompared += a.size();
            }
        }
    }
    EXPECT_GT(rowsCompared, 10000u);
}

}  // namespace
