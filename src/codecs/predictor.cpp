/*
 * Horizontal-differencing predictor. A differenced row holds, for every
 * sample, the difference to the same component of the pixel on its left;
 * undoing it is a running sum per component modulo the sample range. 4-bit
 * samples are summed in the high nibble of a byte each, so byte additions
 * wrap modulo 16. The loops stay within the row's samples.
 */
#include "codecs/predictor.h"

#include <cstring>

void HorizAdd(uint32_t imageWidth, uint8_t* samples) {
    uint8_t sum = imageWidth > 0 ? samples[0] : 0;
    for (uint32_t i = 1; i < imageWidth; ++i) {
        sum = static_cast<uint8_t>(sum + samples[i]);
        samples[i] = sum;
    }
}

void HorizRgbAdd(uint16_t samplesPerPixel, uint32_t imageWidth, uint8_t* samples) {
    const uint32_t stride = samplesPerPixel;
    const uint64_t n = uint64_t{stride} * imageWidth;
    if (n == 0) return;
    if (stride == 3) {
        // The common RGB case, with the three sums kept in registers.
        uint8_t r = samples[0], g = samples[1], b = samples[2];
        for (uint64_t i = 3; i < n; i += 3) {
            r = static_cast<uint8_t>(r + samples[i]);
            g = static_cast<uint8_t>(g + samples[i + 1]);
            b = static_cast<uint8_t>(b + samples[i + 2]);
            samples[i] = r;
            samples[i + 1] = g;
            samples[i + 2] = b;
        }
        return;
    }
    for (uint64_t i = stride; i < n; ++i)
        samples[i] = static_cast<uint8_t>(samples[i] + samples[i - stride]);
}

void baP4P8Hi(uint32_t byteCount, const uint8_t* source, uint8_t* destination) {
    for (uint32_t i = 0; i < byteCount; ++i) {
        const uint8_t s = source[i];
        destination[2 * i] = static_cast<uint8_t>(s & 0xF0);
        destination[2 * i + 1] = static_cast<uint8_t>(s << 4);
    }
}

int16_t P4toP8Hi(uint32_t count, uint16_t startNibble, const uint8_t* source,
                 uint8_t* destination) {
    if (startNibble != 0 && startNibble != 4) return 1;
    if (count == 0) return 0;
    if (startNibble == 4) {
        *destination++ = static_cast<uint8_t>(*source++ << 4);
        --count;
    }
    baP4P8Hi(count / 2, source, destination);
    if (count & 1u) destination[count - 1] = static_cast<uint8_t>(source[count / 2] & 0xF0);
    return 0;
}

int16_t P8HiToP4(uint32_t count, const uint8_t* source, uint8_t* destination) {
    const uint32_t pairs = count / 2;
    for (uint32_t i = 0; i < pairs; ++i)
        destination[i] = static_cast<uint8_t>((source[2 * i] & 0xF0) | (source[2 * i + 1] >> 4));
    if (count & 1u) destination[pairs] = static_cast<uint8_t>(source[count - 1] & 0xF0);
    return 0;
}

int16_t UnHorDiff(uint16_t bitsPerSample, uint16_t samplesPerPixel, uint32_t imageWidth,
                  const uint8_t* source, uint8_t* scratch, uint8_t* output) {
    if (bitsPerSample != 4 && bitsPerSample != 8) return kStatusNotHandled;
    const uint64_t n64 = uint64_t{samplesPerPixel} * imageWidth;
    if (n64 == 0) return 0;
    const auto n = static_cast<uint32_t>(n64);
    if (bitsPerSample == 8) {
        // Summed straight in the output row: the same result as summing a
        // scratch copy, one pass less.
        std::memcpy(output, source, n);
        if (samplesPerPixel == 1)
            HorizAdd(imageWidth, output);
        else
            HorizRgbAdd(samplesPerPixel, imageWidth, output);
        return 0;
    }
    P4toP8Hi(n, 0, source, scratch);
    if (samplesPerPixel == 1)
        HorizAdd(imageWidth, scratch);
    else
        HorizRgbAdd(samplesPerPixel, imageWidth, scratch);
    return P8HiToP4(n, scratch, output);
}
