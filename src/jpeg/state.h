/* The JPEG decompression state kept in the instance record. */
#pragma once

#include <cstdint>

// Filled in by the JPEG decoder.
struct JpegState {
    uint16_t first_call;
};
