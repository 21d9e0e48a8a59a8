/*
 * stb_image as an independent reference decoder: JPEG bytes in, an 8-bit
 * image out. Used only as a black box to judge the filter's decoding and
 * the test encoder's output.
 *
 *   tjtest::Image ref;
 *   std::string why;
 *   if (!tjtest::stbDecode(bytes, &ref, &why)) FAIL() << why;
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/images.h"

namespace tjtest {

// Decodes with the file's own component count (1 grey, 3 RGB). Returns false
// with stb_image's reason when it refuses the data.
bool stbDecode(const std::vector<uint8_t>& bytes, Image* out, std::string* error = nullptr);

// Decodes to the given number of components (1 or 3) whatever the file has.
bool stbDecodeAs(const std::vector<uint8_t>& bytes, uint32_t components, Image* out,
                 std::string* error = nullptr);

}  // namespace tjtest
