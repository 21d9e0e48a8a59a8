/*
 * Hostile-file sweep: every fixture kind, cut at a set of lengths and with
 * single bytes changed at a fixed-seed sample of places, decoded end to end
 * through the entry points with tells and seeks. Each decode must end (in a
 * status or a complete stream) within a time bound proportional to its size,
 * and, under the sanitizers, without a read or write outside a buffer or a
 * leak. The pristine files must decode to their source rows first.
 *
 * tools/seed_corpus.cpp writes the same fixtures as the fuzzers' seed corpora.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/loaded_filter.h"
#include "e2e/hostile_fixtures.h"
#include "base/status.h"
#include "fuzz/fuzz_drive.h"
#include "host/decode.h"
#include "host/driver.h"

namespace {

using tjhostile::Fixture;

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = tjhostile::allFixtures();
    return all;
}

// The host's budget in the sweep: a damaged header may declare a huge
// image; a few thousand rows are enough to exercise the decoder on it.
tjfuzz::Plan sweepPlan(uint32_t seed) {
    tjfuzz::Plan plan;
    plan.seed = seed;
    plan.budget.rows = 4096;
    plan.budget.rowBytes = 8u << 20;
    return plan;
}

// A decode that takes longer than this is taken for a hang: far above what
// any file of this size needs even under the sanitizers.
std::chrono::milliseconds timeBound(size_t bytes) {
    return std::chrono::milliseconds(10000 + 10 * static_cast<long>(bytes));
}

// Decodes one variant and checks that it ended soundly and in time.
// With TJ_SWEEP_LAST=path, each variant is written there (as an input of the
// fuzz target of its kind) before it is decoded: a crash leaves it behind.
void keepLast(const Fixture& f, const std::vector<uint8_t>& bytes, uint32_t seed) {
    const char* path = std::getenv("TJ_SWEEP_LAST");
    if (!path) return;
    std::vector<uint8_t> input;
    const uint8_t plan = static_cast<uint8_t>(seed & 0x3F);
    input.push_back(f.fileType == kFileTypeJfif ? plan
                    : static_cast<uint8_t>(plan << 1 | (f.fileType == kFileTypeTiffBehindHeader ? 1 : 0)));
    input.insert(input.end(), bytes.begin(), bytes.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<long>(input.size()));
}

void decodeVariant(const Fixture& f, const std::vector<uint8_t>& bytes, uint32_t seed,
                   const std::string& what) {
    keepLast(f, bytes, seed);
    const auto start = std::chrono::steady_clock::now();
    const tjfuzz::Outcome out = tjfuzz::driveBytes(filter(), bytes.data(), bytes.size(), f.fileType,
                                                   sweepPlan(seed));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_LE(took.count(), timeBound(bytes.size()).count()) << f.name << ": " << what;
    EXPECT_TRUE(tjhostile::knownOpenStatus(out.openStatus))
        << f.name << ": " << what << ": open status " << out.openStatus;
}

class HostileSweep : public ::testing::TestWithParam<size_t> {
protected:
    const Fixture& fixture() const { return fixtures()[GetParam()]; }
};

TEST_P(HostileSweep, PristineFileDecodesToItsRows) {
    ASSERT_TRUE(filter());
    const Fixture& f = fixture();
    tjfuzz::Plan plan;
    plan.positions = false;
    plan.keepRows = true;
    const tjfuzz::Outcome out = tjfuzz::driveBytes(filter(), f.bytes.data(), f.bytes.size(), f.fileType, plan);
    ASSERT_EQ(out.openStatus, 0);
    EXPECT_GE(out.sections, 1u);
    EXPECT_EQ(out.errors, 0u);
    EXPECT_TRUE(out.streamDone) << "the stream must end with code 2";
    ASSERT_GE(out.rowsKept.size(), f.expectRows.size());
    for (size_t r = 0; r < f.expectRows.size(); ++r)
        ASSERT_EQ(out.rowsKept[r], f.expectRows[r]) << "row " << r;
}

TEST_P(HostileSweep, PositionsReturnTheSameRows) {
    ASSERT_TRUE(filter());
    const Fixture& f = fixture();
    auto file = tjhost::memoryView(f.bytes.data(), f.bytes.size());
    const tjhost::PositionReport report = tjhost::verifyPositions(filter(), file->handle(), f.fileType, 3);
    ASSERT_EQ(report.openStatus, 0);
    for (size_t s = 0; s < report.sections.size(); ++s)
        EXPECT_EQ(report.sections[s].mismatches, 0u)
            << "section " << s + 1 << ": " << report.sections[s].firstMismatch;
}

TEST_P(HostileSweep, EveryPrefixEndsSoundly) {
    ASSERT_TRUE(filter());
    const Fixture& f = fixture();
    // The fixtures are small (a few hundred bytes to a few KiB), so every
    // length is a cut point: each header field, entry, marker segment and
    // coded byte is the last one read somewhere.
    std::vector<size_t> cuts;
    for (size_t n = 0; n < f.bytes.size(); ++n) cuts.push_back(n);
    for (size_t cut : cuts) {
        std::vector<uint8_t> bytes(f.bytes.begin(), f.bytes.begin() + static_cast<long>(cut));
        decodeVariant(f, bytes, static_cast<uint32_t>(cut), "prefix of " + std::to_string(cut) + " bytes");
    }
}

TEST_P(HostileSweep, SingleByteCorruptionsEndSoundly) {
    ASSERT_TRUE(filter());
    const Fixture& f = fixture();
    tjhostile::forEachCorruption(f, GetParam(), [&](int i, size_t at, uint8_t old,
                                                    const std::vector<uint8_t>& bytes) {
        char what[64];
        std::snprintf(what, sizeof what, "byte %zu: %02X -> %02X", at, old, bytes[at]);
        decodeVariant(f, bytes, static_cast<uint32_t>(i), what);
    });
}

std::string fixtureName(const ::testing::TestParamInfo<size_t>& info) {
    std::string n = fixtures()[info.param].name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(AllKinds, HostileSweep, ::testing::Range<size_t>(0, fixtures().size()),
                         fixtureName);

}  // namespace
