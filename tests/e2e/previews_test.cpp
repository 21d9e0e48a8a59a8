// Previews (host option 273251): every section delivered at 1/2, 1/4 or
// 1/8 of its size each way, each pixel the mean of its block of the full
// decode (bilevel and grey rows as 8-bit grey, palette rows as RGB), the
// header announcing the reduced size; positions taken at a reduction
// return exactly, and a position taken at another reduction is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/hostile_fixtures.h"
#include "host/decode.h"
#include "host/file_handle.h"
#include "host/nebo_ut.h"
#include "support/loaded_filter.h"

namespace {

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

// The reduction asked for while it lives.
class Reduction {
public:
    explicit Reduction(uint32_t factor) { UTSetGlobalOption(kOptionReduction, factor); }
    ~Reduction() { UTClearGlobalOption(kOptionReduction); }
    Reduction(const Reduction&) = delete;
    Reduction& operator=(const Reduction&) = delete;
};

// The 8-bit channels (1 grey, 3 RGB) of a delivered row; false for a layout
// a preview keeps at full size.
bool Channels(const tjhost::SectionResult& s, const std::vector<uint8_t>& row, std::vector<uint8_t>* out,
              uint32_t* channels) {
    const BitmapHeader& h = s.header;
    const uint32_t bits = h.bitsPerPixel;
    out->clear();
    if ((h.flags & kBitmapRgb24) && bits == 24) {
        *channels = 3;
        out->assign(row.begin(), row.begin() + 3 * size_t{h.width});
        return true;
    }
    if (!(h.flags & (kBitmapGreyScale | kBitmapBiLevel | kBitmapPaletted)) || bits < 1 || bits > 8) return false;
    const bool palette = (h.flags & kBitmapPaletted) != 0;
    *channels = palette ? 3 : 1;
    const uint32_t max = (1u << bits) - 1;
    for (uint32_t x = 0; x < h.width; ++x) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < bits; ++k) {
            const uint64_t b = uint64_t{x} * bits + k;
            v = (v << 1) | ((row[b / 8] >> (7 - b % 8)) & 1u);
        }
        if (palette) {
            const tjhost::PaletteColor c = v < s.palette.size() ? s.palette[v] : tjhost::PaletteColor{0, 0, 0};
            out->insert(out->end(), {c.red, c.green, c.blue});
        } else {
            out->push_back(static_cast<uint8_t>((v * 255 + max / 2) / max));
        }
    }
    return true;
}

// The full decode box-filtered: each pixel the rounded mean of its block.
std::vector<std::vector<uint8_t>> BoxFiltered(const tjhost::SectionResult& s, uint32_t factor, uint32_t* channels) {
    const uint32_t width = s.header.width, rows = static_cast<uint32_t>(s.rows.size());
    const uint32_t outWidth = (width + factor - 1) / factor;
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> px;
    for (uint32_t y0 = 0; y0 < rows; y0 += factor) {
        std::vector<uint32_t> sum, n;
        for (uint32_t y = y0; y < y0 + factor && y < rows; ++y) {
            if (!Channels(s, s.rows[y], &px, channels)) return {};
            sum.resize(size_t{outWidth} * *channels);
            n.resize(outWidth);
            for (uint32_t x = 0; x < width; ++x) {
                for (uint32_t c = 0; c < *channels; ++c) sum[size_t{x / factor} * *channels + c] += px[size_t{x} * *channels + c];
                ++n[x / factor];
            }
        }
        std::vector<uint8_t> row(size_t{outWidth} * *channels);
        for (size_t i = 0; i < row.size(); ++i) {
            const uint32_t count = n[i / *channels];
            row[i] = static_cast<uint8_t>((sum[i] + count / 2) / count);
        }
        out.push_back(row);
    }
    return out;
}

TEST(Previews, EveryKindIsTheBoxFilteredFullDecode) {
    ASSERT_TRUE(filter());
    size_t reduced = 0;
    for (const auto& f : tjhostile::allFixtures()) {
        const auto full = tjhost::decodeBytes(filter(), f.bytes, {});
        for (uint32_t factor : {2u, 4u, 8u}) {
            SCOPED_TRACE(f.name + " at 1/" + std::to_string(factor));
            Reduction asked(factor);
            const auto small = tjhost::decodeBytes(filter(), f.bytes, {});
            ASSERT_EQ(small.openStatus, full.openStatus);
            ASSERT_EQ(small.sections.size(), full.sections.size());
            for (size_t i = 0; i < full.sections.size(); ++i) {
                const auto& whole = full.sections[i].result;
                const auto& part = small.sections[i].result;
                EXPECT_EQ(small.sections[i].status, full.sections[i].status) << "section " << i;
                if (whole.rows.empty() || !whole.haveHeader) continue;
                uint32_t channels = 0;
                const auto want = BoxFiltered(whole, factor, &channels);
                if (want.empty()) {
                    // A layout kept at full size (alpha rows).
                    EXPECT_EQ(part.header.width, whole.header.width);
                    EXPECT_EQ(part.rows, whole.rows);
                    continue;
                }
                ++reduced;
                EXPECT_EQ(part.header.width, (whole.header.width + factor - 1) / factor);
                EXPECT_EQ(part.header.height, (whole.header.height + factor - 1) / factor);
                EXPECT_EQ(part.header.bitsPerPixel, 8 * channels);
                EXPECT_EQ(part.header.flags & kBitmapRgb24, channels == 3 ? uint32_t{kBitmapRgb24} : 0u);
                EXPECT_EQ(part.header.flags & kBitmapBottomUpRows, whole.header.flags & kBitmapBottomUpRows);
                EXPECT_TRUE(part.palette.empty());
                ASSERT_EQ(part.rows.size(), want.size()) << "section " << i;
                for (size_t y = 0; y < want.size(); ++y)
                    ASSERT_EQ(std::vector<uint8_t>(part.rows[y].begin(), part.rows[y].begin() + want[y].size()),
                              want[y])
                        << "section " << i << " row " << y;
                EXPECT_EQ(part.breaks.back(), whole.breaks.back());
            }
        }
    }
    EXPECT_GT(reduced, 30u);
}

TEST(Previews, PositionsTakenAtAReductionReturnExactly) {
    ASSERT_TRUE(filter());
    for (const auto& f : tjhostile::allFixtures()) {
        for (uint32_t factor : {2u, 8u}) {
            SCOPED_TRACE(f.name + " at 1/" + std::to_string(factor));
            Reduction asked(factor);
            auto handle = tjhost::memoryFile(f.bytes);
            const auto report = tjhost::verifyPositions(filter(), handle->handle(), f.fileType, 3, factor);
            for (const auto& s : report.sections) EXPECT_EQ(s.mismatches, 0u) << s.firstMismatch;
        }
    }
}

TEST(Previews, APositionTakenAtAnotherReductionIsRefused) {
    ASSERT_TRUE(filter());
    const auto fixtures = tjhostile::allFixtures();
    for (const char* name : {"tiff-lzw-grey8", "tiff-fax-g4", "jpeg-420", "tiff-jpeg-c7-tables"}) {
        SCOPED_TRACE(name);
        const tjhostile::Fixture* f = nullptr;
        for (const auto& x : fixtures)
            if (x.name == name) f = &x;
        ASSERT_NE(f, nullptr);
        auto handle = tjhost::memoryFile(f->bytes);
        tjhost::Stream s(filter(), handle->handle(), f->fileType);
        std::vector<uint8_t> atFour, atFull;
        {
            Reduction asked(4);
            ASSERT_EQ(s.open(), 0);
            ASSERT_EQ(s.section(), 0);
            s.rowsPerRead = 1;
            s.read();
            atFour = s.position();
        }
        ASSERT_EQ(s.seek(atFour), kStatusReductionMismatch);
        const size_t before = s.current.rows.size();
        EXPECT_EQ(s.read(), kStatusReductionMismatch);
        EXPECT_EQ(s.current.rows.size(), before);
        // A position of this reduction (full size) is taken again.
        s.close();
        ASSERT_EQ(s.open(), 0);
        ASSERT_EQ(s.section(), 0);
        atFull = s.position();
        s.read();
        const auto firstRow = s.current.rows.back();
        ASSERT_EQ(s.seek(atFull), 0);
        ASSERT_EQ(s.read(), 0);
        EXPECT_EQ(s.current.rows.back(), firstRow);
        s.close();
    }
}

}  // namespace
