/* Section set-up helpers shared by the frame. */
#pragma once

#include <cstdint>

#include "base/filter.h"

// The bitmap header of the TIFF image held in the record.
void FillTiffBitmapHeader(const InstanceRecord* rec, BitmapHeader* header);
// Bytes of one row in the layout a header announces.
uint32_t AnnouncedRowBytes(const BitmapHeader& header);
// 0 when the held strip image's rows fill the layout its header announces,
// else the status that refuses it.
int16_t CheckRowLayout(const InstanceRecord* rec);
