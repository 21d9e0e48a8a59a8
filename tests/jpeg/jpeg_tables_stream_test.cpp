/*
 * The decoder driven the way JPEG inside TIFF drives it: the tables come
 * from a tables-only stream (SOI DQT DHT EOI), the image from a separate
 * stream without tables, both read through the same data source, and the
 * pipeline then runs on the state however it was filled. The rows must
 * equal those of the same image as one interchange stream.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "frame/jfif.h"
#include "base/instance.h"
#include "host/driver.h"
#include "host/file_handle.h"
#include "jpeg/codes.h"
#include "jpeg/markers.h"
#include "jpeg/memory.h"
#include "jpeg/method_selection.h"
#include "jpeg/pipeline.h"
#include "jpeg/source.h"
#include "support/images.h"
#include "support/jpeg_encoder.h"
#include "support/instance_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Collected {
    std::vector<Bytes> rows;
    size_t rowBytes = 0;
    std::vector<uint32_t> breaks;
    std::vector<uint32_t> strips;
};

Collected* collectorOf(InstanceRecord* rec) {
    return reinterpret_cast<Collected*>(uintptr_t((uint64_t(rec->host.userWord2) << 32) | rec->host.userWord1));
}

// The decoder's events as the test sees them: strips entered are counted
// (the data stay where they are), errors go to the host as the frame's.
struct CountStrips final : JpegEvents {
    InstanceRecord* rec;
    JpegEvents* frame;
    void ReportError() override { frame->ReportError(); }
    void EnterStrip(uint32_t strip) override { collectorOf(rec)->strips.push_back(strip); }
};

void onRow(const uint8_t* row, uint32_t w1, uint32_t w2) {
    auto* c = reinterpret_cast<Collected*>(uintptr_t((uint64_t(w2) << 32) | w1));
    c->rows.emplace_back(row, row + c->rowBytes);
}

int32_t onBreak(uint32_t code, uint32_t, uint32_t w1, uint32_t w2) {
    auto* c = reinterpret_cast<Collected*>(uintptr_t((uint64_t(w2) << 32) | w1));
    c->breaks.push_back(code);
    return 0;
}

TEST(JpegTablesStream, TablesOnlyThenImageStream) {
    const tjtest::Image img = tjtest::photoRgb(37, 29);
    tjtest::JpegOptions opt;
    opt.sampling = tjtest::kSampling420;
    opt.restartInterval = 2;
    const Bytes whole = tjtest::encodeJpeg(img, opt);
    opt.layout = tjtest::StreamLayout::TablesOnly;
    const Bytes tables = tjtest::encodeJpeg(img, opt);
    opt.layout = tjtest::StreamLayout::NoTables;
    const Bytes image = tjtest::encodeJpeg(img, opt);
    ASSERT_FALSE(whole.empty());
    ASSERT_FALSE(tables.empty());
    ASSERT_FALSE(image.empty());

    // Reference rows: the interchange stream through the entry points.
    std::string err;
    auto filter = tjhost::Filter::load(tjhost::Filter::defaultPath(), &err);
    ASSERT_TRUE(filter) << err;
    auto wholeFile = tjhost::memoryFile(whole);
    tjhost::Stream s(filter, wholeFile->handle(), 1535);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    ASSERT_EQ(s.readAll(), 0);
    const std::vector<Bytes> reference = s.current.rows;
    s.close();

    // The two streams laid one after the other in one file.
    Bytes both = tables;
    both.insert(both.end(), image.begin(), image.end());
    auto file = tjhost::memoryFile(both);
    tjtest::Instance rec;
    Collected got;
    got.rowBytes = 3 * img.width;
    rec->host.hostRoutines[kSOPutRow - 1] = reinterpret_cast<HostRoutine>(&onRow);
    rec->host.hostRoutines[kSOSignalBreak - 1] = reinterpret_cast<HostRoutine>(&onBreak);
    uintptr_t me = reinterpret_cast<uintptr_t>(&got);
    rec->host.userWord1 = uint32_t(me);
    rec->host.userWord2 = uint32_t(uint64_t(me) >> 32);
    rec->work.fileHandle = file->handle();
    JpegDecoder* r = rec.dec();
    JpegDecoder& js = *r;

    initial_vars(r);
    ASSERT_EQ(jpeg_next_byte(r), 0xFF);
    ASSERT_EQ(jpeg_next_byte(r), 0xD8);
    get_soi(r);
    ASSERT_EQ(process_tables(r), kM_EOI);
    ASSERT_NE(js.ac_tables[0], nullptr);
    // The image stream: a fresh buffer load from its offset.
    jpeg_source_at(uint32_t(tables.size()), r);
    ASSERT_EQ(jpeg_next_byte(r), 0xFF);
    ASSERT_EQ(jpeg_next_byte(r), 0xD8);
    get_soi(r);
    int m = process_tables(r);
    ASSERT_EQ(m, kM_SOF0);
    ASSERT_EQ(get_sof(m, r), 0);
    ASSERT_EQ(read_scan_header(r), 1);
    ASSERT_EQ(initial_setup(r), 1);
    js.color_space = kCsYCbCr;
    ASSERT_EQ(jpeg_check_decodable(r), kStatusOk);
    ASSERT_EQ(d_initial_method_selection(r), 1);
    js.color_convert_init(r);
    jpeg_take_first_mark(0, r);
    // Strips of one MCU row (16 rows of the two): strip 1 is entered before
    // MCU row 1.
    CountStrips events;
    events.rec = rec.get();
    events.frame = js.events;
    js.strip_mcu_rows = 1;
    js.strip_streams = 1;
    js.events = &events;
    simple_dcontroller(rec.get());
    js.events = events.frame;
    EXPECT_EQ(got.strips, (std::vector<uint32_t>{1}));
    EXPECT_EQ(got.rows, reference);
    ASSERT_FALSE(got.breaks.empty());
    EXPECT_EQ(got.breaks.back(), 2u);
}

TEST(JpegOpenMemory, EveryFailedAllocationRefusesTheOpen) {
    const Bytes bytes = tjtest::encodeJpeg(tjtest::photoRgb(20, 12), tjtest::JpegOptions{});
    ASSERT_FALSE(bytes.empty());
    bool opened = false;
    for (uint32_t budget = 0; budget < 12 && !opened; ++budget) {
        auto file = tjhost::memoryFile(bytes);
        tjtest::Instance rec;
        rec.jpeg().alloc_limited = 1;
        rec.jpeg().alloc_budget = budget;
        int16_t status = DoJFIFOpen(file->handle(), rec.get());
        if (status == 0) {
            opened = true;
            EXPECT_NE(rec.jpeg().cr_r_table, nullptr);
        } else {
            EXPECT_EQ(status, kStatusBadStream) << budget;
        }
        free_all(rec.dec());
    }
    EXPECT_TRUE(opened);
}

TEST(JpegOpenMemory, HugeFrameFromATinyFile) {
    // 32767 x 32767 from a few hundred bytes: the buffers are one row set
    // (bounded by the 16-bit dimensions), and rows come as asked for.
    Bytes b = {0xFF, 0xD8};
    auto seg = [&b](uint8_t marker, Bytes body) {
        b.insert(b.end(), {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)});
        b.insert(b.end(), body.begin(), body.end());
    };
    Bytes q = {0};
    q.insert(q.end(), 64, 1);
    seg(0xDB, q);
    Bytes h = {0x00, 1};
    h.insert(h.end(), 15, 0);
    h.push_back(0);
    h.push_back(0x10);
    h.push_back(1);
    h.insert(h.end(), 15, 0);
    h.push_back(0);
    seg(0xC4, h);
    seg(0xC0, {8, 0x7F, 0xFF, 0x7F, 0xFF, 1, 1, 0x22, 0});
    seg(0xDA, {1, 1, 0x00, 0, 63, 0});
    b.insert(b.end(), 100, 0);
    std::string err;
    auto filter = tjhost::Filter::load(tjhost::Filter::defaultPath(), &err);
    ASSERT_TRUE(filter) << err;
    auto file = tjhost::memoryFile(b);
    tjhost::Stream s(filter, file->handle(), 1535);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    EXPECT_EQ(s.current.header.width, 32767u);
    s.rowsPerRead = 2;
    // The data end in the first row set: the first read says so, before
    // any row; the rows then come as the decoder leaves them.
    ASSERT_EQ(s.read(), kStatusJpegCut);
    EXPECT_EQ(s.current.rows.size(), 0u);
    ASSERT_EQ(s.read(), 0);
    ASSERT_EQ(s.read(), 0);
    ASSERT_EQ(s.current.rows.size(), 4u);
    EXPECT_EQ(s.current.rows[3][32766], 128);
    s.close();
}

}  // namespace
