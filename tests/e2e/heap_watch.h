/*
 * Watches the heap while the filter decodes, for the allocation limits
 * tests. Under AddressSanitizer or ThreadSanitizer every allocation is seen
 * through the sanitizer's malloc and free hooks (largest block and peak of
 * live bytes). In a plain build glibc's counters are sampled after every
 * entry-point call, which sees the buffers a stream keeps between calls (all
 * of the filter's buffers except scratch blocks freed within one call).
 */
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                              void (*)(const volatile void*)) __attribute__((weak));
size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));
}

namespace tjheap {

struct Counters {
    std::atomic<bool> on{false};
    std::atomic<int64_t> live{0};
    std::atomic<int64_t> peak{0};
    std::atomic<uint64_t> largest{0};
    int64_t base = 0;  // plain builds: bytes in use when watching started
};

inline Counters& counters() {
    static Counters c;
    return c;
}

inline void onMalloc(const volatile void*, size_t n) {
    Counters& c = counters();
    if (!c.on.load(std::memory_order_relaxed)) return;
    const int64_t now = c.live.fetch_add(static_cast<int64_t>(n)) + static_cast<int64_t>(n);
    int64_t p = c.peak.load();
    while (now > p && !c.peak.compare_exchange_weak(p, now)) {
    }
    uint64_t l = c.largest.load();
    while (n > l && !c.largest.compare_exchange_weak(l, n)) {
    }
}

inline void onFree(const volatile void* ptr) {
    Counters& c = counters();
    if (!ptr || !c.on.load(std::memory_order_relaxed)) return;
    c.live.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(ptr)));
}

// True when every allocation is seen (a sanitizer build).
inline bool hooked() {
    static const bool installed = [] {
        if (!__sanitizer_install_malloc_and_free_hooks || !__sanitizer_get_allocated_size) return false;
        return __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
    }();
    return installed;
}

inline int64_t inUse() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

// Watches from construction to destruction; sample() after each call in
// plain builds.
class Watch {
public:
    Watch() {
        Counters& c = counters();
        hooked();
        c.live = 0;
        c.peak = 0;
        c.largest = 0;
        c.base = inUse();
        c.on = true;
    }
    ~Watch() { counters().on = false; }
    void sample() {
        if (hooked()) return;
        Counters& c = counters();
        const int64_t now = inUse() - c.base;
        if (now > c.peak) c.peak = now;
    }
    int64_t peakBytes() const { return counters().peak; }
    uint64_t largestBlock() const { return counters().largest; }  // 0 when not hooked
};

}  // namespace tjheap
