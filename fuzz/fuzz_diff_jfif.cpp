/*
 * Differential fuzz target: the filter against stb_image on JPEG streams
 * (the input is the stream itself). Every input both decode without an
 * error is compared (fuzz/diff_stb.h); a difference is written out as a
 * file, and the counts are printed when the run ends. The mutator knows
 * JPEG's markers and tables.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/diff_stb.h"
#include "fuzz/fuzz_filter.h"
#include "fuzz/mutate_jpeg.h"

namespace {
tjfuzz::Tally& tally() {
    static tjfuzz::Tally t("fuzz_diff_jfif");
    return t;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tjfuzz::loadedFilter();
    tally();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const tjfuzz::Judgement j = tjfuzz::judgeJpeg(tjfuzz::loadedFilter(), data, size);
    tally().add(j, data, size);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    return tjfuzz::mutateJpeg(data, size, maxSize, seed);
}
