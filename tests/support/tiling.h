/*
 * Cutting an image's stored rows into the chunks of other TIFF layouts, for
 * fixtures the tests write themselves: tiles (partial edge tiles padded
 * with zero bits, as TIFF stores them) and separate sample planes.
 *
 *   // rows: height rows of packed pixels, bitsPerPixel bits each
 *   auto tiles = tjtest::cutTiles(rows, width, 24, 16, 16);   // 16 x 16 tiles
 *   auto planes = tjtest::splitPlanes(rows, width, 3, 8);     // R, G, B rows
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/images.h"

namespace tjtest {

using Rows = std::vector<std::vector<uint8_t>>;

// The tiles of an image of rows.size() rows of `width` pixels of
// bitsPerPixel bits: tile rows top first, tiles left to right; each tile
// holds tileLength rows of (tileWidth x bitsPerPixel + 7) / 8 bytes.
std::vector<std::vector<uint8_t>> cutTiles(const Rows& rows, uint32_t width,
                                           uint32_t bitsPerPixel, uint32_t tileWidth,
                                           uint32_t tileLength);

// The planes of chunky rows of `samples` samples of bitsPerSample bits a
// pixel: plane p holds sample p of every pixel, packed.
std::vector<Rows> splitPlanes(const Rows& rows, uint32_t width, uint32_t samples,
                              uint32_t bitsPerSample);

// Rows as one strip each of rowsPerStrip rows (the last one may be shorter).
std::vector<std::vector<uint8_t>> joinStrips(const Rows& rows, uint32_t rowsPerStrip);

// The tile of width x height pixels at x0, y0 of an image, the pixels past
// the image's right and bottom edges repeating its edge pixels.
Image tileOf(const Image& image, uint32_t x0, uint32_t y0, uint32_t width, uint32_t height);

// Copies `bits` bits from bit `from` of the source to bit `to` of the
// destination, most significant bit first.
void copyBits(const uint8_t* source, uint64_t from, uint8_t* destination, uint64_t to,
              uint64_t bits);

}  // namespace tjtest
