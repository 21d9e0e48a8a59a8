// Memory a stream takes comes back: a failed open leaves nothing allocated,
// and VwFreeProc releases whatever a record still holds, whatever state the
// stream is in (never opened, opened, in a section, part-way through the
// rows, after a seek, opened twice without a close). The heap in use is
// compared before and after, through the entry points called directly.
#include <gtest/gtest.h>

#include "bench/heap_counter.h"
#include "e2e/hostile_fixtures.h"
#include "base/blockio.h"
#include "base/filter.h"
#include "base/instance.h"
#include "host/file_handle.h"

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

using tjhostile::Fixture;

// Counts the heap bytes taken and not given back between start() and kept():
// the sanitizer's count of blocks in use when there is one, else the counting
// malloc wrappers linked into this test (exact: blocks that glibc keeps in its
// per-thread caches or bins count as given back, so nothing depends on what
// the allocator happens to hold on to).
class HeapCount {
public:
    void start() {
        if (__sanitizer_get_current_allocated_bytes)
            before_ = int64_t(__sanitizer_get_current_allocated_bytes());
        else
            tjbench::heapWindowOpen();
    }
    int64_t kept() {
        if (__sanitizer_get_current_allocated_bytes)
            return int64_t(__sanitizer_get_current_allocated_bytes()) - before_;
        return tjbench::heapWindowClose().endBytes;
    }

private:
    int64_t before_ = 0;
};

// The host stops every read call after one row (both paths stop on 1).
int32_t oneRowAtATime(uint32_t code, uint32_t, uint32_t, uint32_t) { return code == kBreakRowDone ? 1 : 0; }

// What a host does to a record before the release.
enum class Steps { Nothing, Open, Section, SomeRows, Seek, Close, OpenTwice, EveryRow };

const char* stepsName(Steps s) {
    switch (s) {
        case Steps::Nothing: return "never opened";
        case Steps::Open: return "opened";
        case Steps::Section: return "in a section";
        case Steps::SomeRows: return "part-way through the rows";
        case Steps::Seek: return "after a seek";
        case Steps::Close: return "closed";
        case Steps::OpenTwice: return "opened twice without a close";
        case Steps::EveryRow: return "after every row";
    }
    return "";
}

// Runs the steps on a new record and releases it with VwFreeProc.
void runAndRelease(HostFileHandle h, const Fixture& f, Steps steps, std::vector<uint8_t>& area,
                   int16_t* openStatus) {
    InstanceRecord* rec = VwAllocProc();
    uint32_t bound = 0;
    VwLocalUp(1, &bound, rec);
    VwSetSoRtn(kSOSignalBreak, reinterpret_cast<HostRoutine>(&oneRowAtATime), rec);
    StreamInfo info;
    *openStatus = 0;
    VwBlockSeek(h, 0, 0);  // a JFIF open reads from where the handle is
    if (steps != Steps::Nothing) *openStatus = VwStreamOpen(h, f.fileType, 0, &info, rec);
    if (*openStatus == 0) {
        switch (steps) {
            case Steps::Nothing:
            case Steps::Open:
                break;
            case Steps::Section:
                VwStreamSection(h, rec);
                break;
            case Steps::SomeRows:
                VwStreamSection(h, rec);
                for (int i = 0; i < 3; ++i) VwStreamRead(h, rec);
                break;
            case Steps::Seek:
                VwStreamSection(h, rec);
                VwStreamRead(h, rec);
                VwStreamTell(h, rec);
                VwGetData(area.data(), rec);
                for (int i = 0; i < 5; ++i) VwStreamRead(h, rec);
                VwSetData(area.data(), rec);
                VwStreamSeek(h, rec);
                VwStreamRead(h, rec);
                break;
            case Steps::Close:
                VwStreamSection(h, rec);
                VwStreamRead(h, rec);
                VwStreamClose(h, rec);
                break;
            case Steps::OpenTwice:
                VwStreamSection(h, rec);
                VwStreamRead(h, rec);
                VwStreamOpen(h, f.fileType, 0, &info, rec);
                VwStreamSection(h, rec);
                break;
            case Steps::EveryRow:
                VwStreamSection(h, rec);
                for (int i = 0; i < 4000; ++i) VwStreamRead(h, rec);
                break;
        }
    }
    VwLocalDown(0, &bound, 0);
    VwFreeProc(rec);
}

// The heap bytes a record kept after the steps and its release (0 when
// everything came back). The steps run a few times before the count starts,
// so that whatever the filter or the C++ runtime sets up once per process is
// not counted.
int64_t keptAfterRelease(const Fixture& f, Steps steps, int16_t* openStatus) {
    auto file = tjhost::memoryView(f.bytes.data(), f.bytes.size());
    std::vector<uint8_t> area(sizeof(SaveArea));
    for (int i = 0; i < 8; ++i) runAndRelease(file->handle(), f, steps, area, openStatus);
    HeapCount heap;
    heap.start();
    runAndRelease(file->handle(), f, steps, area, openStatus);
    return heap.kept();
}

TEST(Release, FreeProcReleasesTheRecordInEveryState) {
    for (const Fixture& f : tjhostile::allFixtures()) {
        for (Steps s : {Steps::Nothing, Steps::Open, Steps::Section, Steps::SomeRows, Steps::Seek, Steps::Close,
                        Steps::OpenTwice, Steps::EveryRow}) {
            int16_t open = 0;
            const int64_t kept = keptAfterRelease(f, s, &open);
            EXPECT_EQ(open, 0) << f.name;
            EXPECT_EQ(kept, 0) << f.name << ", " << stepsName(s);
        }
    }
}

// Damaged and cut JPEG streams fail the open inside their tables, frame
// header or scan header: nothing the decoder took may stay allocated,
// before VwFreeProc as well as after it.
TEST(Release, FailedOpensLeaveNothingAllocated) {
    uint32_t failed = 0;
    for (const Fixture& f : tjhostile::allFixtures()) {
        for (size_t cut = 0; cut < f.bytes.size(); cut += (f.fileType == kFileTypeJfif ? 1 : 7)) {
            std::vector<uint8_t> bytes(f.bytes.begin(), f.bytes.begin() + long(cut));
            // A byte changed in the headers (a table count, a component's
            // sampling factors, a segment length) fails later than the cut.
            std::vector<uint8_t> changed = f.bytes;
            if (cut < changed.size()) changed[cut] ^= 0xA5;
            for (const auto* b : {&bytes, &changed}) {
                auto file = tjhost::memoryView(b->data(), b->size());
                InstanceRecord* rec = VwAllocProc();
                uint32_t bound = 0;
                VwLocalUp(1, &bound, rec);
                StreamInfo info;
                for (int i = 0; i < 8; ++i) {  // the same blocks, before the count
                    VwBlockSeek(file->handle(), 0, 0);
                    if (VwStreamOpen(file->handle(), f.fileType, 0, &info, rec) == 0)
                        VwStreamClose(file->handle(), rec);
                }
                VwBlockSeek(file->handle(), 0, 0);
                HeapCount heap;
                heap.start();
                const int16_t status = VwStreamOpen(file->handle(), f.fileType, 0, &info, rec);
                const int64_t kept = heap.kept();
                if (status != 0) {
                    ++failed;
                    EXPECT_EQ(kept, 0) << f.name << " cut at " << cut << ": status " << status;
                    EXPECT_EQ(rec->work.jpeg, nullptr) << f.name << " cut at " << cut;
                } else {
                    VwStreamClose(file->handle(), rec);
                }
                VwFreeProc(rec);
            }
        }
    }
    EXPECT_GT(failed, 1000u);
}

}  // namespace
