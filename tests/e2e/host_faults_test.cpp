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

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = [] {
        std::vector<Fixture> v = tjhostile::allFixtures();
        v.push_back(multiPageLzw());
        return v;
    }();
    return all;
}

// Every fault at every call of a clean run (and one past it).
void SweepFaults(const Fixture& f, uint32_t rowsPerRead) {
    const FaultRun clean = tjtest::RunWithFault(filter(), f.bytes, f.fileType, {}, rowsPerRead);
    ASSERT_FALSE(clean.events.empty());
    for (Fault fault : tjtest::kAllFaults) {
        const uint32_t calls = fault == Fault::SeekError ? clean.seeks : clean.reads;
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

// The read-ahead reads strips before they are asked for: a failure there
// is reported as the same failure is without it, at the strip's rows.
TEST(HostFaultsReadAhead, FailuresOfStripsReadAheadAreReportedAsWithout) {
    UTSetGlobalOption(kOptionReadAheadWorkers, 2);
    for (const Fixture& f : fixtures())
        if (f.name.find("lzw") != std::string::npos || f.name.find("deflate") != std::string::npos)
            SweepFaults(f, 1000);
    UTClearGlobalOption(kOptionReadAheadWorkers);
}

}  // namespace
