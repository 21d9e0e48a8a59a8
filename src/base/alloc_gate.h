/*
 * Allocations through the record's allocation gate (VwSetAllocGate): every
 * allocation the filter makes for a stream asks the gate first, so a host
 * can refuse the Nth one and see the filter cope. Memory still comes from
 * the plain heap and goes back with std::free.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/filter.h"

struct AllocGate {
    FilterAllocGate gate;
    void* user;
};

// Whether the gate allows an allocation of `bytes` (no gate allows all).
inline bool MayAllocate(const AllocGate* g, uint64_t bytes) {
    return g == nullptr || g->gate == nullptr || g->gate(bytes, g->user) == 0;
}

inline void* GatedMalloc(const AllocGate* g, size_t bytes) {
    return MayAllocate(g, bytes) ? std::malloc(bytes) : nullptr;
}

// A larger (or smaller) block; null, the block untouched, when refused.
inline void* GatedRealloc(const AllocGate* g, void* block, size_t bytes) {
    return MayAllocate(g, bytes) ? std::realloc(block, bytes) : nullptr;
}

inline void* GatedCalloc(const AllocGate* g, size_t count, size_t size) {
    return MayAllocate(g, uint64_t{count} * size) ? std::calloc(count, size) : nullptr;
}
