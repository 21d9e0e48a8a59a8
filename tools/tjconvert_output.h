/* Writing a delivered section as a PNG or PNM image. */
#pragma once

#include <cstdio>
#include <string>

#include "host/driver.h"

namespace tjconvert {

// Pnm: PBM, PGM or PPM, whichever holds the section's pixels; Pbm, Pgm and
// Ppm: that one only (PPM takes every kind, PGM bilevel and grey, PBM bilevel).
enum class Format { Png, Pnm, Pbm, Pgm, Ppm };

struct WriteSettings {
    Format format = Format::Png;
    int pngLevel = 6;  // zlib's 0 (store) to 9 (smallest)
};

// The format a name (png, pnm, pbm, pgm, ppm) or a file suffix (.png, ...)
// names; false when it names none.
bool formatNamed(const std::string& name, Format* format);
bool formatOfSuffix(const std::string& path, Format* format);

// Short description of the section's pixels: "bilevel", "grey", "palette", "rgb".
std::string pixelKind(const BitmapHeader& h);

// Writes the section to the stream; false with a message when its layout
// cannot be written in that format.
// Only the first `rows` rows are written (fewer than the section's when its
// data are damaged after them).
bool writeImage(FILE* out, const tjhost::SectionResult& section, size_t rows, const WriteSettings& settings,
                std::string* error);

// The extension a format's file takes for this section (".png", ".pbm", ...).
std::string extensionFor(const tjhost::SectionResult& section, Format format);

}  // namespace tjconvert
