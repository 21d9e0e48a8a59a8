/* Tiles and planes cut from rows, bit by bit so any depth works. */
#include "support/tiling.h"

#include <cstddef>

namespace tjtest {

// Working one bit at a time lets the two positions sit at different offsets within their bytes.
// Destination bits outside the copied range keep their values.
void copyBits(const uint8_t* source, uint64_t from, uint8_t* destination, uint64_t to,
              uint64_t bits) {
    for (uint64_t i = 0; i < bits; ++i) {
        const uint64_t s = from + i, d = to + i;
        // Bit 0 is the top bit of a byte: d = 10 falls in byte 1 with mask 0x20.
        const uint8_t mask = uint8_t(0x80u >> (d % 8));
        // Zeros are written as well as ones, so the destination need not be cleared first.
        if ((source[s / 8] >> (7 - s % 8)) & 1)
            destination[d / 8] |= mask;
        else
            destination[d / 8] &= uint8_t(~mask);
    }
}

// Coordinates past an edge are clamped to the last column or row, so the image needs at least one
// pixel. With image width 10, x0 8 and width 4, the columns read are 8, 9, 9, 9.
Image tileOf(const Image& image, uint32_t x0, uint32_t y0, uint32_t width, uint32_t height) {
    Image tile(width, height, image.components);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < image.components; ++c)
                tile.at(x, y, c) = image.at(x0 + x < image.width ? x0 + x : image.width - 1,
                                            y0 + y < image.height ? y0 + y : image.height - 1, c);
    return tile;
}

std::vector<std::vector<uint8_t>> cutTiles(const Rows& rows, uint32_t width,
                                           uint32_t bitsPerPixel, uint32_t tileWidth,
                                           uint32_t tileLength) {
    const uint32_t height = static_cast<uint32_t>(rows.size());
    // Rounded up so a partial tile counts: width 20 with tileWidth 16 gives 35 / 16 = 2. Both tile
    // dimensions must be nonzero.
    const uint32_t across = (width + tileWidth - 1) / tileWidth;
    const uint32_t down = (height + tileLength - 1) / tileLength;
    const uint64_t tileRowBytes = (uint64_t{tileWidth} * bitsPerPixel + 7) / 8;
    std::vector<std::vector<uint8_t>> tiles;
    for (uint32_t ty = 0; ty < down; ++ty) {
        for (uint32_t tx = 0; tx < across; ++tx) {
            // The zero fill is the padding of edge tiles, since the copy below writes only bits
            // the image has.
            std::vector<uint8_t> tile(tileRowBytes * tileLength, 0);
            const uint32_t x0 = tx * tileWidth;
            // x0 is below width for each tx, so the subtraction cannot wrap; width 20 and x0 16
            // leave 4 pixels.
            const uint32_t pixels = width - x0 < tileWidth ? width - x0 : tileWidth;
            for (uint32_t r = 0; r < tileLength && ty * tileLength + r < height; ++r)
                copyBits(rows[ty * tileLength + r].data(), uint64_t{x0} * bitsPerPixel,
                         tile.data() + r * tileRowBytes, 0, uint64_t{pixels} * bitsPerPixel);
            tiles.push_back(std::move(tile));
        }
    }
    return tiles;
}

std::vector<Rows> splitPlanes(const Rows& rows, uint32_t width, uint32_t samples,
                              uint32_t bitsPerSample) {
    const size_t planeRowBytes = (size_t{width} * bitsPerSample + 7) / 8;
    std::vector<Rows> planes(samples, Rows(rows.size(), std::vector<uint8_t>(planeRowBytes, 0)));
    // For 3 samples of 8 bits, sample 1 of pixel 2 moves from bit 56 of the chunky row to bit 16
    // of plane 1.
    for (size_t y = 0; y < rows.size(); ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t p = 0; p < samples; ++p)
                copyBits(rows[y].data(), (uint64_t{x} * samples + p) * bitsPerSample,
                         planes[p][y].data(), uint64_t{x} * bitsPerSample, bitsPerSample);
    return planes;
}

std::vector<std::vector<uint8_t>> joinStrips(const Rows& rows, uint32_t rowsPerStrip) {
    std::vector<std::vector<uint8_t>> strips;
    // rowsPerStrip must be nonzero or y would not advance. Five rows at 2 per strip give strips of
    // 2, 2 and 1 rows.
    for (size_t y = 0; y < rows.size(); y += rowsPerStrip) {
        std::vector<uint8_t> strip;
        for (size_t r = y; r < rows.size() && r < y + rowsPerStrip; ++r)
            strip.insert(strip.end(), rows[r].begin(), rows[r].end());
        strips.push_back(std::move(strip));
    }
    return strips;
}

}  // namespace tjtest
