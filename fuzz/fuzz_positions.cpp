/*
 * Fuzz target for positions: arbitrary, changed and foreign save areas are
 * handed to VwSetData and VwStreamSeek between reads of valid files (the
 * seed files of the other two targets). See runPositionsInput in
 * fuzz_drive.h for the input's operations.
 */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_drive.h"
#include "fuzz/fuzz_filter.h"

namespace {

struct Fixtures {
    std::vector<tjfuzz::Fixture> files;
    std::vector<std::vector<uint8_t>> foreign;
};

const Fixtures& fixtures() {
    static const Fixtures f = [] {
        Fixtures out;
        out.files = tjfuzz::loadPositionFixtures(TJ_SOURCE_DIR);
        // TJ_FUZZ_FIXTURES=tiff or =jfif keeps the files of one kind only
        // (to fuzz one path while a known fault of the other is open).
        if (const char* only = std::getenv("TJ_FUZZ_FIXTURES")) {
            const bool jfif = std::string(only) == "jfif";
            std::erase_if(out.files, [&](const tjfuzz::Fixture& f) { return (f.fileType == kFileTypeJfif) != jfif; });
        }
        if (out.files.empty()) {
            std::fprintf(stderr, "no fixtures under %s/fuzz/corpus\n", TJ_SOURCE_DIR);
            std::abort();
        }
        out.foreign = tjfuzz::takeForeignAreas(tjfuzz::loadedFilter(), out.files);
        return out;
    }();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fixtures();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tjfuzz::runPositionsInput(tjfuzz::loadedFilter(), fixtures().files, fixtures().foreign, data, size);
    return 0;
}
