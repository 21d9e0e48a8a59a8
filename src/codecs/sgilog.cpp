/* SGI LogL and LogLuv rows (see sgilog.h). */
#include "codecs/sgilog.h"

#include <cmath>
#include <cstring>

#include "base/status.h"

namespace {

// The sRGB matrix from XYZ, each row divided by its sum.
constexpr double kRows[3][3] = {{3.2406, -1.5372, -0.4986}, {-0.9689, 1.8758, 0.0415}, {0.0557, -0.2040, 1.0570}};

// Rounded to three decimals: the rounded rows still sum to 1, so the
// equal-energy white stays grey, and the colours far outside the sRGB gamut
// (large X or Z beside a small Y) come out as libtiff's rendering shows them.
double Normalized(int row, int k) {
    return std::round(1000.0 * kRows[row][k] / (kRows[row][0] + kRows[row][1] + kRows[row][2])) / 1000.0;
}


// RGB bytes of the colour of luminance Y at chromaticity (u', v').
void LuvToRgb(double Y, double u, double v, uint8_t* output) {
    double X = 0, Z = 0;
    if (Y > 0) {
        const double d = 6.0 * u - 16.0 * v + 12.0;
        const double cx = 9.0 * u / d, cy = 4.0 * v / d;
        if (cy > 0) {
            X = cx / cy * Y;
            Z = (1.0 - cx - cy) / cy * Y;
        }
    }
    for (int c = 0; c < 3; ++c)
        output[c] = SgiLogTo8(Normalized(c, 0) * X + Normalized(c, 1) * Y + Normalized(c, 2) * Z);
}

}  // namespace

int16_t SgiLogDeRows(const uint8_t* coded, uint32_t codedBytes, uint32_t width, uint32_t planes,
                     uint32_t stride, uint32_t rowBytes, uint32_t rows, uint8_t* output, uint32_t* produced) {
    *produced = 0;
    uint32_t at = 0;
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = output + static_cast<uint64_t>(y) * rowBytes;
        std::memset(row, 0, rowBytes);
        for (uint32_t plane = 0; plane < planes; ++plane) {
            uint32_t x = 0;
            while (x < width) {
                if (at >= codedBytes) return kSgiLogCorrupt;
                const uint32_t b = coded[at++];
                if (b >= 128) {
                    if (at >= codedBytes) return kSgiLogCorrupt;
                    const uint8_t value = coded[at++];
                    for (uint32_t n = b - 126; n > 0 && x < width; --n) row[size_t{x++} * stride + plane] = value;
                } else {
                    for (uint32_t n = b; n > 0 && x < width; --n) {
                        if (at >= codedBytes) return kSgiLogCorrupt;
                        row[size_t{x++} * stride + plane] = coded[at++];
                    }
                }
            }
        }
        *produced += rowBytes;
    }
    return 0;
}

uint8_t SgiLogTo8(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return 255;
    const double shown = std::floor(256.0 * std::sqrt(v));
    return static_cast<uint8_t>(shown > 255.0 ? 255.0 : shown);
}

double LogLuminance(uint32_t l16) {
    const uint32_t le = l16 & 0x7FFFu;
    if (le == 0 || (l16 & 0x8000u)) return 0.0;
    return std::exp2((le + 0.5) / 256.0 - 64.0);
}

void LogLRowToGrey(const uint8_t* row, uint32_t width, uint8_t* output) {
    for (uint32_t x = 0; x < width; ++x, row += 2) output[x] = SgiLogTo8(LogLuminance((uint32_t{row[0]} << 8) | row[1]));
}

void LogLuvRowToRgb(const uint8_t* row, uint32_t width, uint32_t stride, uint8_t* output) {
    for (uint32_t x = 0; x < width; ++x, row += stride, output += 3)
        LuvToRgb(LogLuminance((uint32_t{row[0]} << 8) | row[1]), (row[2] + 0.5) / 410.0, (row[3] + 0.5) / 410.0,
                 output);
}

