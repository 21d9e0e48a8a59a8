/*
 * Parallel instances: eight threads decode eight different files at once,
 * one instance record each, with the filter loaded once in the process. The
 * rows (and the rows after every seek) must equal a serial decode of the
 * same file with the same host plan. `make test-tsan` runs this test under
 * ThreadSanitizer, which reports any state the instances share.
 */
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "e2e/hostile_fixtures.h"
#include "fuzz/fuzz_drive.h"
#include "host/driver.h"

namespace {

// Drives LZW, PackBits, fax, JPEG and multi-directory inputs through one filter for three rounds
// each, first in turn on the test's own thread, then with one thread per input. Input index and
// round fix the plan, so both runs of a pair are driven alike and their outcomes can be compared
// field by field. The threads share the filter and the constant inputs, but each stores results in
// a slot of its own.
std::vector<tjhostile::Fixture> files() {
    using namespace tjhostile;
    std::vector<Fixture> out;
    out.push_back(sampleImage("lzw-rgb-predictor", tjtest::photoRgb(160, 120), 2, Coder::LzwPredictor, 16, false));
    out.push_back(sampleImage("packbits-grey", tjtest::greyImage(300, 200), 1, Coder::PackBits, 32, true));
    out.push_back(faxImage("fax-g4", faxenc::Coding::T6, 1728, 120, 60));
    out.push_back(faxImage("fax-g3-2d", faxenc::Coding::T4TwoD, 1728, 80, 40));
    out.push_back(jpegImage("jpeg-420-restarts", tjtest::photoRgb(160, 120), tjtest::kSampling420, 4));
    out.push_back(jpegImage("jpeg-grey", tjtest::greyImage(200, 150), {}, 0));
    out.push_back(jpegImage("jpeg-444", tjtest::photoRgb(120, 90), tjtest::kSampling444, 0));
    // Picked by name: if no fixture matches, the list has seven entries and the size check in the
    // test stops it.
    for (auto& f : tiffFixtures())
        if (f.name == "tiff-multi-subifds") out.push_back(f);
    return out;
}

TEST(ParallelInstances, EightThreadsDecodeAsOneDoes) {
    std::string err;
    auto filter = tjhost::Filter::load(tjhost::Filter::defaultPath(), &err);
    ASSERT_TRUE(filter) << err;
    const auto inputs = files();
    ASSERT_EQ(inputs.size(), 8u);

    constexpr int kRounds = 3;
    auto planFor = [](size_t i, int round) {
        tjfuzz::Plan plan;
        // Rounds stay below the step of 31, so no two pairs share a seed: input 0 gets 17 to 19,
        // input 1 gets 48 to 50.
        plan.seed = static_cast<uint32_t>(17 + i * 31 + static_cast<size_t>(round));
        plan.keepRows = true;
        return plan;
    };

    // Serial decodes first: what each thread must reproduce.
    std::vector<std::vector<tjfuzz::Outcome>> serial(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        for (int r = 0; r < kRounds; ++r) {
            serial[i].push_back(tjfuzz::driveBytes(filter, inputs[i].bytes.data(), inputs[i].bytes.size(),
                                                   inputs[i].fileType, planFor(i, r)));
            ASSERT_EQ(serial[i].back().openStatus, 0) << inputs[i].name;
            // Without rows, the later comparison could pass on nothing.
            ASSERT_GT(serial[i].back().rows, 0u) << inputs[i].name;
        }

    // Sized before any thread starts, so the outer vector never reallocates and each push_back
    // touches only its thread's element, without a lock.
    std::vector<std::vector<tjfuzz::Outcome>> parallel(inputs.size());
    // The count must equal the number of threads; were it larger, all would wait forever.
    std::latch start(static_cast<std::ptrdiff_t>(inputs.size()));
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it.
    for (size_t i = 0; i < inputs.size(); ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            for (int r = 0; r < kRounds; ++r)
                parallel[i].push_back(tjfuzz::driveBytes(filter, inputs[i].bytes.data(), inputs[i].bytes.size(),
                                                         inputs[i].fileType, planFor(i, r)));
        });
    // Joining makes the threads' results visible here and keeps the captured locals alive until
    // the last use.
    for (auto& t : threads) t.join();

    for (size_t i = 0; i < inputs.size(); ++i)
        for (int r = 0; r < kRounds; ++r) {
            SCOPED_TRACE(inputs[i].name + " round " + std::to_string(r));
            const tjfuzz::Outcome& a = serial[i][static_cast<size_t>(r)];
            const tjfuzz::Outcome& b = parallel[i][static_cast<size_t>(r)];
            EXPECT_EQ(b.openStatus, a.openStatus);
            EXPECT_EQ(b.sections, a.sections);
            EXPECT_EQ(b.seeks, a.seeks);
            EXPECT_EQ(b.errors, a.errors);
            // Equal sizes keep the index into b within range below.
            ASSERT_EQ(b.rowsKept.size(), a.rowsKept.size());
            for (size_t k = 0; k < a.rowsKept.size(); ++k) ASSERT_EQ(b.rowsKept[k], a.rowsKept[k]) << "row " << k;
        }
}

}  // namespace
