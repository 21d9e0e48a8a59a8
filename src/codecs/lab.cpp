/* CIE L*a*b* samples to RGB pixels (see lab.h). */
#include "codecs/lab.h"

#include <cmath>

namespace {

// White's Y is 1 on this scale, so Y needs no factor; LabToRgb multiplies by 100 later.
constexpr double kWhiteX = 0.9642, kWhiteZ = 0.8249;
// The sRGB matrix from XYZ (D65 primaries).
constexpr double kMatrix[3][3] = {{3.2410, -1.5374, -0.4986}, {-0.9692, 1.8760, 0.0416}, {0.0556, -0.2040, 1.0570}};
// Steps 0 to kSteps are both used, so LabConverter::shown needs kSteps + 1 entries.
constexpr int kSteps = 1500;

// The CIE inverse of f for X and Z, with the formulas' rounded constants.
double Unf(double t) { return t < 0.2069 ? (t - 0.13793) / 7.787 : t * t * t; }

uint32_t Sample(const uint8_t* row, uint64_t i, uint16_t bits, bool bigEndian) {
    if (bits == 8) return row[i];
    const uint8_t* p = row + 2 * i;
    return bigEndian ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
}

}  // namespace

// Must run before LabToRgb or LabRowToRgb, which read the table and the layout set here.
void LabConverterInit(LabConverter* c, uint16_t photometric, uint16_t bits, bool bigEndian) {
    c->photometric = photometric;
    c->bits = bits;
    c->bigEndian = bigEndian ? 1 : 0;
    for (int i = 0; i <= kSteps; ++i)
        c->shown[i] = static_cast<uint8_t>(std::lround(255.0 * std::pow(static_cast<double>(i) / kSteps, 1.0 / 2.4)));
}

void LabToRgb(const LabConverter& c, double L, double a, double b, uint8_t* rgb) {
    double Y, fY;
    // Dark values use the straight part of the CIE curve, the rest the cube. The two nearly meet
    // at the limit, where Y is about 0.0098 either way.
    if (L < 8.856) {
        Y = L / 903.292;
        fY = 7.787 * Y + 16.0 / 116.0;
    } else {
        fY = (L + 16.0) / 116.0;
        Y = fY * fY * fY;
    }
    const double X = kWhiteX * Unf(a / 500.0 + fY);
    const double Z = kWhiteZ * Unf(fY - b / 200.0);
    for (int k = 0; k < 3; ++k) {
        double v = 100.0 * (kMatrix[k][0] * X + kMatrix[k][1] * Y + kMatrix[k][2] * Z);
        // Colours outside the sRGB range give values below 1 or above 100, even negative ones;
        // clamping first keeps the table index from going below 0.
        v = v < 1.0 ? 1.0 : v > 100.0 ? 100.0 : v;
        // A step is 0.066 wide and the fraction is dropped: v = 2 gives 15.15, so step 15, shown
        // as 37. The cap on the index below guards against rounding at v = 100.
        const int step = static_cast<int>((v - 1.0) / (99.0 / kSteps));
        rgb[k] = c.shown[step > kSteps ? kSteps : step];
    }
}

void LabRowToRgb(const LabConverter& c, const uint8_t* row, uint32_t width, uint32_t spp, uint8_t* output) {
    const double full = c.bits == 8 ? 255.0 : 65535.0;
    const uint32_t half = c.bits == 8 ? 128u : 32768u;
    for (uint32_t x = 0; x < width; ++x, output += 3) {
        // Counts samples, not bytes; Sample doubles it for 16-bit data.
        const uint64_t i = uint64_t{x} * spp;
        const uint32_t l = Sample(row, i, c.bits, c.bigEndian);
        const uint32_t sa = Sample(row, i + 1, c.bits, c.bigEndian);
        const uint32_t sb = Sample(row, i + 2, c.bits, c.bigEndian);
        const double L = l * 100.0 / full;
        double a, b;
        const double unit = c.bits == 8 ? 1.0 : 256.0;  // 16-bit a* and b* in 1/256ths
        // An 8-bit 200 becomes -56; a 16-bit 0xFF00 becomes -256 / 256 = -1.
        if (c.photometric == 8) {  // two's complement
            a = (sa >= half ? static_cast<double>(sa) - 2.0 * half : sa) / unit;
            b = (sb >= half ? static_cast<double>(sb) - 2.0 * half : sb) / unit;
        } else if (c.photometric == 9) {  // offset by half the range
            a = (static_cast<double>(sa) - half) / unit;
            b = (static_cast<double>(sb) - half) / unit;
        } else {  // ITULab's default ranges
            // Every photometric value other than 8 and 9 lands here. An 8-bit a* sample of 51
            // gives -85 + 34 = -51.
            a = -85.0 + 170.0 * sa / full;
            b = -75.0 + 200.0 * sb / full;
        }
        LabToRgb(c, L, a, b, output);
    }
}
