/*
 * tjseedcorpus: writes the hostile-sweep fixtures (every kind the filter
 * reads, tests/e2e/hostile_fixtures.h) as the seed corpora of the fuzz
 * targets, each behind its target's selector byte, the fault target's
 * seeds (each fixture with one fault) and the save-area target's seeds.
 *
 *   tjseedcorpus [DIR]     (default: the source tree's fuzz/corpus)
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/filter.h"
#include "e2e/hostile_fixtures.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path(TJ_SOURCE_DIR) / "fuzz" / "corpus";
    for (const tjhostile::Fixture& f : tjhostile::allFixtures()) {
        const bool jpeg = f.fileType == kFileTypeJfif;
        const fs::path dir = root / (jpeg ? "jfif" : "tiff");
        fs::create_directories(dir);
        std::vector<uint8_t> bytes;
        // The selector byte: the type in bit 0 (TIFF), a plan in the others.
        bytes.push_back(jpeg ? 0x00
                             : static_cast<uint8_t>(f.fileType == kFileTypeTiffBehindHeader ? 1 : 0));
        bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.end());
        std::ofstream(dir / f.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    // Fault seeds: each fixture behind the fault target's header (its type,
    // a plan, one fault of a kind and call that vary from file to file, and
    // a change of the file under its positions).
    {
        const fs::path faults = root / "faults";
        fs::create_directories(faults);
        uint32_t i = 0;
        for (const tjhostile::Fixture& f : tjhostile::allFixtures()) {
            const uint8_t type = f.fileType == kFileTypeJfif ? 2 : f.fileType == kFileTypeTiffBehindHeader ? 1 : 0;
            const uint32_t call = 1 + (i * 7) % 40;
            std::vector<uint8_t> bytes = {static_cast<uint8_t>(type | (i % 64) << 2), 1,
                                          static_cast<uint8_t>(1 + i % 6), static_cast<uint8_t>(call), 0,
                                          static_cast<uint8_t>(i % 4), static_cast<uint8_t>(37 + 11 * i), 0};
            bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.end());
            std::ofstream(faults / f.name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
            ++i;
        }
    }
    // Save-area seeds: fixture choice, then reads, tells and changed seeks.
    const fs::path dir = root / "positions";
    fs::create_directories(dir);
    const std::vector<std::vector<uint8_t>> seeds = {
        {0, 0, 3, 1, 0, 4, 2, 0, 1, 0x10, 0x00, 0xFF, 0, 8},
        {1, 1, 0, 2, 0, 1, 2, 0, 0, 0x04, 0x00, 0x01, 0, 1},
        {2, 0, 5, 1, 4, 0, 3, 5, 0, 0, 7},
        {3, 1, 0, 8, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 2},
        {4, 0, 2, 1, 0, 2, 6, 0, 0, 0, 0, 0x80, 21, 0, 1},
        {5, 1, 0, 1, 2, 0, 3, 0x20, 0x10, 0x7F, 0x21, 0x10, 0x01, 0x00, 0x10, 0x40, 0, 4},
    };
    for (size_t i = 0; i < seeds.size(); ++i)
        std::ofstream(dir / ("seed-" + std::to_string(i)), std::ios::binary)
            .write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<long>(seeds[i].size()));
    return 0;
}
