/* Section set-up helpers shared by the frame. */
#pragma once

#include <cstdint>

#include "frame/filter.h"

// The bitmap header of the TIFF image held in the record.
void FillTiffBitmapHeader(const InstanceRecord* rec, BitmapHeader* header);
// Bytes of one row in the layout a header announces.
uint32_t AnnouncedRowBytes(const BitmapHeader& header);
