/*
 * libtiff's command-line tools as a black-box oracle: write a TIFF with
 * tiffcp's options (compression, rows per strip, byte order, fill order)
 * from bytes the tests made, and read the result back.
 *
 *   std::vector<uint8_t> lzw;
 *   ASSERT_TRUE(tjtest::tiffcp(source, {"-c", "lzw", "-r", "8"}, &lzw));
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tjtest {

// True when tiffcp can be run here.
bool haveTiffcp();

// Runs tiffcp with the arguments on the input file bytes; false when it fails.
bool tiffcp(const std::vector<uint8_t>& input, const std::vector<std::string>& args,
            std::vector<uint8_t>* output);

// libtiff's rendering of a TIFF as RGB: tiff2rgba (no alpha, uncompressed)
// on the bytes; false when it fails.
bool tiff2rgba(const std::vector<uint8_t>& input, std::vector<uint8_t>* output);

// A fresh file name under the test scratch folder (unique across processes).
std::string scratchPath(const std::string& suffix);

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool readFile(const std::string& path, std::vector<uint8_t>* bytes);

}  // namespace tjtest
