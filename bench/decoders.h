/*
 * The decoders the benchmark times: tjfilter through its entry table with a
 * lean host, libtiff reading strips from a memory buffer, stb_image, and a
 * plain memcpy of the pixel bytes as the floor for uncompressed files.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/driver.h"

namespace tjbench {

// A decoded image: rows top first, rowBytes each, packed.
struct Raster {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    size_t rowBytes = 0;
    uint32_t rows = 0;  // rows delivered
    std::vector<uint8_t> pixels;
    // Set by the caller: rows are counted and summed (first and last byte),
    // not kept, for images too large to hold.
    bool discardRows = false;
    uint64_t rowSum = 0;
};

// tjfilter through the exported entry table. The host keeps one image
// buffer: the first decode sizes it (from the bitmap header), later decodes
// of an image of the same size or smaller reuse it without allocating.
// SOPutRow copies each row into it; SOSignalBreak never asks to stop.
class TjDecoder {
public:
    explicit TjDecoder(std::shared_ptr<tjhost::Filter> filter) : filter_(std::move(filter)) {}
    // Decodes the first section. Returns false with a message on failure.
    bool decode(const std::vector<uint8_t>& file, Raster* out, std::string* error);

private:
    std::shared_ptr<tjhost::Filter> filter_;
};

// libtiff: TIFFClientOpen over the memory buffer (read procedures, no
// mapping), then TIFFReadEncodedStrip of every strip straight into the
// raster; tiles are read one at a time and their rows copied into place,
// separate planes read a plane at a time and spread into chunky pixels.
// JPEG-compressed images are asked for RGB (JPEGCOLORMODE).
bool libtiffDecode(const std::vector<uint8_t>& file, Raster* out, std::string* error);

// stb_image: stbi_load_from_memory with the file's own component count; the
// pixels are copied to the raster when keep is set (not while timing).
bool stbDecode(const std::vector<uint8_t>& file, Raster* out, bool keep, std::string* error);

}  // namespace tjbench
