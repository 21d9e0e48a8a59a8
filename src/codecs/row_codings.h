/*
 * Two old row codings of grey images, each row coded after the one before:
 *
 * NeXT 2-bit (Compression 32766): each row starts with a byte. 0x00: the
 * row's bytes follow as stored. 0x40: a span: a 16-bit byte offset and a
 * 16-bit byte count (big-endian), then that many bytes placed there in a
 * white row (every pixel 3). Any other byte starts runs: each run byte
 * gives (byte & 0x3F) pixels of the grey (byte >> 6), the next run byte
 * following until the row is full.
 *
 * ThunderScan 4-bit (Compression 32809): each row starts from pixel value
 * 0, and every byte is one of: 0x00 + n, a run of n copies of the last
 * pixel; 0x40 + three 2-bit deltas (0, +1, skip, -1); 0x80 + two 3-bit
 * deltas (0, +1, +2, +3, skip, -3, -2, -1), each giving a pixel that is the
 * last one plus the delta (modulo 16); 0xC0 + v, the pixel v. Pixels past
 * the row's end are dropped. (A run that reaches the row's end fills it;
 * libtiff leaves such a run's pixels unwritten, so its rows show 0 or an
 * earlier strip's pixels there.)
 */
#pragma once

#include <cstdint>

// Decodes row after row of `width` pixels (rows of rowBytes bytes, packed
// from the most significant bit) from the coded bytes into output until
// `rows` rows are done: *produced receives the bytes of the rows finished.
// 0, or the coding's damaged-data status when the data end inside a row or
// a span lies outside it (that row is kept as far as it went).
int16_t NextDeRows(const uint8_t* coded, uint32_t codedBytes, uint32_t width, uint32_t rowBytes, uint32_t rows,
                   uint8_t* output, uint32_t* produced);
int16_t ThunderDeRows(const uint8_t* coded, uint32_t codedBytes, uint32_t width, uint32_t rowBytes, uint32_t rows,
                      uint8_t* output, uint32_t* produced);
