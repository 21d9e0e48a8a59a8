/*
 * The JPEG decoder's colour-space codes and marker codes (its results are
 * the statuses of base/status.h),
 * shared by its stages and by the code that drives it.
 */
#pragma once

#include <cstdint>

#include "base/status.h"

// Colour-space codes of color_space.
enum : uint16_t {
    kCsGrey = 0,
    kCsNoConversion = 1,
    kCsYCbCr = 2,
    kCsIds145 = 3,
    kCsFourComponents = 4,  // C, M, Y, K
    kCsUndetermined = 5,
    kCsRgbPlanes = 6,
    kCsYcck = 7             // Y, Cb, Cr of inverted C, M, Y, then K
};

// Marker codes (the byte after 0xFF).
enum : int {
    kM_SOF0 = 0xC0, kM_SOF1 = 0xC1, kM_SOF2 = 0xC2, kM_DHT = 0xC4, kM_JPG = 0xC8,
    kM_SOF9 = 0xC9, kM_DAC = 0xCC, kM_RST0 = 0xD0, kM_SOI = 0xD8, kM_EOI = 0xD9,
    kM_SOS = 0xDA, kM_DQT = 0xDB, kM_DRI = 0xDD, kM_APP0 = 0xE0, kM_APP14 = 0xEE,
    kM_COM = 0xFE
};
