/*
 * The malloc-family wrappers behind heap_counter.h. They forward to glibc's
 * own entry points (__libc_malloc and friends) and count only while a window
 * is open. Counters are process-wide atomics: the benchmark decodes on one
 * thread, and the atomics keep stray allocations from other threads safe.
 */
#include "bench/heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>

#ifndef TJ_BENCH_NO_HEAP_HOOK

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* block);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<bool> g_open{false};
std::atomic<int64_t> g_now{0};
std::atomic<int64_t> g_peak{0};
std::atomic<uint64_t> g_count{0};

// Also called with a negative amount when a realloc shrinks a block; the running total then drops
// and the peak stays. fetch_add returns the old total, hence the added bytes. If another thread
// moves the peak first, the failed exchange reloads it and the loop tests again: total 90 plus 30
// gives 120, which replaces a peak of 100.
void grew(int64_t bytes) {
    const int64_t now = g_now.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void taken(void* block) {
    if (!block || !g_open.load(std::memory_order_relaxed)) return;
    g_count.fetch_add(1, std::memory_order_relaxed);
    grew(int64_t(malloc_usable_size(block)));
}

// A block taken before the window opened is subtracted too, so the running total can go below
// zero.
void givenBack(void* block) {
    if (!block || !g_open.load(std::memory_order_relaxed)) return;
    g_now.fetch_sub(int64_t(malloc_usable_size(block)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    taken(p);
    return p;
}

void free(void* block) {
    // The usable size can only be read while the block is still allocated, so counting comes
    // before the release.
    givenBack(block);
    __libc_free(block);
}

void* calloc(size_t count, size_t size) {
    void* p = __libc_calloc(count, size);
    taken(p);
    return p;
}

void* realloc(void* block, size_t size) {
    // Read once, so that both halves of the accounting agree even if the window opens or closes
    // during the call.
    const bool open = g_open.load(std::memory_order_relaxed);
    const int64_t before = (open && block) ? int64_t(malloc_usable_size(block)) : 0;
    void* p = __libc_realloc(block, size);
    if (open) {
        if (p) {
            if (!block) g_count.fetch_add(1, std::memory_order_relaxed);
            // Only the difference counts: growing from 104 to 168 usable bytes adds 64.
            grew(int64_t(malloc_usable_size(p)) - before);
        } else if (size == 0 && block) {
            // Null for size 0 means the block was freed. Null for any other size is a failure that
            // leaves the old block alive, so nothing is subtracted.
            g_now.fetch_sub(before, std::memory_order_relaxed);
        }
    }
    return p;
}

void* memalign(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    taken(p);
    return p;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    // A power of two shares no bit with its predecessor; 24 & 23 is 16, so 24 is refused.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (!p && size) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) { return memalign(4096, size); }

// Rounds up to whole 4096-byte pages: 5000 becomes 8192.
void* pvalloc(size_t size) { return memalign(4096, (size + 4095) & ~size_t(4095)); }

}  // extern "C"

namespace tjbench {

bool heapCountingAvailable() { return true; }

void heapWindowOpen() {
    g_now.store(0);
    g_peak.store(0);
    g_count.store(0);
    g_open.store(true);
}

HeapUse heapWindowClose() {
    // Counting stops before the totals are read.
    g_open.store(false);
    HeapUse u;
    u.peakBytes = g_peak.load();
    u.endBytes = g_now.load();
    u.allocations = g_count.load();
    return u;
}

}  // namespace tjbench

#else

namespace tjbench {
bool heapCountingAvailable() { return false; }
void heapWindowOpen() {}
HeapUse heapWindowClose() { return {}; }
}  // namespace tjbench

#endif
