/*
 * The multi-core read-ahead (host option kOptionReadAheadWorkers): with 1,
 * 3 and 8 workers every TIFF fixture delivers what it delivers without it
 * (rows, errors, break codes), also while the host takes positions and
 * returns to them in a shuffled order; strips, tiles and separate planes,
 * damaged or cut off by the file's end included. Several instances read
 * ahead at once too. `make test-tsan` runs these tests under
 * ThreadSanitizer.
 */
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "e2e/hostile_fixtures.h"
#include "fuzz/fuzz_drive.h"
#include "host/driver.h"
#include "host/nebo_ut.h"
#include "support/tiffcp.h"

namespace {

using tjhostile::Coder;
using tjhostile::Fixture;

// Images made to be read ahead: many strips, tiles or planes, LZW with and
// without the predictor, Deflate (tiffcp), data damaged inside and files
// cut short, so that reads ahead fail.
std::vector<Fixture> stripFixtures() {
    using tjhostile::sampleImage;
    std::vector<Fixture> out;
    const auto photo = tjtest::photoRgb(203, 157);
    out.push_back(sampleImage("lzw-rgb-8-row-strips", photo, 2, Coder::Lzw, 8, false));
    out.push_back(sampleImage("lzw-rgb-predictor-1-row-strips", photo, 2, Coder::LzwPredictor, 1, true));
    out.push_back(sampleImage("lzw-grey-5-row-strips", tjtest::greyImage(331, 120), 1, Coder::Lzw, 5, false));
    Fixture damaged = out[0];
    damaged.name = "lzw-rgb-damaged";
    for (size_t at = damaged.bytes.size() / 5; at < damaged.bytes.size() * 3 / 4; at += 997)
        damaged.bytes[at] ^= 0x5A;
    out.push_back(damaged);
    Fixture cut = out[1];
    cut.name = "lzw-rgb-predictor-cut";
    cut.bytes.resize(cut.bytes.size() * 3 / 5);
    out.push_back(cut);
    const Fixture plain = sampleImage("none-rgb", photo, 2, Coder::None, 157, false);
    for (const char* c : {"zip", "zip:2"}) {
        std::vector<uint8_t> bytes;
        if (tjtest::tiffcp(plain.bytes, {"-c", c, "-r", "6"}, &bytes))
            out.push_back({std::string("tiffcp-deflate-") + c, bytes, 1501, {}});
    }
    // Bands: rows of tiles (the right and bottom ones past the image's
    // edges) and separate planes, each codec with and without the
    // predictor; one damaged inside, one cut short.
    const struct {
        const char* name;
        std::vector<std::string> args;
    } bands[] = {
        {"tiffcp-lzw-tiles", {"-c", "lzw", "-t", "-w", "32", "-l", "16"}},
        {"tiffcp-deflate-predictor-tiles", {"-c", "zip:2", "-t", "-w", "64", "-l", "32"}},
        {"tiffcp-lzw-predictor-planes", {"-c", "lzw:2", "-p", "separate", "-r", "7"}},
        {"tiffcp-deflate-planes", {"-c", "zip", "-p", "separate", "-r", "12"}},
    };
    for (const auto& b : bands) {
        std::vector<uint8_t> bytes;
        if (!tjtest::tiffcp(plain.bytes, b.args, &bytes)) continue;
        out.push_back({b.name, bytes, 1501, {}});
        if (b.name == std::string("tiffcp-lzw-tiles")) {
            Fixture tilesDamaged = out.back();
            tilesDamaged.name = "tiffcp-lzw-tiles-damaged";
            for (size_t at = tilesDamaged.bytes.size() / 4; at < tilesDamaged.bytes.size() * 2 / 3; at += 613)
                tilesDamaged.bytes[at] ^= 0x3C;
            out.push_back(tilesDamaged);
        } else if (b.name == std::string("tiffcp-lzw-predictor-planes")) {
            Fixture cutShort = out.back();
            cutShort.name = "tiffcp-lzw-predictor-planes-cut";
            cutShort.bytes.resize(cutShort.bytes.size() * 2 / 3);
            out.push_back(cutShort);
        }
    }
    return out;
}

std::vector<Fixture> allStripAndTiffFixtures() {
    auto all = stripFixtures();
    for (auto& f : tjhostile::tiffFixtures()) all.push_back(std::move(f));
    for (auto& f : tjhostile::sampleKindFixtures()) all.push_back(std::move(f));
    return all;
}

// Two outcomes can be compared only if both runs used the same seed. Positions are switched on so
// that tells and seeks are part of the comparison.
tjfuzz::Plan planOf(uint32_t seed) {
    tjfuzz::Plan plan;
    plan.seed = seed;
    plan.positions = true;
    return plan;
}

// The checks are EXPECT, not ASSERT, so one failure still reports the other fields, and the counts
// help to place a digest that differs.
void expectSame(const tjfuzz::Outcome& got, const tjfuzz::Outcome& want) {
    EXPECT_EQ(got.openStatus, want.openStatus);
    EXPECT_EQ(got.sections, want.sections);
    EXPECT_EQ(got.sectionFailures, want.sectionFailures);
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.tells, want.tells);
    EXPECT_EQ(got.seeks, want.seeks);
    EXPECT_EQ(got.errors, want.errors);
    EXPECT_EQ(got.streamDone, want.streamDone);
    EXPECT_EQ(got.digest, want.digest);
}

// The option is global to the process. The destructor clears it instead of restoring an earlier
// value, so guards must not be nested.
struct OptionGuard {
    explicit OptionGuard(uint32_t workers) { UTSetGlobalOption(kOptionReadAheadWorkers, workers); }
    ~OptionGuard() { UTClearGlobalOption(kOptionReadAheadWorkers); }
};

}  // namespace

TEST(ReadAhead, EveryFixtureDeliversAsWithout) {
    std::string err;
    auto filter = tjhost::Filter::load(tjhost::Filter::defaultPath(), &err);
    ASSERT_TRUE(filter) << err;
    const auto inputs = allStripAndTiffFixtures();
    for (const Fixture& f : inputs) {
        for (uint32_t seed : {1u, 7u}) {
            // The reference run needs the option unset: the guards below end with their own loop
            // pass, so none is alive here for the second seed either.
            const tjfuzz::Outcome off =
                tjfuzz::driveBytes(filter, f.bytes.data(), f.bytes.size(), f.fileType, planOf(seed));
            for (uint32_t workers : {1u, 3u, 8u}) {
                SCOPED_TRACE(f.name + " seed " + std::to_string(seed) + " workers " +
                             std::to_string(workers));
                OptionGuard on(workers);
                expectSame(tjfuzz::driveBytes(filter, f.bytes.data(), f.bytes.size(), f.fileType,
                                              planOf(seed)),
                           off);
            }
        }
    }
}

TEST(ReadAhead, InstancesReadAheadAtOnce) {
    std::string err;
    auto filter = tjhost::Filter::load(tjhost::Filter::defaultPath(), &err);
    ASSERT_TRUE(filter) << err;
    const auto inputs = stripFixtures();
    std::vector<tjfuzz::Outcome> serial;
    // The reference runs go one after another, before the guard sets the option. The seed depends
    // on the index (input 0 gets 3, input 1 gets 4), and the threads below must use the same
    // formula.
    for (size_t i = 0; i < inputs.size(); ++i)
        serial.push_back(tjfuzz::driveBytes(filter, inputs[i].bytes.data(), inputs[i].bytes.size(),
                                            inputs[i].fileType, planOf(uint32_t(3 + i))));
    // Set before the first thread starts and cleared only after all are joined, so the option does
    // not change during a run.
    OptionGuard on(4);
    // Sized in advance: each thread writes only its own element and nothing reallocates, so no
    // lock is needed.
    std::vector<tjfuzz::Outcome> parallel(inputs.size());
    // The count must equal the number of threads, since each waits until the last has arrived and
    // their runs then overlap.
    std::latch start(static_cast<std::ptrdiff_t>(inputs.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < inputs.size(); ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            parallel[i] = tjfuzz::driveBytes(filter, inputs[i].bytes.data(), inputs[i].bytes.size(),
                                             inputs[i].fileType, planOf(uint32_t(3 + i)));
        });
    // The results may be read only after the joins, which also keep the locals captured by
    // reference alive long enough.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i].name);
        expectSame(parallel[i], serial[i]);
    }
}
