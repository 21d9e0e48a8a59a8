/*
 * CMYK to RGB, the one rule every route uses (TIFF CMYK rows of every
 * compression, and the four-component JPEG converters): each of red, green
 * and blue is (255 - K) x (255 - C, M or Y) / 255 of the inks, rounded as
 * (w x i + 127) / 256 on the inverted inks.
 */
#pragma once

#include <cstdint>

// One channel from the two inverted inks (255 - ink).
constexpr uint8_t CmykChannel(uint32_t invertedInk, uint32_t invertedK) {
    return static_cast<uint8_t>((invertedK * invertedInk + 127) >> 8);
}

// A row of interleaved C, M, Y, K samples (spp a pixel) to R, G, B in place.
// Samples a pixel lacks (fewer than four per pixel) read as 0, and nothing
// is written past the row. A row of at most 65535 bytes is measured as a
// signed 16-bit count, as it always was; longer rows whole.
void CmykRowToRgb(uint8_t* row, uint32_t bytesPerRow, uint16_t spp);
