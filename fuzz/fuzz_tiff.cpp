/*
 * Fuzz target for TIFF streams (types 1501 and 1504): byte 0 chooses the
 * type and the host's plan, the rest is the file (see fuzz_drive.h).
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_drive.h"
#include "fuzz/fuzz_filter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tjfuzz::loadedFilter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tjfuzz::runTiffInput(tjfuzz::loadedFilter(), data, size);
    return 0;
}
