/*
 * Reference JPEG decoding through the stb_image library (linked from the
 * system, called as a black box).
 */
#include "support/stb_oracle.h"

#include <climits>
#include <cstring>

#include <stb/stb_image.h>

namespace tjtest {
namespace {

// Checks the input size, lets stb_image decode it, and copies the pixels into an Image before
// freeing the library's buffer. Both public functions end here and differ only in wanted, where 0
// keeps the file's own component count.
bool decode(const std::vector<uint8_t>& bytes, int wanted, Image* out, std::string* error) {
    // stb_image takes the length as an int.
    if (bytes.empty() || bytes.size() > size_t(INT_MAX)) {
        if (error) *error = "no data";
        return false;
    }
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, wanted);
    if (!px) {
        if (error) *error = std::string("stb_image: ") + stbi_failure_reason();
        return false;
    }
    // n reports the file's own count even after a conversion, so a nonzero wanted must decide the
    // size.
    const int comps = wanted ? wanted : n;
    *out = Image(uint32_t(w), uint32_t(h), uint32_t(comps));
    std::memcpy(out->samples.data(), px, out->samples.size());
    stbi_image_free(px);
    return true;
}

}  // namespace

bool stbDecode(const std::vector<uint8_t>& bytes, Image* out, std::string* error) {
    return decode(bytes, 0, out, error);
}

bool stbDecodeAs(const std::vector<uint8_t>& bytes, uint32_t components, Image* out,
                 std::string* error) {
    return decode(bytes, int(components), out, error);
}

}  // namespace tjtest
