/*
 * Save areas the filter did not write: a position with any one field set
 * to an extreme value, a position from another file, an area of all ones
 * and one of all zeros. Handed back through VwSetData and VwStreamSeek, none
 * may make the filter read or write outside its buffers (the sanitizers
 * watch), the reads after it must end, and a true position sought afterwards
 * must deliver the same rows as the first time: a refused area leaves the
 * stream usable.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "support/loaded_filter.h"
#include "e2e/hostile_fixtures.h"
#include "base/instance.h"
#include "fuzz/fuzz_drive.h"
#include "host/driver.h"
#include "host/file_handle.h"

namespace {

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

const std::vector<tjhostile::Fixture>& fixtures() {
    static const std::vector<tjhostile::Fixture> all = tjhostile::allFixtures();
    return all;
}

struct Field {
    const char* name;
    size_t offset;
    size_t size;
};

#define TJ_FIELD(f) Field{#f, offsetof(SaveArea, f), sizeof(SaveArea::f)}
const Field kFields[] = {
    TJ_FIELD(pendingIfd),          TJ_FIELD(pendingIfdCount),     TJ_FIELD(sectionIfd),
    TJ_FIELD(currentRow),          TJ_FIELD(codedByteOffset),     TJ_FIELD(codedBitOffset),
    TJ_FIELD(endOfPage),           TJ_FIELD(savedRow),            TJ_FIELD(saved_mcu_row),
    TJ_FIELD(which_view),          TJ_FIELD(emit_rows),           TJ_FIELD(emit_rows_done),
    TJ_FIELD(mark_buffer_file_pos), TJ_FIELD(mark_buffer_fill),   TJ_FIELD(mark_input_bytes_left),
    TJ_FIELD(mark_input_next),     TJ_FIELD(mark_bit_count),      TJ_FIELD(mark_bit_buffer),
    TJ_FIELD(mark_dc_predictor),   TJ_FIELD(mark_row),            TJ_FIELD(mark_restarts_left),
    TJ_FIELD(mark_next_restart_index), TJ_FIELD(savedCompression),
};
#undef TJ_FIELD

// Values a damaged field can hold: all ones (-1 when signed), the largest
// positive value, the smallest negative one (top bit alone), and one.
enum class Fill { Ones, MaxPositive, TopBit, One };

std::vector<uint8_t> filled(size_t size, Fill how) {
    std::vector<uint8_t> v(size, 0);
    // Little-endian machine layout: the top byte of a scalar is the last.
    const size_t top = size >= 4 ? 3 : size - 1;
    switch (how) {
        case Fill::Ones: std::fill(v.begin(), v.end(), 0xFF); break;
        case Fill::MaxPositive:
            for (size_t i = 0; i < size; ++i) v[i] = (i % 4 == top % 4 && (i == top || size > 4)) ? 0x7F : 0xFF;
            break;
        case Fill::TopBit:
            for (size_t i = 0; i < size; i += (size > 4 ? 4 : size)) v[i + top] = 0x80;
            break;
        case Fill::One:
            for (size_t i = 0; i < size; i += (size > 4 ? 4 : size)) v[i] = 1;
            break;
    }
    return v;
}

// Reads the current section to its end (or until reads make no progress,
// or the budget is spent); returns the rows.
std::vector<std::vector<uint8_t>> readOn(tjhost::Stream& s, size_t budget) {
    std::vector<std::vector<uint8_t>> rows;
    int stuck = 0;
    while (!s.sectionDone() && stuck < 2 && rows.size() < budget) {
        s.rowsPerRead = 16;
        const size_t breaks = s.current.breaks.size();
        s.read();
        for (auto& r : s.current.rows) rows.push_back(std::move(r));
        stuck = s.current.rows.empty() && s.current.breaks.size() == breaks ? stuck + 1 : 0;
        s.current.rows.clear();
    }
    return rows;
}

class LimitsSaveArea : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        ASSERT_TRUE(filter());
        const tjhostile::Fixture& f = fixtures()[GetParam()];
        file_ = tjhost::memoryView(f.bytes.data(), f.bytes.size());
        stream_ = std::make_unique<tjhost::Stream>(filter(), file_->handle(), f.fileType);
        ASSERT_EQ(stream_->open(), 0);
        ASSERT_EQ(stream_->section(), 0);
        header_ = stream_->current.header;
        // A true position after a few rows, and the rows that follow it.
        stream_->rowsPerRead = 5;
        stream_->read();
        stream_->current.rows.clear();
        position_ = stream_->position();
        ASSERT_EQ(position_.size(), sizeof(SaveArea));
        after_ = readOn(*stream_, 1u << 20);
        ASSERT_TRUE(stream_->sectionDone());
    }
    void TearDown() override {
        if (stream_) stream_->close();
    }

    // Seeks the damaged area, reads on (taking no bytes of the rows: the
    // host cannot know their layout), then checks a true position still works.
    void tryArea(const std::vector<uint8_t>& area, const std::string& what) {
        SCOPED_TRACE(what);
        tjhost::Stream& s = *stream_;
        s.current.header.width = 0;
        s.seek(area);
        readOn(s, 4096);
        s.current.header = header_;
        s.seek(position_);
        const auto again = readOn(s, 1u << 20);
        ASSERT_EQ(again.size(), after_.size()) << "rows after returning to a true position";
        for (size_t i = 0; i < again.size(); ++i) ASSERT_EQ(again[i], after_[i]) << "row " << i;
    }

    std::unique_ptr<tjhost::FileHandle> file_;
    std::unique_ptr<tjhost::Stream> stream_;
    BitmapHeader header_{};
    std::vector<uint8_t> position_;
    std::vector<std::vector<uint8_t>> after_;
};

TEST_P(LimitsSaveArea, EveryFieldAtItsExtremes) {
    for (const Field& field : kFields)
        for (Fill how : {Fill::Ones, Fill::MaxPositive, Fill::TopBit, Fill::One}) {
            std::vector<uint8_t> area = position_;
            const auto v = filled(field.size, how);
            std::memcpy(area.data() + field.offset, v.data(), v.size());
            tryArea(area, std::string(field.name) + " fill " + std::to_string(int(how)));
            if (HasFatalFailure()) return;
        }
}

// Values just past what each field can hold, or that name another kind
// of image than the one held (a Compression of JPEG on a strip image).
TEST_P(LimitsSaveArea, ValuesJustOutOfRange) {
    struct Value {
        Field field;
        uint32_t value;
    };
    auto field = [](const char* name) {
        for (const Field& f : kFields)
            if (std::string(f.name) == name) return f;
        return Field{name, 0, 0};
    };
    const Value values[] = {
        {field("pendingIfdCount"), 19}, {field("pendingIfdCount"), 20},
        {field("sectionIfd"), 0},       {field("sectionIfd"), 1},
        {field("sectionIfd"), 7},       {field("codedBitOffset"), 8},
        {field("codedByteOffset"), 1u << 16}, {field("endOfPage"), 1},
        {field("which_view"), 2},       {field("emit_rows"), 17},
        {field("emit_rows"), 33},       {field("emit_rows_done"), 17},
        {field("saved_mcu_row"), 1},    {field("saved_mcu_row"), 4096},
        {field("mark_buffer_fill"), 4097}, {field("mark_input_bytes_left"), 4097},
        {field("mark_input_next"), 4096}, {field("mark_input_next"), 65536},
        {field("mark_bit_count"), 33},  {field("mark_bit_count"), 64},
        {field("mark_buffer_file_pos"), 1u << 20}, {field("mark_row"), 65535},
        {field("mark_restarts_left"), 65535}, {field("mark_next_restart_index"), 8},
        {field("currentRow"), 65535},   {field("currentRow"), 65536},
        {field("savedCompression"), 1}, {field("savedCompression"), 4},
        {field("savedCompression"), 5}, {field("savedCompression"), 6},
        {field("savedCompression"), 7}, {field("savedCompression"), 32773},
    };
    for (const Value& v : values) {
        ASSERT_GT(v.field.size, 0u) << v.field.name;
        std::vector<uint8_t> area = position_;
        const size_t n = v.field.size < 4 ? v.field.size : 4;
        std::memcpy(area.data() + v.field.offset, &v.value, n);  // little-endian machine
        tryArea(area, std::string(v.field.name) + " = " + std::to_string(v.value));
        if (HasFatalFailure()) return;
    }
}

TEST_P(LimitsSaveArea, WholeAreasNotTakenFromThisStream) {
    tryArea(std::vector<uint8_t>(sizeof(SaveArea), 0xFF), "all ones");
    tryArea(std::vector<uint8_t>(sizeof(SaveArea), 0x00), "all zeros");
    tjfuzz::Rng rng(GetParam() + 1);
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> area(sizeof(SaveArea));
        for (auto& b : area) b = static_cast<uint8_t>(rng.next());
        tryArea(area, "random " + std::to_string(i));
    }
    // Positions taken in the streams of every other fixture.
    for (size_t k = 0; k < fixtures().size(); ++k) {
        if (k == GetParam()) continue;
        const tjhostile::Fixture& other = fixtures()[k];
        auto file = tjhost::memoryView(other.bytes.data(), other.bytes.size());
        tjhost::Stream s(filter(), file->handle(), other.fileType);
        std::vector<uint8_t> area;
        if (s.open() == 0 && s.section() == 0) {
            s.rowsPerRead = 3;
            s.read();
            area = s.position();
        }
        s.close();
        if (!area.empty()) tryArea(area, "position from " + other.name);
    }
}

// A true position in an image the set-up refused (rows that could not
// hold what the header announces) keeps it refused when the host returns
// to it from the next image: the seek sets the image up again, and must
// refuse it again rather than deliver its rows.
TEST(LimitsSaveAreaRefused, RefusedImageStaysRefusedAfterSeek) {
    ASSERT_TRUE(filter());
    struct Kind {
        const char* name;
        tjhostile::Layout layout;
    };
    const Kind kinds[] = {
        {"CMYK with one sample a pixel", {16, 8, 8, 1, 5, 1, 8}},
        {"CMYK with two samples a pixel", {16, 8, 8, 2, 5, 1, 8}},
        {"RGB with 48-bit samples", {16, 8, 48, 3, 2, 1, 8}},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        tjtest::TiffWriter w(false);
        auto& first = w.addIfd();
        const size_t rowBytes = (size_t(k.layout.width) * k.layout.bits * k.layout.spp + 7) / 8;
        tjhostile::fillIfd(first, k.layout, {std::vector<uint8_t>(rowBytes * k.layout.height, 0x5A)});
        auto& second = w.addIfd();
        tjhostile::fillIfd(second, {8, 4, 8, 1, 1, 1, 4}, {std::vector<uint8_t>(32, 7)});
        const auto bytes = w.finish();
        auto file = tjhost::memoryView(bytes.data(), bytes.size());
        tjhost::Stream s(filter(), file->handle(), kFileTypeTiff);
        ASSERT_EQ(s.open(), 0);
        ASSERT_EQ(s.section(), 0);
        const BitmapHeader refusedHeader = s.current.header;
        const auto position = s.position();
        readOn(s, 100);
        EXPECT_GT(s.current.errors, 0u) << "the first image is refused";
        if (!s.sectionDone() || s.lastBreak() != kBreakSectionFollows) {
            s.close();
            continue;
        }
        ASSERT_EQ(s.section(), 0);
        s.rowsPerRead = 1;
        s.read();
        // Back to the refused image, as the host knows it.
        s.current = tjhost::SectionResult{};
        s.current.header = refusedHeader;
        s.seek(position);
        const auto rows = readOn(s, 100);
        EXPECT_TRUE(rows.empty()) << rows.size() << " rows of a refused image";
        s.close();
    }
}

std::string fixtureName(const ::testing::TestParamInfo<size_t>& info) {
    std::string n = fixtures()[info.param].name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

// JPEG data (JFIF files and JPEG inside TIFF) or strip data.
std::vector<size_t> fixtureIndices(bool jpeg) {
    std::vector<size_t> out;
    for (size_t i = 0; i < fixtures().size(); ++i)
        if ((fixtures()[i].name.find("jpeg") != std::string::npos) == jpeg) out.push_back(i);
    return out;
}

INSTANTIATE_TEST_SUITE_P(TiffKinds, LimitsSaveArea, ::testing::ValuesIn(fixtureIndices(false)), fixtureName);
INSTANTIATE_TEST_SUITE_P(JpegKinds, LimitsSaveArea, ::testing::ValuesIn(fixtureIndices(true)),
                         fixtureName);

}  // namespace
