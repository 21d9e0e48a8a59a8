/*
 * Benchmark images and the cases that time them. The images are made by the
 * project itself at benchmark time (synthetic pictures and pages from the
 * test support library, TIFF files from the test writer, compressed variants
 * by libtiff's tiffcp, JPEG streams from the test encoder) and written into a
 * data folder of the build tree.
 *
 * Adding a case: a TIFF variant is one line in the table of its group in
 * fixtures.cpp (a tiffcp command over one of the uncompressed sources and a
 * target); a case whose file tjfilter does not read yet is listed as "not
 * read" and does not count against the targets, so cases for kinds another
 * change is adding can be listed before that change lands.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tjbench {

enum class Peer : uint8_t {
    Libtiff,  // TIFFReadEncodedStrip / TIFFReadEncodedTile through TIFFClientOpen
    Stb,      // stbi_load_from_memory
    None,     // tjfilter against itself (SameStream, Growth)
};

// What a case's ratio is and which way its target points.
enum class Check : uint8_t {
    Peer,          // peer time / tjfilter time, at least the target
    PeerPlusCopy,  // (libtiff time + one memcpy of the decoded image) / tjfilter time, at least the target
    SameStream,    // tjfilter on the JFIF file / tjfilter on the TIFF file holding the same stream, at least
    Growth,        // tjfilter's time per pixel on the large image / on the small one, at most the target
    Cores,         // tjfilter without read-ahead / with `workers` read-ahead workers (wall clock), at least
    // Growth past 16-bit sizes: tjfilter's time per pixel on an image too
    // large to hold (rows counted, not kept) / on a 10000 x 10000 one of the
    // same content, at most the target; the large image's peak heap below
    // heapLimit.
    Large,
    // Previews: tjfilter's time on the full decode / its time at the
    // reduction `workers` holds (host option 273251), at least the target.
    Preview,
};

struct Fixture {
    std::string name;         // short case name, e.g. "rgb lzw+pred 1-row"
    std::string group;        // fax, lzw, none, jpeg, deflate ... (for --only)
    std::string path;         // file in the data folder
    uint32_t width = 0;
    uint32_t height = 0;
    Peer peer = Peer::Libtiff;
    Check check = Check::Peer;
    double target = 1.0;
    bool lossless = true;     // tjfilter's rows must equal the peer's bytes
    bool cmyk = false;        // tjfilter's rows are RGB: the peer's CMYK is converted to compare
    // SameStream: the JFIF file; Growth: the small image of the same content.
    std::string otherPath;
    uint32_t otherWidth = 0;
    uint32_t otherHeight = 0;
    Peer heapPeer = Peer::None;  // Growth: the decoder whose peak heap on the large file is shown
    int64_t heapLimit = 0;       // when not 0: tjfilter's peak heap must stay below it too
    uint32_t workers = 0;        // Cores: the read-ahead workers asked for (kOptionReadAheadWorkers)
};

struct FixtureOptions {
    std::string dataDir;
    std::string tiffcp = "tiffcp";
    uint32_t photoSize = 2048;      // the RGB and grey pictures are square
    uint32_t cmykWidth = 2400;
    uint32_t cmykHeight = 1648;
    uint32_t rowsPerStrip = 32;     // RGB, grey and CMYK TIFF strips
    uint32_t faxRowsPerStrip = 64;  // the pages in strips (the others in one strip)
    uint32_t growthSmall = 1000;    // the small image of a growth pair; the large one
    uint32_t growthFactor = 10;     // repeats it growthFactor x growthFactor times
    uint32_t growthRowsPerStrip = 64;
    bool withGrowth = true;
    bool withLarge = true;          // the cases past 16-bit sizes
    uint32_t progressiveWidth = 6000;   // the large progressive 4:2:0 case
    uint32_t progressiveHeight = 4000;
    bool reuse = false;             // keep files already in the data folder
};

// Writes every fixture file (or reuses them) and lists the cases in table
// order. Returns false with a message when a file cannot be made.
bool makeFixtures(const FixtureOptions& options, std::vector<Fixture>* out, std::string* error);

bool readFile(const std::string& path, std::vector<uint8_t>* out);

}  // namespace tjbench
