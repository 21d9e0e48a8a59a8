/*
 * Sample-dropping row copy for RGB images with extra samples: the first
 * three samples of every pixel (red, green, blue) are kept, packed as one
 * continuous bit string from the most significant bit of the destination.
 */
#include <cstring>

#include "tiff/fields.h"
#include "base/filter.h"
#include "base/imag.h"

namespace {

}  // namespace

extern "C" void DoSpecialRowCopy(const Imag* imag, uint8_t* destination, const uint8_t* source) {
    if (imag == nullptr || destination == nullptr || source == nullptr) return;
    const uint32_t width = fieldShort(*imag, kSlotImageWidth);
    const uint32_t bits = fieldShort(*imag, kSlotBitsPerSample);
    const uint32_t spp = fieldShort(*imag, kSlotSamplesPerPixel);
    // Pixels of three samples or fewer are kept whole.
    const uint32_t keep = (spp < 3 ? spp : 3) * bits;
    const uint32_t step = spp * bits;
    if (keep == 0) return;

    if (bits == 8) {
        for (uint32_t i = 0; i < width; ++i)
            std::memcpy(destination + size_t{i} * (keep / 8), source + size_t{i} * (step / 8),
                        keep / 8);
        return;
    }
    // Any other depth, bit by bit; bits of the destination that precede
    // the copied ones keep their value.
    uint64_t from = 0, to = 0;
    for (uint32_t i = 0; i < width; ++i, from += step - keep) {
        for (uint32_t b = 0; b < keep; ++b, ++from, ++to) {
            const unsigned bit = (source[from >> 3] >> (7u - (from & 7u))) & 1u;
            const auto mask = static_cast<uint8_t>(0x80u >> (to & 7u));
            uint8_t& d = destination[to >> 3];
            d = static_cast<uint8_t>(bit ? (d | mask) : (d & ~mask));
        }
    }
}
