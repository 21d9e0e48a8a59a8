/* Floating-point samples and the floating-point predictor (see float_samples.h). */
#include "codecs/float_samples.h"

#include <cmath>
#include <cstring>

namespace {

// A value of a binary format of expBits exponent bits and fracBits
// fraction bits, with the sign above them: normal numbers, subnormal ones,
// infinities and NaN as IEEE 754 lays them out.
double MiniFloat(uint64_t item, uint32_t expBits, uint32_t fracBits) {
    const uint64_t fraction = item & ((uint64_t{1} << fracBits) - 1u);
    const uint32_t exponent = static_cast<uint32_t>((item >> fracBits) & ((1u << expBits) - 1u));
    const bool negative = (item >> (fracBits + expBits)) & 1u;
    // Half of the exponent range: 15 for 5 exponent bits, 63 for 7.
    const int bias = (1 << (expBits - 1)) - 1;
    double v;
    // A nonzero exponent brings in the hidden leading one bit, a zero exponent does not. The
    // 16-bit item 0x3C00 has exponent 15 and fraction 0, so it gives 1024 x 2^(15 - 15 - 10) =
    // 1.0.
    if (exponent == (1u << expBits) - 1u)
        v = fraction != 0 ? std::nan("") : INFINITY;
    else if (exponent == 0)
        v = std::ldexp(static_cast<double>(fraction), 1 - bias - static_cast<int>(fracBits));
    else
        v = std::ldexp(static_cast<double>(fraction | (uint64_t{1} << fracBits)),
                       static_cast<int>(exponent) - bias - static_cast<int>(fracBits));
    return negative ? -v : v;
}

}  // namespace

double FloatSampleValue(uint64_t item, uint16_t bits) {
    switch (bits) {
        case 16: return MiniFloat(item, 5, 10);
        case 24: return MiniFloat(item, 7, 16);
        case 32: {
            const uint32_t word = static_cast<uint32_t>(item);
            float f;
            std::memcpy(&f, &word, 4);
            return f;
        }
        // Any width other than 16, 24 or 32 is read as a double, from all 64 bits of the item.
        default: {
            double d;
            std::memcpy(&d, &item, 8);
            return d;
        }
    }
}

uint8_t FloatTo8(double v) {
    if (!(v > 0.0)) return 0;  // NaN too
    if (v >= 1.0) return 255;
    return static_cast<uint8_t>(std::floor(v * 255.0 + 0.5));
}

void FloatSamplesTo8(const uint8_t* row, uint32_t count, uint16_t bits, bool bigEndian, uint8_t* output) {
    const uint32_t size = bits / 8u;
    for (uint32_t i = 0; i < count; ++i, row += size) {
        uint64_t item = 0;
        // Shifts the bytes in from the most significant down, so little-endian items are read from
        // their last byte back.
        for (uint32_t k = 0; k < size; ++k) item = (item << 8) | row[bigEndian ? k : size - 1 - k];
        output[i] = FloatTo8(FloatSampleValue(item, bits));
    }
}

void UndoFloatPredictor(uint16_t bits, uint16_t spp, uint32_t width, bool bigEndian,
                        const uint8_t* source, uint8_t* scratch, uint8_t* output) {
    const uint32_t size = bits / 8u;
    const uint64_t count = uint64_t{width} * spp;
    const uint64_t bytes = count * size;
    if (bytes == 0) return;
    // Working from this copy lets output overwrite the source row.
    std::memcpy(scratch, source, static_cast<size_t>(bytes));
    // Ascending order matters: each byte adds one already summed. The sum runs on across plane
    // boundaries, so a plane's first pixel adds the last pixel of the plane before.
    for (uint64_t i = spp; i < bytes; ++i) scratch[i] = static_cast<uint8_t>(scratch[i] + scratch[i - spp]);
    // Byte k of sample i lies at k x count + i. With three 16-bit samples, sample 1 takes scratch
    // bytes 1 and 4, which become output bytes 2 and 3, swapped for little-endian.
    for (uint64_t i = 0; i < count; ++i)
        for (uint32_t k = 0; k < size; ++k)
            output[i * size + (bigEndian ? k : size - 1 - k)] = scratch[k * count + i];
}
