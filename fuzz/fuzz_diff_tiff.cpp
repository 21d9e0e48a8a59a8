/*
 * Differential fuzz target: the filter against libtiff's RGBA reader on the
 * first image of a TIFF file (the input is the file itself). Every input
 * libtiff reads without an error is compared under the filter's rules
 * (fuzz/diff_libtiff.h); a difference is written out as a file, and the
 * counts are printed when the run ends. The mutator knows TIFF's structure.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/diff_libtiff.h"
#include "fuzz/fuzz_filter.h"
#include "fuzz/mutate_tiff.h"

namespace {
tjfuzz::Tally& tally() {
    static tjfuzz::Tally t("fuzz_diff_tiff");
    return t;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tjfuzz::loadedFilter();
    tally();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const tjfuzz::Judgement j = tjfuzz::judgeTiff(tjfuzz::loadedFilter(), data, size);
    tally().add(j, data, size);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    return tjfuzz::mutateTiff(data, size, maxSize, seed);
}
