/*
 * Fixtures of the sample kinds beyond 8-bit samples: any integer depth from
 * 1 to 32 and 64 (grey, RGB, RGB with an extra sample, CMYK; palette
 * indices up to 16 bits), floating-point samples of 16, 24, 32 and 64 bits
 * (with the floating-point predictor),
 * signed samples, in either byte order, uncompressed, PackBits, LZW (also
 * the old style), or Deflate, with or without the predictor; and YCbCr strips
 * with subsampling. Each comes with the rows the filter must deliver,
 * computed here from the sample values by the rule the filter documents:
 *   - depths below 8: (v * 255 + max / 2) / max, max = 2^bits - 1;
 *   - depths above 8: v >> (bits - 8);
 *   - signed samples: offset by half the range first;
 *   - 1, 4, 6 and 8 bits stay as stored (signed ones offset);
 *   - palette indices widened to 8 bits, never scaled; indices of more than
 *     8 bits give the RGB pixel of the colour map (high bytes);
 *   - floating-point samples: floor(v x 255 + 0.5), below 0 and NaN 0,
 *     above 1 255.
 *
 *   tjtest::KindSpec k;  k.bits = 12;  k.compression = 8;  k.predictor = true;
 *   tjtest::KindFixture f = tjtest::makeKind(k);   // f.file, f.delivered
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tjtest {

struct KindSpec {
    uint16_t bits = 16;
    uint16_t spp = 1;
    uint16_t photometric = 1;      // 0, 1, 2, 3 or 5
    bool bigEndian = false;
    bool isSigned = false;         // SampleFormat 2
    bool floating = false;         // SampleFormat 3 (16, 24, 32 or 64 bits)
    uint16_t compression = 1;      // 1, 5, 8, 32946 or 32773
    bool predictor = false;        // Predictor 2, or 3 for floating-point samples
    bool oldStyleLzw = false;      // Compression 5 coded least significant bit first
    uint32_t width = 29, height = 11, rowsPerStrip = 4;
    uint32_t seed = 1;
    std::string name() const;
};

struct KindFixture {
    std::vector<uint8_t> file;
    std::vector<std::vector<uint8_t>> stored;     // the rows as stored (before the predictor)
    std::vector<std::vector<uint8_t>> delivered;  // the rows the host must receive
    uint32_t deliveredBitsPerPixel = 0;
    std::vector<uint16_t> colorMap;               // palette images: 3 x 2^bits entries
    std::vector<std::vector<double>> values;      // floating-point images: the sample values
};

KindFixture makeKind(const KindSpec& desc);

// A KindSpec of these samples and coding, the rest as KindSpec's defaults.
KindSpec kindOf(uint16_t bits, uint16_t spp, uint16_t photometric, uint16_t compression, bool predictor,
                bool floating);

// The rule above for one sample value of an unsigned or signed sample.
uint8_t ruleTo8(uint64_t value, uint16_t bits, bool isSigned);
// The rule for a floating-point value.
uint8_t floatRuleTo8(double value);
// The item of a floating-point format (16, 24, 32 or 64 bits) that holds v
// exactly (v a multiple of 2^-10 of magnitude up to 2^14, or NaN or an
// infinity), and the value of an item.
uint64_t floatItem(double v, uint16_t bits);
double floatValue(uint64_t item, uint16_t bits);

// A zlib stream of the bytes (Compression 8 strips).
std::vector<uint8_t> zlibEncode(const std::vector<uint8_t>& bytes, int level = 6);

// YCbCr strips (Photometric 6, 8-bit samples) with the subsampling, the
// data units filled with varied codes; optional YCbCrCoefficients and
// ReferenceBlackWhite as RATIONAL pairs.
struct YCbCrSpec {
    uint32_t h = 2, v = 2, width = 21, height = 13, rowsPerStrip = 4;
    uint16_t compression = 1;
    std::vector<uint32_t> coefficients, referenceBlackWhite;
    uint32_t seed = 3;
};
std::vector<uint8_t> makeYCbCr(const YCbCrSpec& desc);

// libtiff's RGBA rendering of the file's first image (or the directory-th
// of the IFD chain; what tiff2rgba gives), as RGB rows; false when libtiff
// cannot render it.
bool libtiffRgbRows(const std::vector<uint8_t>& file, std::vector<std::vector<uint8_t>>* rows,
                    uint16_t directory = 0);

}  // namespace tjtest
