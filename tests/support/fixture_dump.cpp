/* Keeping the fixtures the support writes, when asked (see fixture_dump.h). */
#include "support/fixture_dump.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tjtest {

void keepFixture(const std::vector<uint8_t>& bytes, const char* extension) {
    const char* dir = std::getenv("TJ_FIXTURE_DUMP");
    if (dir == nullptr || *dir == '\0' || bytes.empty()) return;
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    char name[40];
    std::snprintf(name, sizeof name, "/%016llx.%s", static_cast<unsigned long long>(h), extension);
    // Test programs run side by side: a file is written under a private
    // name and renamed, so a reader never sees half of one.
    const std::string path = std::string(dir) + name;
    const std::string part = path + ".part" + std::to_string(reinterpret_cast<uintptr_t>(&bytes));
    if (FILE* f = std::fopen(part.c_str(), "wb")) {
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (std::fclose(f) == 0 && ok) std::rename(part.c_str(), path.c_str());
        else std::remove(part.c_str());
    }
}

}  // namespace tjtest
