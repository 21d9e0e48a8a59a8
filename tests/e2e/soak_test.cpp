// A converter's life: one process takes thousands of damaged files (prefixes
// and changed bytes of every fixture kind, TIFF and JFIF) through the filter
// loaded with dlopen, releasing each record with VwFreeProc after a failed
// open and closing after a successful one. Memory must not grow with the
// number of files: resident memory after the last file stays within 2 MiB
// of what it was after the first 500 (in a sanitizer build, whose freed
// blocks wait in quarantine, the heap in use is compared instead), and
// LeakSanitizer finds nothing left behind.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <vector>

#include "e2e/hostile_fixtures.h"
#include "fuzz/fuzz_drive.h"
#include "support/loaded_filter.h"

extern "C" {
size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
int __lsan_do_recoverable_leak_check() __attribute__((weak));
}

namespace {

int64_t residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

// What must not grow: resident memory once the allocator has handed its
// free pages back (malloc_trim), or the sanitizer's heap in use.
int64_t memoryNow() {
    if (__sanitizer_get_current_allocated_bytes) return int64_t(__sanitizer_get_current_allocated_bytes());
    malloc_trim(0);
    return residentBytes();
}

// Damaged file n: fixture n % count, in round n / count; cut at a length
// spread over the rounds (even rounds) or with one byte changed (odd
// rounds), the same in every run.
std::vector<uint8_t> damagedFile(const std::vector<tjhostile::Fixture>& all, size_t n, size_t files) {
    const auto& b = all[n % all.size()].bytes;
    const size_t round = n / all.size(), rounds = files / all.size() + 1;
    if (round % 2 == 0) return std::vector<uint8_t>(b.begin(), b.begin() + long(b.size() * round / rounds));
    std::mt19937 rng(static_cast<uint32_t>(n));
    std::vector<uint8_t> changed = b;
    const size_t at = rng() % (round % 4 == 1 && b.size() > 256 ? 256 : b.size());
    changed[at] = static_cast<uint8_t>(changed[at] ^ (1u + rng() % 255));
    return changed;
}

TEST(Soak, ThousandsOfDamagedFilesInOneProcess) {
    auto filter = tjtest::loadedFilter();
    ASSERT_TRUE(filter);
    const auto fixtures = tjhostile::allFixtures();
    const size_t files = 20000;
    uint32_t failedOpens = 0, opened = 0;
    int64_t afterFirst500 = 0;
    for (size_t n = 0; n < files; ++n) {
        const tjhostile::Fixture& kind = fixtures[n % fixtures.size()];
        const std::vector<uint8_t> bytes = damagedFile(fixtures, n, files);
        tjfuzz::Plan plan;
        plan.seed = static_cast<uint32_t>(n);
        plan.budget.rows = 2000;
        const tjfuzz::Outcome out = tjfuzz::driveBytes(filter, bytes.data(), bytes.size(), kind.fileType, plan);
        if (out.openStatus == 0) ++opened; else ++failedOpens;
        if (n + 1 == 500) afterFirst500 = memoryNow();
    }
    const int64_t afterLast = memoryNow();
    EXPECT_GT(failedOpens, 500u);
    EXPECT_GT(opened, 500u);
    EXPECT_LE(afterLast - afterFirst500, int64_t(2) << 20)
        << "after 500 files: " << afterFirst500 << " bytes, after " << files << ": " << afterLast;
    if (__lsan_do_recoverable_leak_check) {
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    }
}

}  // namespace
