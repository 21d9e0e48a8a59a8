// A position that lands in another image than the one held sets that image
// up as its section did: the same plan, reader, status and bitmap header,
// the same palette and the same rows, for every kind of image; and the
// host's refusal of LZW holds for a seek as for a section.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/jpeg_link.h"
#include "base/instance.h"
#include "hostile_fixtures.h"
#include "host/driver.h"
#include "host/file_handle.h"
#include "host/nebo_ut.h"
#include "support/loaded_filter.h"
#include "tiff/fields.h"

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

// The file with a small grey image put before its first image: a new first
// directory, appended at the end, chained to the file's own first one.
// Empty for files that are not classic TIFF from their first byte.
std::vector<uint8_t> WithGreyImageFirst(std::vector<uint8_t> file) {
    if (file.size() < 8) return {};
    const bool big = file[0] == 'M' && file[1] == 'M';
    if (!big && !(file[0] == 'I' && file[1] == 'I')) return {};
    auto get = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int k = 0; k < n; ++k) v |= uint32_t(file[at + k]) << (8 * (big ? n - 1 - k : k));
        return v;
    };
    if (get(2, 2) != 42) return {};
    auto put = [&](uint32_t v, int n) {
        for (int k = 0; k < n; ++k) file.push_back(uint8_t(v >> (8 * (big ? n - 1 - k : k))));
    };
    const uint32_t firstIfd = get(4, 4);
    if (file.size() % 2) file.push_back(0);
    const auto strip = uint32_t(file.size());
    for (uint8_t v : {0, 60, 120, 180, 240, 200, 100, 20}) file.push_back(v);  // 4 x 2 pixels
    const auto ifd = uint32_t(file.size());
    const uint32_t entries[][3] = {{256, 3, 4}, {257, 3, 2}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                   {273, 4, strip}, {277, 3, 1}, {278, 3, 2}, {279, 4, 8}};
    put(9, 2);
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(1, 4);
        if (e[1] == 3) {
            put(e[2], 2);
            put(0, 2);
        } else {
            put(e[2], 4);
        }
    }
    put(firstIfd, 4);
    for (int k = 0; k < 4; ++k) file[4 + k] = uint8_t(ifd >> (8 * (big ? 3 - k : k)));
    return file;
}

// What the set-up of the held image left, as the section reported it.
struct SetUpState {
    int16_t sectionStatus = 0;
    RowSource source = RowSource::Refused;
    bool haveReader = false;
    BitmapHeader header{};
    std::vector<uint32_t> colorMap;
    uint16_t jpegComponents = 0;
};

SetUpState StateOf(InstanceRecord* rec) {
    SetUpState s;
    s.sectionStatus = rec->work.sectionStatus;
    s.source = rec->work.plan.source;
    s.haveReader = rec->work.strips != nullptr;
    s.header = rec->work.header;
    const Imag& m = rec->work.imag;
    if (FieldPresent(m, kSlotColorMap))
        for (uint32_t i = 0; i < m.fields[kSlotColorMap].count; ++i) s.colorMap.push_back(FieldValue(m, kSlotColorMap, i));
    if (IsJpegSource(rec->work.plan) && s.sectionStatus == 0) s.jpegComponents = uint16_t(Jpeg(rec).output_components);
    return s;
}

void ExpectSameState(const SetUpState& a, const SetUpState& b) {
    EXPECT_EQ(a.sectionStatus, b.sectionStatus);
    EXPECT_EQ(int(a.source), int(b.source));
    EXPECT_EQ(a.haveReader, b.haveReader);
    EXPECT_EQ(0, std::memcmp(&a.header, &b.header, sizeof a.header)) << "bitmap header";
    EXPECT_EQ(a.colorMap, b.colorMap);
    EXPECT_EQ(a.jpegComponents, b.jpegComponents);
}

struct Section {
    SetUpState state;
    BitmapHeader sent{};
    std::vector<tjhost::PaletteColor> palette;
    Rows rows;
};

struct Taken {
    size_t section;
    size_t row;
    std::vector<uint8_t> area;
};

TEST(SeekSetUp, ASeekIntoAnotherImageSetsItUpAsItsSectionDid) {
    size_t files = 0;
    for (const auto& f : tjhostile::allFixtures()) {
        if (f.fileType != kFileTypeTiff) continue;
        const auto bytes = WithGreyImageFirst(f.bytes);
        if (bytes.empty()) continue;
        SCOPED_TRACE(f.name);
        ++files;
        auto file = tjhost::memoryView(bytes.data(), bytes.size());
        tjhost::Stream stream(tjtest::loadedFilter(), file->handle(), kFileTypeTiff);
        stream.rowsPerRead = 3;
        ASSERT_EQ(stream.open(), 0);
        // Reading: every section, positions at its start and every few rows.
        std::vector<Section> sections;
        std::vector<Taken> taken;
        while (sections.size() < 20 && stream.section() == 0) {
            Section s;
            s.state = StateOf(stream.record());
            s.sent = stream.current.header;
            s.palette = stream.current.palette;
            int stuck = 0;
            while (!stream.sectionDone() && stuck < 2) {
                taken.push_back({sections.size(), stream.current.rows.size(), stream.position()});
                const size_t before = stream.current.rows.size();
                stream.read();
                stuck = stream.current.rows.size() == before ? stuck + 1 : 0;
            }
            s.rows = stream.current.rows;
            sections.push_back(s);
            if (stream.lastBreak() != kBreakSectionFollows) break;
        }
        ASSERT_GE(sections.size(), 2u);
        for (const Section& s : sections) {
            // The set-up's header is the one the section sent.
            EXPECT_EQ(0, std::memcmp(&s.state.header, &s.sent, sizeof s.sent));
        }
        // Seeking: the last positions first, so that nearly every seek lands
        // in another image than the one held.
        for (size_t k = taken.size(); k-- > 0;) {
            const Taken& t = taken[k];
            SCOPED_TRACE(testing::Message() << "section " << t.section + 1 << " row " << t.row);
            // Hold the other image first.
            const Taken& other = taken[t.section == 0 ? taken.size() - 1 : 0];
            stream.seek(other.area);
            ASSERT_EQ(stream.seek(t.area), 0);
            const Section& want = sections[t.section];
            ExpectSameState(StateOf(stream.record()), want.state);
            stream.current = tjhost::SectionResult{};
            stream.current.header = want.sent;
            int stuck = 0;
            while (!stream.sectionDone() && stuck < 2) {
                const size_t before = stream.current.rows.size();
                stream.read();
                stuck = stream.current.rows.size() == before ? stuck + 1 : 0;
            }
            ASSERT_EQ(stream.current.rows.size() + t.row, want.rows.size());
            EXPECT_TRUE(std::equal(stream.current.rows.begin(), stream.current.rows.end(),
                                   want.rows.begin() + long(t.row)));
            // The section after it sets up as in the first reading.
            if (t.section + 1 < sections.size()) {
                ASSERT_EQ(stream.section(), 0);
                const Section& next = sections[t.section + 1];
                ExpectSameState(StateOf(stream.record()), next.state);
                EXPECT_EQ(0, std::memcmp(&stream.current.header, &next.sent, sizeof next.sent));
                EXPECT_EQ(stream.current.palette.size(), next.palette.size());
            }
        }
    }
    EXPECT_GT(files, 20u);
}

TEST(SeekSetUp, TheHostsRefusalOfLzwHoldsForASeek) {
    for (const auto& f : tjhostile::allFixtures()) {
        if (f.name != "tiff-lzw-grey8") continue;
        const auto bytes = WithGreyImageFirst(f.bytes);
        ASSERT_FALSE(bytes.empty());
        auto file = tjhost::memoryView(bytes.data(), bytes.size());
        tjhost::Stream stream(tjtest::loadedFilter(), file->handle(), kFileTypeTiff);
        ASSERT_EQ(stream.open(), 0);
        ASSERT_EQ(stream.section(), 0);
        const auto first = stream.position();
        stream.readAll();
        ASSERT_EQ(stream.section(), 0);
        stream.read();
        const auto inLzw = stream.position();
        stream.seek(first);
        UTSetGlobalOption(kOptionRefuseLzw, 1);
        // The section of the LZW image is refused, and so is a seek into it.
        EXPECT_EQ(stream.seek(inLzw), tjhost::kStatusBailedOut);
        EXPECT_EQ(stream.seek(first), 0);
        // After a seek no header comes: rows are measured by the grey image's.
        stream.current = tjhost::SectionResult{};
        stream.current.header.width = 4;
        stream.current.header.bitsPerPixel = 8;
        stream.readAll();
        EXPECT_EQ(stream.section(), tjhost::kStatusBailedOut);
        UTClearGlobalOption(kOptionRefuseLzw);
        return;
    }
    FAIL() << "no LZW fixture";
}

}  // namespace
