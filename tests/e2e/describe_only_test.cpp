// The host option that asks for the sections' descriptions only: every
// section is set up as in a full read (the same headers, palettes and
// refusals, the same number of sections), and no row is delivered.
#include <gtest/gtest.h>

#include <cstring>

#include "e2e/hostile_fixtures.h"
#include "host/decode.h"
#include "support/loaded_filter.h"

namespace {

TEST(DescribeOnly, EverySectionIsSetUpAndNoRowDecoded) {
    for (const auto& f : tjhostile::allFixtures()) {
        SCOPED_TRACE(f.name);
        tjhost::DecodeOptions full;
        full.fileType = f.fileType;
        tjhost::DecodeOptions describe = full;
        describe.describeOnly = true;
        const auto decoded = tjhost::decodeBytes(tjtest::loadedFilter(), f.bytes, full);
        const auto described = tjhost::decodeBytes(tjtest::loadedFilter(), f.bytes, describe);
        EXPECT_EQ(described.openStatus, decoded.openStatus);
        ASSERT_EQ(described.sections.size(), decoded.sections.size());
        for (size_t i = 0; i < decoded.sections.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& d = decoded.sections[i];
            const auto& s = described.sections[i];
            EXPECT_EQ(s.result.haveHeader, d.result.haveHeader);
            EXPECT_EQ(0, std::memcmp(&s.result.header, &d.result.header, sizeof d.result.header));
            EXPECT_EQ(s.result.palette.size(), d.result.palette.size());
            EXPECT_EQ(s.refused, d.refused);
            EXPECT_EQ(s.status, d.refused ? d.status : 0);
            EXPECT_TRUE(s.result.rows.empty());
            ASSERT_FALSE(s.result.breaks.empty());
            EXPECT_EQ(s.result.breaks.back(), d.result.breaks.back()) << "the same end: 3 or 2";
        }
    }
}

// --section K's way to its section: the ones before it are set up without
// their rows, and section K's rows are those of a full read.
TEST(DescribeOnly, OneSectionAfterOthersSetUpOnly) {
    for (const auto& f : tjhostile::allFixtures()) {
        tjhost::DecodeOptions full;
        full.fileType = f.fileType;
        const auto decoded = tjhost::decodeBytes(tjtest::loadedFilter(), f.bytes, full);
        if (decoded.sections.size() < 2) continue;
        SCOPED_TRACE(f.name);
        for (size_t k = 0; k < decoded.sections.size(); ++k) {
            tjhost::DecodeOptions one = full;
            one.onlySection = static_cast<int>(k);
            const auto only = tjhost::decodeBytes(tjtest::loadedFilter(), f.bytes, one);
            ASSERT_EQ(only.sections.size(), 1u);
            EXPECT_EQ(only.sections[0].result.rows, decoded.sections[k].result.rows) << k;
            EXPECT_EQ(only.sections[0].status, decoded.sections[k].status) << k;
        }
    }
}

}  // namespace
