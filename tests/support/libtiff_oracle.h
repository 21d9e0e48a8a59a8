/*
 * libtiff's library as a black-box oracle: decodes a TIFF file's first
 * image (strips or tiles, chunky or separate planes, any compression
 * libtiff reads) into rows of samples as stored, chunky, so tests can
 * compare them with the rows the filter delivers.
 *
 *   tjtest::LibtiffImage img;
 *   ASSERT_TRUE(tjtest::libtiffDecode(fileBytes, &img));
 *   auto want = tjtest::deliveredRows(img);   // the filter's row layout
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tjtest {

struct LibtiffImage {
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0, planar = 1;
    bool tiled = false;
    uint32_t tileWidth = 0, tileLength = 0;
    // Rows of width x samplesPerPixel samples, packed from the most
    // significant bit, planes interleaved into chunky pixels.
    std::vector<std::vector<uint8_t>> rows;
};

// Decodes the first image (or the directory-th of the IFD chain); false
// (with libtiff's complaint in error when given) when libtiff cannot read it.
bool libtiffDecode(const std::vector<uint8_t>& file, LibtiffImage* image,
                   std::string* error = nullptr, uint16_t directory = 0);

// The rows the filter delivers for such stored rows of 8-bit samples (and
// of 1- and 4-bit grey or palette): RGB with extra samples narrowed to three
// bytes a pixel, CMYK converted to RGB; other kinds as stored.
std::vector<std::vector<uint8_t>> deliveredRows(const LibtiffImage& image);

}  // namespace tjtest
