/* Status values of the stream entry points. */
#pragma once

#include <cstdint>

constexpr int16_t kStatusOk = 0;
constexpr int16_t kStatusBadStream = -2;       // not of the announced type, or damaged
constexpr int16_t kStatusJpegUnsupported = -7; // a JPEG kind the decoder does not handle
// The image's rows would not fill the layout its header announces (for
// example 4-bit samples announced as 24-bit RGB): it is not delivered.
constexpr int16_t kStatusRowLayout = 3001;
