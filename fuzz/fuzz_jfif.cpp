/*
 * Fuzz target for JFIF streams (type 1535): byte 0 chooses the host's
 * plan, the rest is the file (see fuzz_drive.h).
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_drive.h"
#include "fuzz/fuzz_filter.h"
#include "fuzz/mutate_jpeg.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tjfuzz::loadedFilter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tjfuzz::runJfifInput(tjfuzz::loadedFilter(), data, size);
    return 0;
}

// Byte 0 (the host's plan) changes one time in eight; the file behind it
// gets the structure-aware mutations.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    if (size < 2 || maxSize < 2) return LLVMFuzzerMutate(data, size, maxSize);
    if (seed % 8 == 0) data[0] = static_cast<uint8_t>(seed >> 8);
    return 1 + tjfuzz::mutateJpeg(data + 1, size - 1, maxSize - 1, seed);
}
