/* Keeping the first samples of every pixel (see sample_select.h). */
#include "codecs/sample_select.h"

#include <cstddef>

// Compacts a row by copying the leading samples of each pixel and stepping over the rest. 8-bit
// rows move whole bytes; other depths move single bits between separate read and write positions.
// keep must not exceed samples, because the skipped width is an unsigned difference.
void KeepFirstSamples(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t bits,
                      uint32_t samples, uint32_t keep, bool clearTail) {
    if (keep == 0 || width == 0) return;
    if (bits == 8) {
        // Byte by byte, so that the copy stays right in place.
        if (keep == 1) {
            for (uint32_t i = 0, s = 0; i < width; ++i, s += samples) destination[i] = source[s];
        } else if (keep == 3) {
            for (uint32_t i = 0, s = 0; i < width; ++i, s += samples) {
                destination[3 * i] = source[s];
                destination[3 * i + 1] = source[s + 1];
                destination[3 * i + 2] = source[s + 2];
            }
        } else {
            for (uint32_t i = 0; i < width; ++i)
                for (uint32_t k = 0; k < keep; ++k)
                    destination[size_t{i} * keep + k] = source[size_t{i} * samples + k];
        }
        return;
    }
    // Any other depth, bit by bit.
    const uint32_t keepBits = keep * bits;
    const uint32_t skipBits = (samples - keep) * bits;
    // Bit positions are 64-bit because width times samples times bits can pass 32 bits.
    uint64_t from = 0, to = 0;
    for (uint32_t i = 0; i < width; ++i, from += skipBits) {
        for (uint32_t b = 0; b < keepBits; ++b, ++from, ++to) {
            const unsigned bit = (source[from >> 3] >> (7u - (from & 7u))) & 1u;
            const auto mask = static_cast<uint8_t>(0x80u >> (to & 7u));
            uint8_t& d = destination[to >> 3];
            d = static_cast<uint8_t>(bit ? (d | mask) : (d & ~mask));
        }
    }
    // With three bits in the last byte, 0xFF00 >> 3 is 0x1FE0, whose low byte 0xE0 keeps just
    // those three. On a byte boundary the byte at to >> 3 lies past the output, so it is left
    // alone.
    if (clearTail && (to & 7))
        destination[to >> 3] = static_cast<uint8_t>(destination[to >> 3] & (0xFF00u >> (to & 7)));
}
