/*
 * SGI LogL and LogLuv images (Compression 34676; Photometric 32844, LogL,
 * and 32845, LogLuv), as the published LogLuv encoding lays them out.
 *
 * Each row is coded as byte planes, most significant first (two for LogL's
 * 16-bit values, four for LogLuv's 32-bit ones), each plane run-length
 * coded: a byte of 128 + n gives n + 2 copies of the byte after it; a byte
 * n below 128 gives the n bytes after it. A 16-bit L value is a sign bit
 * and 15 bits Le, the luminance Y = 2^((Le + 0.5) / 256 - 64) (0 for Le 0;
 * negative values show as 0); LogLuv adds 8-bit u and v, the chromaticity
 * u' = (u + 0.5) / 410, v' = (v + 0.5) / 410.
 *
 * Delivery, as libtiff's RGBA reader (tiff2rgba) shows them: LogL as grey,
 * LogLuv as RGB by the sRGB (D65) matrix with each row scaled so that the
 * equal-energy white gives equal values; each value v then as
 * floor(256 x sqrt(v)), 0 below 0, 255 from 1 on.
 */
#pragma once

#include <cstdint>

// Decodes `rows` rows of `width` pixels of `planes` byte planes (2 or 4)
// into output: each pixel's bytes together, most significant first, at
// `stride` bytes a pixel (at least planes: the stored pixel's size), a row
// taking rowBytes bytes (at least width x stride). *produced receives the
// bytes of the rows finished. 0, or kSgiLogCorrupt when the data end inside
// a row (the row keeps what it got).
int16_t SgiLogDeRows(const uint8_t* coded, uint32_t codedBytes, uint32_t width, uint32_t planes,
                     uint32_t stride, uint32_t rowBytes, uint32_t rows, uint8_t* output, uint32_t* produced);

// One decoded row of LogL values (2 bytes a pixel) to grey bytes, or of
// LogLuv values (4 bytes at every stride bytes) to RGB (3 bytes a pixel).
void LogLRowToGrey(const uint8_t* row, uint32_t width, uint8_t* output);
void LogLuvRowToRgb(const uint8_t* row, uint32_t width, uint32_t stride, uint8_t* output);

// The byte a linear value shows as, and the luminance of a 16-bit L value.
uint8_t SgiLogTo8(double v);
double LogLuminance(uint32_t l16);
