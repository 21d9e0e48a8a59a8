/* SGI LogL and LogLuv rows (see sgilog.h). */
#include "codecs/sgilog.h"

#include <algorithm>
#include <array>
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

// 24-bit LogLuv's chroma cells as the format defines them: 163 rows of v'
// (0.0035 high from 0.01694), each with the u' its first cell starts at and
// its number of cells, in the order the index counts them (16289 cells in
// all). The tests check every index against libtiff's rendering.
constexpr double kUvStep = 0.0035;
constexpr double kUvFirstV = 0.01694;
struct UvRow {
    double uStart;
    uint32_t cells;
};
constexpr UvRow kUvRows[] = {
    {0.247663, 4}, {0.243779, 6}, {0.241684, 7}, {0.237874, 9}, {0.235906, 10}, {0.232153, 12},
    {0.228352, 14}, {0.226259, 15}, {0.222371, 17}, {0.220410, 18}, {0.214710, 21}, {0.212714, 22},
    {0.210721, 23}, {0.204976, 26}, {0.202986, 27}, {0.199245, 29}, {0.195525, 31}, {0.193560, 32},
    {0.189878, 34}, {0.186216, 36}, {0.186216, 36}, {0.182592, 38}, {0.179003, 40}, {0.175466, 42},
    {0.172001, 44}, {0.172001, 44}, {0.168612, 46}, {0.168612, 46}, {0.163575, 49}, {0.158642, 52},
    {0.158642, 52}, {0.158642, 52}, {0.153815, 55}, {0.153815, 55}, {0.149097, 58}, {0.149097, 58},
    {0.142746, 62}, {0.142746, 62}, {0.142746, 62}, {0.138270, 65}, {0.138270, 65}, {0.138270, 65},
    {0.132166, 69}, {0.132166, 69}, {0.126204, 73}, {0.126204, 73}, {0.126204, 73}, {0.120381, 77},
    {0.120381, 77}, {0.120381, 77}, {0.120381, 77}, {0.112962, 82}, {0.112962, 82}, {0.112962, 82},
    {0.107450, 86}, {0.107450, 86}, {0.107450, 86}, {0.107450, 86}, {0.100343, 91}, {0.100343, 91},
    {0.100343, 91}, {0.095126, 95}, {0.095126, 95}, {0.095126, 95}, {0.095126, 95}, {0.088276, 100},
    {0.088276, 100}, {0.088276, 100}, {0.088276, 100}, {0.081523, 105}, {0.081523, 105}, {0.081523, 105},
    {0.081523, 105}, {0.074861, 110}, {0.074861, 110}, {0.074861, 110}, {0.074861, 110}, {0.068290, 115},
    {0.068290, 115}, {0.068290, 115}, {0.068290, 115}, {0.063573, 119}, {0.063573, 119}, {0.063573, 119},
    {0.063573, 119}, {0.057219, 124}, {0.057219, 124}, {0.057219, 124}, {0.057219, 124}, {0.050985, 129},
    {0.050985, 129}, {0.050985, 129}, {0.050985, 129}, {0.050985, 129}, {0.044859, 134}, {0.044859, 134},
    {0.044859, 134}, {0.044859, 134}, {0.040571, 138}, {0.040571, 138}, {0.040571, 138}, {0.040571, 138},
    {0.036339, 142}, {0.036339, 142}, {0.036339, 142}, {0.036339, 142}, {0.032139, 146}, {0.032139, 146},
    {0.032139, 146}, {0.032139, 146}, {0.027947, 150}, {0.027947, 150}, {0.027947, 150}, {0.023739, 154},
    {0.023739, 154}, {0.023739, 154}, {0.023739, 154}, {0.019504, 158}, {0.019504, 158}, {0.019504, 158},
    {0.016976, 161}, {0.016976, 161}, {0.016976, 161}, {0.016976, 161}, {0.012639, 165}, {0.012639, 165},
    {0.012639, 165}, {0.009991, 168}, {0.009991, 168}, {0.009991, 168}, {0.009016, 170}, {0.009016, 170},
    {0.009016, 170}, {0.006217, 173}, {0.006217, 173}, {0.005097, 175}, {0.005097, 175}, {0.005097, 175},
    {0.003909, 177}, {0.003909, 177}, {0.002340, 177}, {0.002389, 170}, {0.001068, 164}, {0.001653, 157},
    {0.000717, 150}, {0.001614, 143}, {0.000270, 136}, {0.000484, 129}, {0.001103, 123}, {0.001242, 115},
    {0.001188, 109}, {0.001011, 103}, {0.000709, 97}, {0.000301, 89}, {0.002416, 82}, {0.003251, 76},
    {0.003246, 69}, {0.004141, 62}, {0.005963, 55}, {0.008839, 47}, {0.010490, 40}, {0.016994, 31},
    {0.023659, 21},
};
constexpr size_t kUvRowCount = sizeof kUvRows / sizeof kUvRows[0];

// The index of each row's first cell (and, last, the number of cells).
constexpr std::array<uint32_t, kUvRowCount + 1> UvRowStarts() {
    std::array<uint32_t, kUvRowCount + 1> starts{};
    for (size_t r = 0; r < kUvRowCount; ++r) starts[r + 1] = starts[r] + kUvRows[r].cells;
    return starts;
}
constexpr std::array<uint32_t, kUvRowCount + 1> kUvRowStarts = UvRowStarts();
static_assert(kUvRowStarts[kUvRowCount] <= (1u << 14), "the cells fit a 14-bit index");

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

int16_t SgiLog24DeRows(const uint8_t* coded, uint32_t codedBytes, uint32_t width, uint32_t stride,
                       uint32_t rowBytes, uint32_t rows, uint8_t* output, uint32_t* produced) {
    *produced = 0;
    uint32_t at = 0;
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = output + static_cast<uint64_t>(y) * rowBytes;
        std::memset(row, 0, rowBytes);
        for (uint32_t x = 0; x < width; ++x) {
            if (codedBytes - at < 3) return kSgiLogCorrupt;
            std::memcpy(row + size_t{x} * stride, coded + at, 3);
            at += 3;
        }
        *produced += rowBytes;
    }
    return 0;
}

void LogLuv24Chroma(uint32_t index, double* u, double* v) {
    if (index >= kUvRowStarts[kUvRowCount]) {
        *u = 4.0 / 19.0;
        *v = 9.0 / 19.0;
        return;
    }
    // The row whose cells hold the index: the last row starting at or before it.
    const size_t r = static_cast<size_t>(std::upper_bound(kUvRowStarts.begin(), kUvRowStarts.end(), index) -
                                         kUvRowStarts.begin()) - 1;
    *u = kUvRows[r].uStart + (index - kUvRowStarts[r] + 0.5) * kUvStep;
    *v = kUvFirstV + (r + 0.5) * kUvStep;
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

void LogLuv24RowToRgb(const uint8_t* row, uint32_t width, uint32_t stride, uint8_t* output) {
    for (uint32_t x = 0; x < width; ++x, row += stride, output += 3) {
        const uint32_t value = uint32_t{row[0]} << 16 | uint32_t{row[1]} << 8 | row[2];
        const uint32_t le = value >> 14;
        const double Y = le == 0 ? 0.0 : std::exp2((le + 0.5) / 64.0 - 12.0);
        double u = 0, v = 0;
        LogLuv24Chroma(value & 0x3FFFu, &u, &v);
        LuvToRgb(Y, u, v, output);
    }
}
