/*
 * Host failures: every fixture kind read through a host whose read or seek
 * routine fails or comes back short at the Nth call, for every N a clean
 * run reaches. A failure must be reported (a status or SOReportError)
 * before anything wrong reaches the host: no wrong row, no lost page, no
 * early end passed off as success; a short read (a host delivering in
 * pieces) changes nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/status.h"
#include "e2e/hostile_fixtures.h"
#include "host/nebo_ut.h"
#include "support/fault_host.h"
#include "support/loaded_filter.h"
#include "support/tiff_writer.h"

namespace {

using tjhostile::Fixture;
using tjtest::Fault;
using tjtest::FaultPlan;
using tjtest::FaultRun;

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

// Three pages of LZW strips in one chain: a failure between pages must not
// pass for the end of the stream.
Fixture multiPageLzw() {
    tjtest::TiffWriter w(false);
    for (uint32_t page = 0; page < 3; ++page) {
        tjhostile::Layout l{24, 20};
        l.compression = 5;
        l.rowsPerStrip = 6;
        std::vector<uint8_t> pixels(24 * 20);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * (page + 3) + page * 40);
        tjhostile::fillIfd(w.addIfd(), l, tjhostile::codeStrips(pixels, 24, 6, 1, tjhostile::Coder::Lzw));
    }
    return {"tiff-lzw-three-pages", w.finish(), kFileTypeTiff, {}};
}

// JPEG streams of several 4096-byte loads, so that failures strike inside
// the entropy-coded data: baseline with restarts, and progressive.
std::vector<Fixture> multiLoadJpegs() {
    std::vector<Fixture> out;
    tjtest::JpegOptions baseline;
    baseline.quality = 95;
    baseline.sampling = tjtest::kSampling420;
    baseline.restartInterval = 7;
    out.push_back({"jpeg-420-several-loads", tjtest::encodeJpeg(tjtest::noise(160, 96, 3, 7), baseline), kFileTypeJfif, {}});
    tjtest::JpegOptions progressive;
    progressive.quality = 95;
    progressive.sampling = tjtest::kSampling420;
    progressive.progressive = tjtest::progressiveScript(tjtest::ScanScript::Successive, 3);
    out.push_back(
        {"jpeg-progressive-several-loads", tjtest::encodeJpeg(tjtest::noise(160, 96, 3, 8), progressive), kFileTypeJfif, {}});
    return out;
}

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = [] {
        std::vector<Fixture> v = tjhostile::allFixtures();
        v.push_back(multiPageLzw());
        for (Fixture& f : multiLoadJpegs()) v.push_back(std::move(f));
        return v;
    }();
    return all;
}

// Every fault at every call of a clean run (and one past it).
void SweepFaults(const Fixture& f, uint32_t rowsPerRead) {
    const FaultRun clean = tjtest::RunWithFault(filter(), f.bytes, f.fileType, {}, rowsPerRead);
    ASSERT_FALSE(clean.events.empty());
    for (Fault fault : tjtest::kAllFaults) {
        const uint32_t calls = fault == Fault::SeekError   ? clean.seeks
                               : fault == Fault::AllocFail ? clean.allocs
                                                           : clean.reads;
        for (uint32_t n = 1; n <= calls + 1; ++n) {
            const FaultRun run = tjtest::RunWithFault(filter(), f.bytes, f.fileType, {fault, n}, rowsPerRead);
            std::string why;
            EXPECT_TRUE(tjtest::FaultRunSound(clean, run, fault, &why))
                << f.name << ": " << tjtest::FaultName(fault) << " at call " << n << ": " << why;
        }
    }
}

class HostFaults : public ::testing::TestWithParam<size_t> {};

TEST_P(HostFaults, EveryFailureAtEveryCallIsReportedBeforeAnyWrongRow) {
    SweepFaults(fixtures()[GetParam()], 1);
}

std::string FixtureName(const ::testing::TestParamInfo<size_t>& info) {
    std::string n = fixtures()[info.param].name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(AllKinds, HostFaults, ::testing::Range<size_t>(0, fixtures().size()), FixtureName);

// The read-ahead reads strips (and bands of planes) before they are asked
// for: a failure there is reported as the same failure is without it, at
// the strip's rows.
TEST(HostFaultsReadAhead, FailuresOfStripsReadAheadAreReportedAsWithout) {
    UTSetGlobalOption(kOptionReadAheadWorkers, 2);
    for (const Fixture& f : fixtures())
        if (f.name == "tiff-lzw-three-pages" || f.name == "tiff-lzw-rgb-predictor" || f.name == "tiff-deflate-grey8" ||
            f.name == "tiff-lzw-rgb-planes-predictor")
            SweepFaults(f, 1000);
    UTClearGlobalOption(kOptionReadAheadWorkers);
}

}  // namespace

namespace {

using tjtest::RunWithFault;

// The offset, in the file, of the next-IFD link of the first directory.
uint32_t FirstLinkOffset(const std::vector<uint8_t>& tiff) {
    auto u32 = [&](size_t at) { return uint32_t(tiff[at]) | tiff[at + 1] << 8 | tiff[at + 2] << 16 | uint32_t(tiff[at + 3]) << 24; };
    const uint32_t ifd = u32(4);
    const uint32_t entries = uint32_t(tiff[ifd]) | tiff[ifd + 1] << 8;
    return ifd + 2 + 12 * entries;
}

// The values of a tag of the first directory of a little-endian file
// (SHORT or LONG).
std::vector<uint32_t> FirstIfdValues(const std::vector<uint8_t>& tiff, uint16_t tag) {
    auto u16 = [&](size_t at) { return uint32_t(tiff[at]) | uint32_t(tiff[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    const uint32_t ifd = u32(4);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < u16(ifd); ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (u16(e) != tag) continue;
        const uint32_t type = u16(e + 2), count = u32(e + 4), size = type == 3 ? 2 : 4;
        const size_t at = count * size <= 4 ? e + 8 : u32(e + 8);
        for (uint32_t k = 0; k < count; ++k) out.push_back(size == 2 ? u16(at + 2 * k) : u32(at + 4 * k));
    }
    return out;
}

// A strip whose read fails is reported alike with and without the
// read-ahead (which reads it before it is asked for), at its first row.
TEST(HostFaultsReadAhead, AFailedStripReadIsReportedAtItsRowsEitherWay) {
    const Fixture pages = multiPageLzw();
    const std::vector<uint32_t> strips = FirstIfdValues(pages.bytes, 273);
    ASSERT_GE(strips.size(), 3u);
    for (Fault fault : {Fault::ReadError, Fault::ReadErrorHalf}) {
        const FaultPlan plan{fault, 0, strips[2] + 1};
        const FaultRun without = RunWithFault(filter(), pages.bytes, pages.fileType, plan);
        UTSetGlobalOption(kOptionReadAheadWorkers, 2);
        const FaultRun with = RunWithFault(filter(), pages.bytes, pages.fileType, plan);
        UTClearGlobalOption(kOptionReadAheadWorkers);
        EXPECT_EQ(without.FirstReport(), kStatusFailed) << tjtest::FaultName(fault);
        EXPECT_EQ(with.FirstReport(), kStatusFailed) << tjtest::FaultName(fault);
        EXPECT_EQ(with.RowsBeforeReport(), 12u) << tjtest::FaultName(fault);
        EXPECT_EQ(without.RowsBeforeReport(), 12u) << tjtest::FaultName(fault);
    }
}

// A record whose stream met a failure, closed, opens the next stream as a
// fresh record would: for every fault at every call of a three-page LZW
// file and a JPEG of several loads.
TEST(HostFaults, ARecordClosedAfterAFailureDecodesTheNextStreamAsNew) {
    std::vector<Fixture> some = multiLoadJpegs();
    some.push_back(multiPageLzw());
    for (const Fixture& f : some) {
        const FaultRun clean = RunWithFault(filter(), f.bytes, f.fileType, {});
        for (Fault fault : tjtest::kAllFaults) {
            const uint32_t calls = fault == Fault::SeekError   ? clean.seeks
                                   : fault == Fault::AllocFail ? clean.allocs
                                                               : clean.reads;
            for (uint32_t n = 1; n <= calls; n += 1 + calls / 16) {
                tjtest::FaultFile file(f.bytes.data(), f.bytes.size(), FaultPlan{fault, n});
                tjtest::AllocCounter allocs;
                allocs.Plan({FaultPlan{fault, n}});
                tjhost::Stream s(filter(), file.handle(), f.fileType);
                s.setAllocGate(&tjtest::AllocCounter::Gate, &allocs);
                tjtest::DriveStream(s);
                file.Reset(f.bytes.data(), f.bytes.size(), {});
                allocs.Plan({});
                EXPECT_EQ(tjtest::DriveStream(s), clean.events) << f.name << ": " << tjtest::FaultName(fault) << " at " << n;
            }
        }
    }
}

// What each failure reads as, with rows delivered before it where the data
// before the failure give them.
TEST(HostFailureStatus, EachFailureGivesItsStatus) {
    const std::vector<Fixture> jpegs = multiLoadJpegs();
    const Fixture& baseline = jpegs[0];
    const Fixture& progressive = jpegs[1];
    const Fixture pages = multiPageLzw();
    const Fixture& grey = fixtures()[0];  // an uncompressed TIFF
    ASSERT_GT(baseline.bytes.size(), 3 * 4096u);
    const uint64_t middle = baseline.bytes.size() / 2;
    struct Case {
        const char* name;
        const Fixture* fixture;
        FaultPlan plan;
        int32_t status;      // of the first report
        bool rowsBefore;     // some rows came before it
    };
    const Case cases[] = {
        // The entropy-coded data: a failed read is -1, not the end of the data.
        {"baseline JPEG, failed read", &baseline, {Fault::ReadError, 0, middle}, kStatusFailed, true},
        {"baseline JPEG, failed read with bytes", &baseline, {Fault::ReadErrorHalf, 0, middle}, kStatusFailed, true},
        {"baseline JPEG, reads end early", &baseline, {Fault::EndOfFile, 0, middle}, kStatusJpegCut, true},
        {"progressive JPEG, failed read", &progressive, {Fault::ReadError, 0, progressive.bytes.size() / 2},
         kStatusFailed, false},
        // The open: a failed read is not a file of another type.
        {"JPEG open, failed read", &baseline, {Fault::ReadError, 1}, kStatusFailed, false},
        {"TIFF open, failed read", &grey, {Fault::ReadError, 1}, kStatusFailed, false},
        // The link to the second page.
        {"TIFF next IFD, failed read", &pages, {Fault::ReadError, 0, FirstLinkOffset(pages.bytes)},
         kStatusFailed, true},
    };
    for (const Case& c : cases) {
        const FaultRun run = RunWithFault(filter(), c.fixture->bytes, c.fixture->fileType, c.plan);
        EXPECT_EQ(run.FirstReport(), c.status) << c.name;
        EXPECT_EQ(run.RowsBeforeReport() > 0, c.rowsBefore) << c.name;
        const FaultRun clean = RunWithFault(filter(), c.fixture->bytes, c.fixture->fileType, {});
        std::string why;
        EXPECT_TRUE(tjtest::FaultRunSound(clean, run, c.plan.fault, &why)) << c.name << ": " << why;
    }
}

// A JFIF file cut short: the rows before the cut as in the whole file, the
// cut reported once (a status and SOReportError) before the first row it
// touches, every row still delivered after it.
TEST(HostFailureStatus, ACutJpegIsReportedAndKeepsItsRowsBeforeTheCut) {
    const std::vector<Fixture> jpegs = multiLoadJpegs();
    const Fixture& f = jpegs[0];
    const FaultRun whole = RunWithFault(filter(), f.bytes, f.fileType, {});
    ASSERT_FALSE(whole.Reported());
    const std::vector<uint8_t> cut(f.bytes.begin(), f.bytes.begin() + ptrdiff_t(f.bytes.size() / 2));
    const FaultRun run = RunWithFault(filter(), cut, f.fileType, {});
    EXPECT_EQ(run.FirstReport(), kStatusJpegCut);
    size_t reports = 0, rows = 0;
    for (const auto& e : run.events) {
        reports += e.kind == 'E';
        rows += e.kind == 'R';
    }
    EXPECT_EQ(reports, 1u);
    EXPECT_EQ(rows, 96u);
    EXPECT_GT(run.RowsBeforeReport(), 16u);
    for (size_t i = 0; i <= run.RowsBeforeReport(); ++i) EXPECT_EQ(run.events[i], whole.events[i]) << i;
    EXPECT_EQ(run.events.back().kind, 'D');
}

}  // namespace

namespace {

// A tiny file whose one strip claims billions of bytes past its end (20 x
// 65535 pixels of 2051 samples, a row of 41020 bytes): rows past the end of
// the file are not read at all, so the host's calls stay a handful however
// many rows it asks for.
TEST(HostFailureStatus, RowsPastTheEndOfTheFileAreNotRead) {
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {20});
    ifd.set(257, tjtest::kShort, {65535});
    ifd.set(258, tjtest::kShort, {8});
    ifd.set(259, tjtest::kShort, {1});
    ifd.set(262, tjtest::kShort, {2});
    ifd.set(277, tjtest::kShort, {2051});
    ifd.set(278, tjtest::kShort, {65535});
    ifd.setStrips({std::vector<uint8_t>(150, 0x41)});
    ifd.set(279, tjtest::kLong, {20u * 2051u * 65535u});
    const std::vector<uint8_t> file = w.finish();
    ASSERT_LT(file.size(), 400u);

    tjtest::FaultFile handle(file.data(), file.size(), FaultPlan{});
    tjhost::Stream s(filter(), handle.handle(), kFileTypeTiff);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    const uint32_t callsAtSetUp = handle.reads + handle.seeks;
    s.rowsPerRead = 3000;
    EXPECT_EQ(s.read(), kStatusChunkCut);  // the cut strip, before its first row
    EXPECT_EQ(s.read(), 0);
    ASSERT_EQ(s.current.rows.size(), 3000u);
    EXPECT_EQ(s.current.rows[0][0], 0x41);       // the bytes the file holds
    EXPECT_EQ(s.current.rows[2999][0], 0);       // then white
    EXPECT_LE(handle.reads + handle.seeks - callsAtSetUp, 8u);
    s.close();
}

}  // namespace

namespace {

// Positions given back after the file changed under them (cut short at
// several lengths, bytes altered), in the stream that took them and in a
// fresh record on the changed file: every read ends, and a read that makes
// no progress (no row, no end) says why (a status or SOReportError), so a
// host that reads on until the end is never stuck. Rows never pass the
// section's height.
void ReturnAfterChange(const Fixture& f, const std::vector<uint8_t>& changed, const std::string& what) {
    tjtest::FaultFile handle(f.bytes.data(), f.bytes.size(), FaultPlan{});
    tjhost::Stream s(filter(), handle.handle(), f.fileType);
    ASSERT_EQ(s.open(), 0) << what;
    ASSERT_EQ(s.section(), 0) << what;
    const uint32_t height = s.current.header.height;
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> kept;
    s.rowsPerRead = std::max<uint32_t>(1, height / 3);
    for (int i = 0; i < 3 && !s.sectionDone(); ++i) {
        kept.push_back({s.position(), uint32_t(s.current.rows.size())});
        s.read();
    }
    s.close();
    handle.Replace(changed.data(), changed.size());
    for (bool fresh : {false, true}) {
        tjhost::Stream t(filter(), handle.handle(), f.fileType);
        tjhost::Stream& u = fresh ? t : s;
        if (u.open() != 0 || u.section() != 0) continue;  // the change spoilt the header: reported
        for (const auto& [area, row] : kept) {
            u.seek(area);
            uint32_t delivered = row;
            u.rowsPerRead = 5;
            for (int calls = 0; !u.sectionDone(); ++calls) {
                ASSERT_LT(calls, 10000) << what << ": reads do not end";
                const size_t rowsBefore = u.current.rows.size(), breaks = u.current.breaks.size();
                const uint32_t errors = u.current.errors;
                const int16_t status = u.read();
                delivered += uint32_t(u.current.rows.size() - rowsBefore);
                ASSERT_LE(delivered, u.current.header.height ? std::max(height, u.current.header.height) : height) << what;
                const bool progress = u.current.rows.size() != rowsBefore || u.current.breaks.size() != breaks;
                if (!progress) {
                    EXPECT_TRUE(status != 0 || u.current.errors != errors) << what << ": a read without progress or status";
                    break;
                }
            }
            u.current.rows.clear();
        }
        u.close();
    }
}

TEST(PositionsUnderDamage, AReturnToAPositionInAChangedFileEndsOrReports) {
    for (const Fixture& f : fixtures()) {
        const size_t n = f.bytes.size();
        for (size_t cut : {n / 4, n / 2, 3 * n / 4, n - 1}) {
            ReturnAfterChange(f, std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + ptrdiff_t(cut)),
                              f.name + " cut at " + std::to_string(cut));
        }
        std::vector<uint8_t> altered = f.bytes;
        for (size_t i = n / 3; i < n; i += 1 + n / 40) altered[i] ^= 0xA5;
        ReturnAfterChange(f, altered, f.name + " altered");
    }
}

}  // namespace
