// Previews (host option 273251): every section delivered at 1/2, 1/4 or
// 1/8 of its size each way, each pixel the mean of its block of the full
// decode (bilevel and grey rows as 8-bit grey, palette rows as RGB; JPEG
// rows from the reduced inverse DCT within a mean of 2 of it), the
// header announcing the reduced size; positions taken at a reduction
// return exactly, and a position taken at another reduction is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/hostile_fixtures.h"
#include "e2e/reduced_pixels.h"
#include "host/decode.h"
#include "host/file_handle.h"
#include "host/nebo_ut.h"
#include "support/loaded_filter.h"

namespace {

using tjtest::BoxFiltered;
using tjtest::Reduction;

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

// Fixtures whose pixels the JPEG decoder makes at the reduced size (JFIF,
// JPEG inside TIFF; of tiles those within the image).
bool JpegDecoderReduces(const std::string& name) {
    return name.rfind("jpeg-", 0) == 0 || name.rfind("tiff-jpeg-", 0) == 0;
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
                if (JpegDecoderReduces(f.name)) {
                    // The reduced inverse DCT: close to the box filter of
                    // the full decode, not equal (jpeg_previews_test.cpp).
                    // Four components are converted after the reduction,
                    // and the mean of products of ink and K is not the
                    // product of their means where they vary apart within
                    // a block: far in this fixture's uniform noise.
                    const double bound = f.name == "jpeg-cmyk-adobe" ? 8.0 : 2.0;
                    EXPECT_LE(tjtest::Compare(part.rows, want).mean, bound) << "section " << i;
                } else {
                    for (size_t y = 0; y < want.size(); ++y)
                        ASSERT_EQ(std::vector<uint8_t>(part.rows[y].begin(), part.rows[y].begin() + want[y].size()),
                                  want[y])
                            << "section " << i << " row " << y;
                }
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
