/*
 * Positioned, typed reads of TIFF data: offsets are relative to the TIFF
 * start, items are converted from the file's byte order to the machine's.
 */
#pragma once

#include <bit>
#include <cstdint>

#include "base/imag.h"
#include "base/status.h"

struct InstanceRecord;
struct TiffHeader;

// Byte-order marks of the TIFF header.
constexpr uint16_t kTiffLittleEndian = 0x4949;  // "II"
constexpr uint16_t kTiffBigEndian = 0x4D4D;     // "MM"
// The mark of the machine's own order, fixed when the filter is built.
constexpr uint16_t kMachineByteOrder =
    std::endian::native == std::endian::little ? kTiffLittleEndian : kTiffBigEndian;

// Items are converted exactly when the file's order is not the machine's.
constexpr bool TiffNeedsSwap(uint16_t byteOrder) { return byteOrder != kMachineByteOrder; }

// Field type codes the container treats specially.
constexpr uint16_t kTypeByte = 1;
constexpr uint16_t kTypeAscii = 2;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeRational = 5;
constexpr uint16_t kTypeShort6 = 6;      // handled as a 2-byte type
constexpr uint16_t kTypeUndefined = 7;
constexpr uint16_t kTypeLong32768 = 32768;  // handled as a 4-byte type

// Element size of a field type (never fails; unknown codes are 1 byte).
constexpr uint16_t TiffTypeSize(uint16_t type) {
    switch (type) {
        case kTypeShort:
        case kTypeShort6:
            return 2;
        case kTypeLong:
        case kTypeLong32768:
            return 4;
        case kTypeRational:
            return 8;
        default:
            return 1;
    }
}

// Size of the staging buffer GtHugeData reads through.
constexpr uint32_t kStagingBytes = 4096;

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
