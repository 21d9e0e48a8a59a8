/*
 * CIE L*a*b* samples to RGB pixels: CIELab (Photometric 8, a* and b*
 * signed), ICCLab (9, a* and b* offset by half the range) and ITULab (10,
 * L* 0 to 100, a* -85 to 85, b* -75 to 125 spread over the sample range),
 * of 8 or 16 bits a sample.
 *
 * The rule, as libtiff's RGBA reader (tiff2rgba) shows such images: L*a*b*
 * to XYZ by the CIE formulas relative to a D50 white (X 96.42, Y 100,
 * Z 82.49); XYZ to linear RGB by the sRGB (D65) matrix, without
 * adaptation; each linear value as a luminance from 1 to 100 (below 1 is
 * black, above 100 full), cut to one of 1500 equal steps from 1 and shown
 * with a gamma of 2.4: round(255 x (step / 1500)^(1 / 2.4)).
 */
#pragma once

#include <cstdint>

struct LabConverter {
    uint16_t photometric;  // 8, 9 or 10
    uint16_t bits;         // 8 or 16
    uint8_t bigEndian;
    uint8_t shown[1501];   // step to byte
};

void LabConverterInit(LabConverter* c, uint16_t photometric, uint16_t bits, bool bigEndian);

// The RGB pixel of one L*a*b* value (L* 0 to 100, a* and b* as numbers).
void LabToRgb(const LabConverter& c, double L, double a, double b, uint8_t* rgb);

// The first three samples of each of width pixels of spp samples to RGB
// (3 x width bytes).
void LabRowToRgb(const LabConverter& c, const uint8_t* row, uint32_t width, uint32_t spp, uint8_t* output);
