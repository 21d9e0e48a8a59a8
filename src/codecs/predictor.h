/*
 * The TIFF horizontal-differencing predictor (Predictor 2) for one decoded
 * row, and the 4-bit sample spreading and packing it works through.
 */
#pragma once

#include <cstdint>

#include "base/status.h"

// kStatusNotHandled: samples neither 4 nor 8 bits.
// Undoes the differencing of one row of imageWidth pixels: 8-bit samples are
// summed as bytes, 4-bit samples are spread into high nibbles (scratch, one
// byte per sample), summed and packed back. The source is not changed; the
// output receives the row. Any other depth returns kStatusNotHandled and
// writes nothing.
int16_t UnHorDiff(uint16_t bitsPerSample, uint16_t samplesPerPixel, uint32_t imageWidth,
                  const uint8_t* source, uint8_t* scratch, uint8_t* output);

// The same for any depth from 1 to 32, and 64, in sample units of the
// sample's width: a running sum per component modulo 2^bits. 16-, 24-, 32-
// and 64-bit samples are items in the file's byte order (bigEndian); other
// depths are packed from the most significant bit. Output may be the source
// row; the bits of the row's last byte after its samples are copied
// unchanged. Other depths return kStatusNotHandled and write nothing.
int16_t UnHorDiffDepth(uint16_t bitsPerSample, uint16_t samplesPerPixel, uint32_t imageWidth,
                       bool bigEndian, const uint8_t* source, uint8_t* output);

// Running sum modulo 256 over imageWidth samples (one sample per pixel).
void HorizAdd(uint32_t imageWidth, uint8_t* samples);
// Running sum per component: samples[i] += samples[i - samplesPerPixel].
void HorizRgbAdd(uint16_t samplesPerPixel, uint32_t imageWidth, uint8_t* samples);

// Spreads count 4-bit samples into the high nibbles of count bytes; start
// nibble 0 takes the first sample from the high nibble of the first source
// byte, 4 from its low nibble; any other start returns 1.
int16_t P4toP8Hi(uint32_t count, uint16_t startNibble, const uint8_t* source,
                 uint8_t* destination);
// Each source byte gives two bytes: its high nibble, then its low nibble, each
// in the high nibble of the destination byte.
void baP4P8Hi(uint32_t byteCount, const uint8_t* source, uint8_t* destination);
// Packs the high nibbles of count bytes into count 4-bit samples; an odd
// count leaves the low nibble of the last byte zero.
int16_t P8HiToP4(uint32_t count, const uint8_t* source, uint8_t* destination);
