/* The image description record's life cycle: read, initialise, release, look up. */
#pragma once

#include <cstdint>

#include "tiff/imag.h"

struct InstanceRecord;

int16_t GtIfdInfo(InstanceRecord* inst, uint32_t ifdOffset, uint16_t byteOrder, uint16_t version,
                  Imag* record);
void InitImag(Imag* record);
void CloseImag(Imag* record);
uint32_t GetTagValue(const Imag* record, uint16_t slot, uint16_t index);
