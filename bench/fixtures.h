/*
 * Benchmark images: made by the project itself at benchmark time (synthetic
 * pictures and pages from the test support library, TIFF files from the test
 * writer, compressed variants by libtiff's tiffcp, JPEG streams from the test
 * encoder) and written into a data folder of the build tree.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tjbench {

enum class Peer : uint8_t {
    Libtiff,  // TIFFReadEncodedStrip through TIFFClientOpen
    Stb,      // stbi_load_from_memory
};

struct Fixture {
    std::string name;         // short case name, e.g. "rgb lzw+pred"
    std::string path;         // file in the data folder
    uint32_t width = 0;
    uint32_t height = 0;
    Peer peer = Peer::Libtiff;
    bool uncompressed = false;  // also measured against memcpy of the pixel bytes
    bool lossless = true;       // tjfilter's rows must equal the peer's bytes
    bool large = false;         // the 10000 x 10000 heap cases
    double minRatio = 1.0;      // target of tjfilter / peer
};

struct FixtureOptions {
    std::string dataDir;
    std::string tiffcp = "tiffcp";
    uint32_t photoSize = 2048;     // the RGB and grey pictures are square
    uint32_t pageWidth = 1728;     // a fax line
    uint32_t pageHeight = 2292;    // an A4 page at 196 lines per inch
    uint32_t rowsPerStrip = 32;    // RGB, grey and bilevel TIFF strips
    uint32_t largeSize = 10000;    // the heap cases
    uint32_t largeRowsPerStrip = 64;
    bool withLarge = true;
    bool reuse = false;            // keep files already in the data folder
};

// Writes every fixture file (or reuses them) and lists the cases in table
// order. Returns false with a message when a file cannot be made.
bool makeFixtures(const FixtureOptions& options, std::vector<Fixture>* out, std::string* error);

bool readFile(const std::string& path, std::vector<uint8_t>* out);

}  // namespace tjbench
