/*
 * Samples of any integer depth to 8 bits. A row holds its samples packed
 * from the most significant bit of its first byte, except 16-, 24-, 32-
 * and 64-bit samples, which are whole items in the file's byte order. The
 * rule, so that every reader of the rows can check it:
 *   - depths below 8 are scaled: (v * 255 + max / 2) / max, max = 2^bits - 1;
 *   - depths above 8 give their most significant 8 bits: v >> (bits - 8);
 *   - signed samples (two's complement) are first offset to unsigned by
 *     half the range (v + 2^(bits-1), i.e. the top bit inverted);
 *   - palette indices are widened, never scaled.
 */
#pragma once

#include <cstdint>

struct SampleConversion {
    uint16_t bits = 8;        // 1 to 32, or 64
    uint8_t bigEndian = 1;    // byte order of 16- and 32-bit samples
    uint8_t isSigned = 0;     // SampleFormat 2
    uint8_t index = 0;        // palette indices
    uint8_t table[256] = {};  // depths up to 8: sample value to byte
};

// Depths the conversion takes: 1 to 32, and 64.
constexpr bool SampleDepthSupported(uint32_t bits) {
    return (bits >= 1 && bits <= 32) || bits == 64;
}

// Depths whose samples are whole items in the file's byte order (the
// others are packed from the most significant bit).
constexpr bool SampleIsItem(uint32_t bits) {
    return bits == 16 || bits == 24 || bits == 32 || bits == 64;
}

// Fills the record; false for a depth the conversion does not take (and for
// palette indices above 8 bits).
bool SampleConversionInit(SampleConversion* c, uint16_t bits, bool bigEndian, bool isSigned,
                          bool index);

// Converts the first count samples of the row, one byte each, into output
// (count bytes; it must not overlap the row).
void SamplesTo8(const SampleConversion& c, const uint8_t* row, uint32_t count, uint8_t* output);

// Palette indices of 1 to 16 bits (16-bit ones items in the byte order,
// others packed from the most significant bit) to RGB: the first count
// indices of the row, each through rgb (three bytes an entry, `entries`
// entries; an index past them is black), into output (3 x count bytes).
void PaletteIndicesToRgb(const uint8_t* row, uint32_t count, uint16_t bits, bool bigEndian,
                         const uint8_t* rgb, uint32_t entries, uint8_t* output);

// Signed samples of 8 bits or fewer, left packed: the first count samples of
// the row are offset to unsigned in place (bits after them are kept).
void OffsetSignedSamples(uint16_t bits, uint8_t* row, uint32_t count);
