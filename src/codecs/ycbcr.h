/*
 * YCbCr samples (not JPEG-compressed) to RGB. The samples come in data
 * units: for a subsampling of h x v, one unit covers h pixels across and v
 * rows down and holds its h x v luma samples (row by row), then one Cb and
 * one Cr sample. Units run across the image, ceil(width / h) to a row of
 * units; a unit past the right or bottom edge is stored whole. Every pixel
 * of a unit takes the unit's chroma.
 *
 * Codes become whole values through ReferenceBlackWhite (Y scaled to 0..255,
 * Cb and Cr to -127..127 around their black point), and values become RGB with
 * the luma coefficients of YCbCrCoefficients:
 *   R = Y + (2 - 2 Lr) Cr,  B = Y + (2 - 2 Lb) Cb,  G = (Y - Lr R - Lb B) / Lg.
 */
#pragma once

#include <cstdint>

struct YCbCrConverter {
    // Per code, in 1/65536: the luma value and the chroma terms of R, G, B.
    int32_t y[256];
    int32_t crR[256];
    int32_t cbB[256];
    int32_t crG[256];
    int32_t cbG[256];
};

// The defaults of the two fields: the coefficients of ITU-R BT.601, and
// full-range codes with chroma centred on 128.
constexpr double kYCbCrDefaultCoefficients[3] = {0.299, 0.587, 0.114};
constexpr double kYCbCrDefaultReferenceBlackWhite[6] = {0, 255, 128, 255, 128, 255};

// Subsamplings TIFF allows: h and v of 1, 2 or 4, v never above h.
constexpr bool YCbCrSubsamplingSupported(uint32_t h, uint32_t v) {
    return (h == 1 || h == 2 || h == 4) && (v == 1 || v == 2 || v == 4) && v <= h;
}

// Bytes of one row of units of 8-bit samples (0 for an unsupported subsampling).
uint64_t YCbCrUnitRowBytes(uint32_t width, uint32_t h, uint32_t v);

// Fills the tables. coefficients: Lr, Lg, Lb; referenceBlackWhite: black and
// white of Y, Cb, Cr. A zero Lg, or a white equal to its black, is taken as
// the default instead.
void YCbCrConverterInit(YCbCrConverter* c, const double coefficients[3],
                        const double referenceBlackWhite[6]);

// A row of full-size Y, Cb and Cr samples (one of each a pixel, as a JPEG
// decoder gives them): width RGB pixels, 3 bytes each.
void YCbCrPlanesToRgb(const YCbCrConverter& c, const uint8_t* y, const uint8_t* cb,
                      const uint8_t* cr, uint32_t width, uint8_t* rgb);

// Pixel row `line` (0 to v - 1) of a row of units: width RGB pixels, 3 bytes each.
void YCbCrUnitRowToRgb(const YCbCrConverter& c, const uint8_t* units, uint32_t width, uint32_t h,
                       uint32_t v, uint32_t line, uint8_t* rgb);
