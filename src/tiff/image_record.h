/*
 * The image description record's life cycle: read, initialise, release, look up.
 * Every block and buffer the record owns is released with std::free, so the
 * strip reader allocates its buffers (and the LZW handle) with std::malloc.
 */
#pragma once

#include <cstdint>

#include "base/imag.h"
#include "base/status.h"

struct InstanceRecord;

int16_t GtIfdInfo(InstanceRecord* inst, uint64_t ifdOffset, uint16_t byteOrder, uint16_t version,
                  Imag* record);
void InitImag(Imag* record);
void CloseImag(Imag* record);
// Value index of a strip field (StripOffsets or StripByteCounts slot); 0 when
// StripOffsets is absent or the index is at or past GetTagCount. (Offsets
// past 4 GiB are kept as 8-byte values.)
uint64_t GetTagValue(const Imag* record, uint16_t slot, uint32_t index);
// How many values GetTagValue can return for the slot (0 when StripOffsets
// is absent): callers compare a strip index with it before trusting a value.
uint32_t GetTagCount(const Imag* record, uint16_t slot);
