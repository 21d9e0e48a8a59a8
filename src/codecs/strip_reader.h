/* The strip and row reader: turns an image's strips into decoded rows. */
#pragma once

#include <cstdint>

#include "tiff/imag.h"

struct InstanceRecord;

constexpr int16_t kStatusNoCompression = 1;  // compression not handled
constexpr int16_t kStatusNoMemory = 1001;

int16_t OpenBC(InstanceRecord* inst, Imag* record);
int16_t RdBCRow(InstanceRecord* inst, Imag* record, uint32_t row, uint16_t hostRowBytes,
                uint8_t* destination);
void CloseBC(Imag* record);
