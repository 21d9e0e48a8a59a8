/*
 * YCbCr data units to RGB rows (see ycbcr.h). The per-code tables make a
 * pixel three additions and three clamps. The rounding follows libtiff's
 * RGBA rendering, so the two agree exactly: codes become whole values
 * (truncated toward zero), the chroma terms of R and B are rounded to whole
 * numbers, those of G are summed in 1/65536 and the sum rounded.
 */
#include "codecs/ycbcr.h"

#include <cmath>

namespace {

int32_t Fixed(double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); }
// Rounded to a whole number first (halves away from zero).
int32_t Whole(double v) { return static_cast<int32_t>(std::lround(v)) * 65536; }
#ifndef GMODE
#define GMODE 1
#endif

uint8_t Clamp(int32_t fixed) {
    const int32_t v = (fixed + 32768) >> 16;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

uint64_t YCbCrUnitRowBytes(uint32_t width, uint32_t h, uint32_t v) {
    if (!YCbCrSubsamplingSupported(h, v)) return 0;
    const uint64_t units = (uint64_t{width} + h - 1u) / h;
    return units * (uint64_t{h} * v + 2u);
}

void YCbCrConverterInit(YCbCrConverter* c, const double coefficients[3],
                        const double referenceBlackWhite[6]) {
    double lr = coefficients[0], lg = coefficients[1], lb = coefficients[2];
    if (!(lg != 0.0) || !std::isfinite(lr) || !std::isfinite(lg) || !std::isfinite(lb)) {
        lr = kYCbCrDefaultCoefficients[0];
        lg = kYCbCrDefaultCoefficients[1];
        lb = kYCbCrDefaultCoefficients[2];
    }
    double rbw[6];
    for (int k = 0; k < 6; k += 2) {
        const bool usable = std::isfinite(referenceBlackWhite[k]) &&
                            std::isfinite(referenceBlackWhite[k + 1]) &&
                            referenceBlackWhite[k + 1] != referenceBlackWhite[k];
        const double* from = usable ? referenceBlackWhite : kYCbCrDefaultReferenceBlackWhite;
        rbw[k] = from[k];
        rbw[k + 1] = from[k + 1];
    }
    for (int code = 0; code < 256; ++code) {
        const double y = std::trunc((code - rbw[0]) * 255.0 / (rbw[1] - rbw[0]));
        const double cb = std::trunc((code - rbw[2]) * 127.0 / (rbw[3] - rbw[2]));
        const double cr = std::trunc((code - rbw[4]) * 127.0 / (rbw[5] - rbw[4]));
        c->y[code] = Whole(y);
        c->crR[code] = Whole((2.0 - 2.0 * lr) * cr);
        c->cbB[code] = Whole((2.0 - 2.0 * lb) * cb);
        c->crG[code] = Fixed(-lr * (2.0 - 2.0 * lr) / lg * cr);
        c->cbG[code] = Fixed(-lb * (2.0 - 2.0 * lb) / lg * cb);
    }
}

void YCbCrUnitRowToRgb(const YCbCrConverter& c, const uint8_t* units, uint32_t width, uint32_t h,
                       uint32_t v, uint32_t line, uint8_t* rgb) {
    const uint32_t lumaCount = h * v;
    const uint8_t* unit = units;
    for (uint32_t x = 0; x < width; x += h, unit += lumaCount + 2u) {
        const uint8_t cb = unit[lumaCount], cr = unit[lumaCount + 1u];
        const int32_t r = c.crR[cr], g = c.crG[cr] + c.cbG[cb], b = c.cbB[cb];
        const uint8_t* luma = unit + line * h;
        const uint32_t n = width - x < h ? width - x : h;
        for (uint32_t i = 0; i < n; ++i, rgb += 3) {
            const int32_t y = c.y[luma[i]];
            rgb[0] = Clamp(y + r);
            rgb[1] = Clamp(y + g);
            rgb[2] = Clamp(y + b);
        }
    }
}

void YCbCrPlanesToRgb(const YCbCrConverter& c, const uint8_t* y, const uint8_t* cb,
                      const uint8_t* cr, uint32_t width, uint8_t* rgb) {
    for (uint32_t x = 0; x < width; ++x, rgb += 3) {
        const int32_t luma = c.y[y[x]];
        rgb[0] = Clamp(luma + c.crR[cr[x]]);
        rgb[1] = Clamp(luma + c.crG[cr[x]] + c.cbG[cb[x]]);
        rgb[2] = Clamp(luma + c.cbB[cb[x]]);
    }
}
