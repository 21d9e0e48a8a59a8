/*
 * CMYK rows (8-bit samples) to RGB: each of red, green and blue is
 * ((255 - K) x (255 - C, M or Y) + 127) >> 8.
 */
#pragma once

#include <cstdint>

// Converts the pixels of one row of bytesPerRow bytes, samplesPerPixel
// samples a pixel (at least 3; a pixel's samples after the fourth are
// skipped, samples a last pixel lacks read as 0), packing the RGB pixels
// from the row's start. destination receives what converting the row in
// place leaves: the RGB pixels, then the source bytes after them. A row of
// more than 32767 bytes is left as it is. source and destination are the
// same row or do not overlap.
void CmykToRgbRow(const uint8_t* source, uint8_t* destination, uint16_t bytesPerRow,
                  uint16_t samplesPerPixel);

// The same one pixel at a time, for checking the fast form.
void CmykToRgbRowPlain(const uint8_t* source, uint8_t* destination, uint16_t bytesPerRow,
                       uint16_t samplesPerPixel);
