/*
 * A pyramidal TIFF as tiled viewers and scanners write them: an RGB page in
 * LZW strips, and its half, quarter and eighth (each pixel the mean of its
 * block) in SubIFDs marked reduced-resolution (NewSubfileType 1).
 *
 *   std::vector<uint8_t> file = tjtest::pyramidTiff(tjtest::photoRgb(3000, 2000), 32);
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/images.h"
#include "support/tiff_coders.h"
#include "support/tiff_writer.h"

namespace tjtest {

// The image shrunk by a factor each way, each pixel the rounded mean of its
// block (the blocks at the right and bottom edges are the pixels they hold).
inline Image shrunk(const Image& image, uint32_t factor) {
    Image out((image.width + factor - 1) / factor, (image.height + factor - 1) / factor, image.components);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x)
            for (uint32_t c = 0; c < image.components; ++c) {
                uint32_t sum = 0, n = 0;
                for (uint32_t v = y * factor; v < std::min(image.height, (y + 1) * factor); ++v)
                    for (uint32_t u = x * factor; u < std::min(image.width, (x + 1) * factor); ++u, ++n)
                        sum += image.at(u, v, c);
                out.at(x, y, c) = static_cast<uint8_t>((sum + n / 2) / n);
            }
    return out;
}

inline std::vector<uint8_t> pyramidTiff(const Image& page, uint32_t rowsPerStrip) {
    TiffWriter writer(false);
    auto describe = [rowsPerStrip](Ifd& ifd, const Image& image, uint32_t subfileType) {
        ifd.set(254, kLong, {subfileType});
        ifd.set(256, kLong, {image.width});
        ifd.set(257, kLong, {image.height});
        ifd.set(258, kShort, {8, 8, 8});
        ifd.set(259, kShort, {5});
        ifd.set(262, kShort, {2});
        ifd.set(277, kShort, {3});
        ifd.set(278, kLong, {rowsPerStrip});
        std::vector<std::vector<uint8_t>> strips;
        for (uint32_t y = 0; y < image.height; y += rowsPerStrip) {
            const uint32_t rows = std::min(rowsPerStrip, image.height - y);
            strips.push_back(lzwEncode(std::vector<uint8_t>(image.row(y), image.row(y) + rows * image.rowBytes())));
        }
        ifd.setStrips(strips);
    };
    auto& top = writer.addIfd();
    describe(top, page, 0);
    Image level = page;
    for (int i = 0; i < 3; ++i) {
        level = shrunk(level, 2);
        describe(writer.addSubIfd(top), level, 1);
    }
    return writer.finish();
}

}  // namespace tjtest
