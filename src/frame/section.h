/* Section set-up helpers shared by the frame. */
#pragma once

#include <cstdint>

#include "base/filter.h"

// Grey (Photometric 0, 1) and palette (3) images of several samples a pixel:
// the first sample is the pixel, the others are dropped on delivery.
inline bool FirstSampleOnly(uint16_t photometric, uint16_t samplesPerPixel) {
    return (photometric <= 1 || photometric == 3) && samplesPerPixel > 1;
}

// The bitmap header of the TIFF image held in the record.
void FillTiffBitmapHeader(const InstanceRecord* rec, BitmapHeader* header);
// Bytes of one row in the layout a header announces.
uint32_t AnnouncedRowBytes(const BitmapHeader& header);
// 0 when the held strip image's rows fill the layout its header announces,
// else the status that refuses it.
int16_t CheckRowLayout(const InstanceRecord* rec);
