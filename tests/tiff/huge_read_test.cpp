/*
 * GtHugeData of bytes reads its pieces straight into the destination; what
 * it leaves there and in the staging buffer must be what reading every
 * 4096-byte piece into the staging buffer and copying it out leaves, also
 * when the data run past the end of the file (a short piece keeps the stale
 * staging bytes after what it read) and when a piece reads nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/instance.h"
#include "host/file_handle.h"
#include "tiff/read.h"
#include "support/instance_fixture.h"

namespace {

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 131u + seed * 7u) ^ (i >> 8));
    return v;
}

// What the piece-by-piece copy through the staging buffer gives.
struct Model {
    std::vector<uint8_t> destination, staging;
    int16_t status = 0;
};

Model stagedModel(const std::vector<uint8_t>& file, uint32_t offset, uint32_t count,
                  std::vector<uint8_t> destination, std::vector<uint8_t> staging) {
    Model m;
    uint32_t at = 0;
    while (count > 0) {
        const uint32_t items = std::min<uint32_t>(count, kStagingBytes);
        const uint64_t from = uint64_t(offset) + at;
        const uint32_t got =
            from < file.size() ? uint32_t(std::min<uint64_t>(items, file.size() - from)) : 0;
        if (got == 0) {
            m.status = 1;
            break;
        }
        std::memcpy(staging.data(), file.data() + from, got);
        std::memcpy(destination.data() + at, staging.data(), items);
        at += items;
        count -= items;
    }
    m.destination = destination;
    m.staging = staging;
    return m;
}

TEST(HugeRead, PiecesAndStagingAsThroughTheStagingBuffer) {
    const std::vector<uint8_t> file = pattern(3 * 4096 + 1000, 1);
    struct Case {
        uint32_t offset, count;
    };
    // Whole pieces, a short last piece, a piece past the end, an offset that
    // is not a multiple of the piece size, a read that starts past the end.
    const Case cases[] = {{0, 2 * 4096},  {0, 3 * 4096 + 1000}, {0, 3 * 4096 + 3000},
                          {0, 4 * 4096 + 10}, {100, 3 * 4096 + 500}, {5000, 9000},
                          {20000, 5000}, {3 * 4096 + 999, 5000}};
    for (const Case& c : cases) {
        std::unique_ptr<tjhost::FileHandle> handle = tjhost::memoryFile(file);
        tjtest::Instance inst;
        inst->work.fileHandle = handle->handle();
        inst->work.tiffStart = 0;
        // The staging buffer holds what an earlier read left in it.
        std::vector<uint8_t> staging = pattern(kStagingBytes, 2);
        std::vector<uint8_t> destination = pattern(c.count + 64, 3);
        const Model want = stagedModel(file, c.offset, c.count, destination, staging);
        const int16_t status = GtHugeData(inst.get(), kMachineByteOrder, c.offset, c.count,
                                          kTypeByte, destination.data(), staging.data());
        EXPECT_EQ(status != 0, want.status != 0) << c.offset << " " << c.count;
        EXPECT_EQ(destination, want.destination) << c.offset << " " << c.count;
        EXPECT_EQ(staging, want.staging) << c.offset << " " << c.count;
    }
}

TEST(HugeRead, LongReadsEndingInsideTheFile) {
    // Reads of many pieces (more than one host read holds), ending before,
    // at and past the end of the file, from offsets on and off the pieces.
    const std::vector<uint8_t> file = pattern(40 * 4096 + 777, 5);
    const uint32_t offsets[] = {0, 1, 4096, 5000};
    const uint32_t counts[] = {16 * 4096, 30 * 4096 + 9, 40 * 4096 + 777, 41 * 4096, 45 * 4096 + 1};
    for (uint32_t offset : offsets)
        for (uint32_t count : counts) {
            std::unique_ptr<tjhost::FileHandle> handle = tjhost::memoryFile(file);
            tjtest::Instance inst;
            inst->work.fileHandle = handle->handle();
            std::vector<uint8_t> staging = pattern(kStagingBytes, 6);
            std::vector<uint8_t> destination = pattern(count, 7);
            const Model want = stagedModel(file, offset, count, destination, staging);
            const int16_t status = GtHugeData(inst.get(), kMachineByteOrder, offset, count,
                                              kTypeByte, destination.data(), staging.data());
            EXPECT_EQ(status != 0, want.status != 0) << offset << " " << count;
            EXPECT_EQ(destination, want.destination) << offset << " " << count;
            EXPECT_EQ(staging, want.staging) << offset << " " << count;
        }
}

TEST(HugeRead, TwoReadsShareTheStagingBuffer) {
    // The second read is short at its first piece: its tail comes from what
    // the first read left in the staging buffer.
    const std::vector<uint8_t> file = pattern(4 * 4096, 4);
    std::unique_ptr<tjhost::FileHandle> handle = tjhost::memoryFile(file);
    tjtest::Instance inst;
    inst->work.fileHandle = handle->handle();
    std::vector<uint8_t> staging(kStagingBytes, 0);
    std::vector<uint8_t> first(2 * 4096 + 300), second(4096);
    Model m1 = stagedModel(file, 0, uint32_t(first.size()), first, staging);
    ASSERT_EQ(GtHugeData(inst.get(), kMachineByteOrder, 0, uint32_t(first.size()), kTypeByte,
                         first.data(), staging.data()),
              0);
    EXPECT_EQ(staging, m1.staging);
    Model m2 = stagedModel(file, 4 * 4096 - 10, 4096, second, m1.staging);
    ASSERT_EQ(GtHugeData(inst.get(), kMachineByteOrder, 4 * 4096 - 10, 4096, kTypeByte,
                         second.data(), staging.data()),
              0);
    EXPECT_EQ(second, m2.destination);
    EXPECT_EQ(staging, m2.staging);
}

}  // namespace
