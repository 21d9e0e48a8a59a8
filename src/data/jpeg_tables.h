/* The JPEG natural-order and extend tables (filled in with the JPEG decoder). */
#pragma once

#include <cstdint>

struct JpegTables {
    uint8_t reserved;
};

constexpr JpegTables makeJpegTables() { return JpegTables{0}; }
