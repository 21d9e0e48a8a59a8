/*
 * Positioned, typed reads of TIFF data: offsets are relative to the TIFF
 * start, items are converted from the file's byte order to the machine's.
 */
#pragma once

#include <cstdint>

#include "tiff/imag.h"

struct InstanceRecord;
struct TiffHeader;

// Status values of the read layer.
constexpr int16_t kTiffReadFailed = -1;

int16_t VRead(InstanceRecord* inst, uint32_t offset, uint32_t length, uint8_t* destination);
int16_t GtData(InstanceRecord* inst, uint16_t byteOrder, uint32_t offset, uint16_t count,
               uint16_t type, uint8_t* destination);
int16_t GtHugeData(InstanceRecord* inst, uint16_t byteOrder, uint32_t offset, uint32_t count,
                   uint16_t type, uint8_t* destination, uint8_t* staging);
void swapb(const uint8_t* source, uint8_t* destination, uint32_t byteCount);
void swapw(const uint8_t* source, uint8_t* destination, uint32_t byteCount);
int16_t GtTiffSizeof(uint16_t type, uint16_t* size);
int16_t GtTiffHdr(InstanceRecord* inst, TiffHeader* header);
int16_t GtMaxTLong(const Imag* record, uint16_t slot, uint32_t* maximum);
