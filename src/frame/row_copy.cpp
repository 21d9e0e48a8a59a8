/*
 * Sample-dropping row copy for RGB images with extra samples: the first
 * three samples of every pixel (red, green, blue) are kept, packed as one
 * continuous bit string from the most significant bit of the destination.
 */
#include "codecs/sample_select.h"
#include "tiff/fields.h"
#include "base/filter.h"
#include "base/imag.h"

extern "C" void DoSpecialRowCopy(const Imag* imag, uint8_t* destination, const uint8_t* source) {
    if (imag == nullptr || destination == nullptr || source == nullptr) return;
    const uint32_t width = FieldLong(*imag, kSlotImageWidth);
    const uint32_t bits = FieldShort(*imag, kSlotBitsPerSample);
    const uint32_t spp = FieldShort(*imag, kSlotSamplesPerPixel);
    // Pixels of three samples or fewer are kept whole.
    KeepFirstSamples(source, destination, width, bits, spp, spp < 3 ? spp : 3, false);
}
