/*
 * Heap accounting for the benchmark process. The process's malloc family is
 * replaced by wrappers that forward to the C library and, while a window is
 * open, add up the usable size of every block (malloc_usable_size) taken and
 * given back. The filter is loaded with dlopen and its allocations resolve to
 * these wrappers, so a window around one decode measures what that decode
 * keeps on the heap at its worst.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace tjbench {

struct HeapUse {
    int64_t peakBytes = 0;      // highest (taken - given back) inside the window
    int64_t endBytes = 0;       // taken - given back when the window closed
    uint64_t allocations = 0;   // blocks taken inside the window
};

// False when the wrappers are not built in (sanitizer builds).
bool heapCountingAvailable();
// Opens a window: the counts start from zero. Windows do not nest.
void heapWindowOpen();
HeapUse heapWindowClose();

}  // namespace tjbench
