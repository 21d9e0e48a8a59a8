/* The image description record: one IFD's fields plus the strip reader's state. */
#pragma once

#include <cstdint>

// Filled in by the TIFF container.
struct Imag {
    uint16_t byteOrder;
};
