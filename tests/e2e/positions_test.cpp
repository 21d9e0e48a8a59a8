// Positions as a host uses them: every saved position of every kind of
// image, returned to in a shuffled order, gives the rows of the first pass
// again, to the end of the stream; plus the cases where a position belongs
// to another image than the one held.
#include <gtest/gtest.h>

#include "support/loaded_filter.h"
#include "hostile_fixtures.h"
#include "host/decode.h"
#include "host/file_handle.h"
#include "support/tiffcp.h"

namespace {

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

void expectPositionsHold(const std::vector<uint8_t>& bytes, uint16_t type, const std::string& name) {
    for (uint32_t every : {1u, 3u, 7u}) {
        auto file = tjhost::memoryView(bytes.data(), bytes.size());
        auto report = tjhost::verifyPositions(filter(), file->handle(), type, every, 99 + every);
        ASSERT_EQ(report.openStatus, 0) << name;
        ASSERT_FALSE(report.sections.empty()) << name;
        for (size_t i = 0; i < report.sections.size(); ++i) {
            EXPECT_GT(report.sections[i].positions, 0u) << name << " section " << i + 1;
            EXPECT_EQ(report.sections[i].mismatches, 0u)
                << name << " every " << every << ": " << report.sections[i].firstMismatch;
        }
    }
}

TEST(Positions, EveryFixtureKind) {
    ASSERT_TRUE(filter());
    for (const auto& f : tjhostile::allFixtures()) {
        SCOPED_TRACE(f.name);
        expectPositionsHold(f.bytes, f.fileType, f.name);
    }
}

// The fax codings as libtiff writes them, several rows per strip, both fill
// orders: the decoder's coding position and reference row come back.
TEST(Positions, FaxStripsFromTiffcp) {
    ASSERT_TRUE(tjtest::haveTiffcp());
    tjtest::Bilevel page = tjtest::documentPage(203, 61, 4);
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {page.width});
    ifd.set(257, tjtest::kShort, {page.height});
    ifd.set(258, tjtest::kShort, {1});
    ifd.set(259, tjtest::kShort, {1});
    ifd.set(262, tjtest::kShort, {0});
    ifd.set(278, tjtest::kShort, {page.height});
    ifd.setStrips({page.bits});
    const auto source = w.finish();
    const std::vector<std::vector<std::string>> variants = {
        {"-c", "g3", "-r", "16"},     {"-c", "g3:2d", "-r", "16"}, {"-c", "g3:fill", "-r", "9"},
        {"-c", "g3:2d:fill", "-r", "61"}, {"-c", "g4", "-r", "16"},  {"-c", "g4", "-f", "lsb2msb", "-r", "7"},
        {"-c", "lzw", "-r", "5"},     {"-c", "packbits", "-r", "5"}};
    for (const auto& v : variants) {
        std::vector<uint8_t> file;
        ASSERT_TRUE(tjtest::tiffcp(source, v, &file));
        std::string name;
        for (const auto& a : v) name += a + " ";
        SCOPED_TRACE(name);
        expectPositionsHold(file, 1501, name);
    }
}

// A position of the first image taken, the second image read, then the
// first image's position sought: the first image comes back and the second
// follows it again.
TEST(Positions, ReturnToAnEarlierImage) {
    tjtest::TiffWriter w(true);
    for (int k = 0; k < 2; ++k) {
        tjtest::Image g = tjtest::greyImage(20 + k, 9, 3 + k);
        auto& ifd = w.addIfd();
        ifd.set(256, tjtest::kShort, {g.width});
        ifd.set(257, tjtest::kShort, {g.height});
        ifd.set(258, tjtest::kShort, {8});
        ifd.set(262, tjtest::kShort, {1});
        ifd.set(278, tjtest::kShort, {4});
        std::vector<std::vector<uint8_t>> strips;
        for (size_t at = 0; at < g.samples.size(); at += 4 * g.rowBytes())
            strips.emplace_back(g.samples.begin() + long(at),
                                g.samples.begin() + long(std::min(g.samples.size(), at + 4 * g.rowBytes())));
        ifd.setStrips(strips);
    }
    const auto bytes = w.finish();
    auto file = tjhost::memoryView(bytes.data(), bytes.size());
    tjhost::Stream s(filter(), file->handle(), 1501);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    s.rowsPerRead = 5;
    ASSERT_EQ(s.read(), 0);
    auto pos = s.position();  // row 5 of image 1, image 2 pending
    ASSERT_EQ(s.readAll(), 0);
    auto first = s.current.rows;
    ASSERT_EQ(first.size(), 9u);
    EXPECT_EQ(s.lastBreak(), uint32_t(kBreakSectionFollows));
    ASSERT_EQ(s.section(), 0);
    ASSERT_EQ(s.readAll(), 0);
    EXPECT_EQ(s.lastBreak(), uint32_t(kBreakStreamDone));
    auto second = s.current.rows;

    // Back to image 1 while image 2 is held: no new header, the same rows.
    s.current = tjhost::SectionResult{};
    s.current.header = BitmapHeader{};
    s.current.header.width = 20;
    s.current.header.bitsPerPixel = 8;
    ASSERT_EQ(s.seek(pos), 0);
    s.rowsPerRead = 0;
    ASSERT_EQ(s.readAll(), 0);
    EXPECT_EQ(s.current.sectionKindCalls, 0u);
    EXPECT_FALSE(s.current.haveHeader);
    ASSERT_EQ(s.current.rows.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(s.current.rows[i], first[5 + i]);
    EXPECT_EQ(s.lastBreak(), uint32_t(kBreakSectionFollows)) << "the second image is pending again";
    ASSERT_EQ(s.section(), 0);
    ASSERT_EQ(s.readAll(), 0);
    EXPECT_EQ(s.current.rows, second);
}

}  // namespace
