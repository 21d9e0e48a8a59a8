/* Writing a delivered section as a PNG or PNM image. */
#pragma once

#include <cstdio>
#include <string>

#include "host/driver.h"

namespace tjconvert {

enum class Format { Png, Pnm };

// Short description of the section's pixels: "bilevel", "grey", "palette", "rgb".
std::string pixelKind(const BitmapHeader& h);

// Writes the section to the stream; false with a message when its layout
// cannot be written in that format.
bool writeImage(FILE* out, const tjhost::SectionResult& section, Format format, std::string* error);

// The extension a format's file takes for this section (".png", ".pbm", ...).
std::string extensionFor(const tjhost::SectionResult& section, Format format);

}  // namespace tjconvert
