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
constexpr uint16_t kTypeIfd = 13;        // an IFD offset, read like LONG
constexpr uint16_t kTypeLong8 = 16;      // BigTIFF: 8-byte unsigned
constexpr uint16_t kTypeSLong8 = 17;     // BigTIFF: 8-byte signed
constexpr uint16_t kTypeIfd8 = 18;       // BigTIFF: an 8-byte IFD offset

// TIFF versions: 42, and BigTIFF's 43 (8-byte offsets and counts, 20-byte
// entries); a BigTIFF header holds 8 and 0 after the version, then the
// 8-byte offset of the first IFD.
constexpr uint16_t kClassicTiffVersion = 42;
constexpr uint16_t kBigTiffVersion = 43;
constexpr bool IsBigTiff(uint16_t version) { return version == kBigTiffVersion; }

// Element size of a field type (never fails; unknown codes are 1 byte).
constexpr uint16_t TiffTypeSize(uint16_t type) {
    switch (type) {
        case kTypeShort:
        case kTypeShort6:
            return 2;
        case kTypeLong:
        case kTypeLong32768:
        case kTypeIfd:
            return 4;
        case kTypeRational:
        case kTypeLong8:
        case kTypeSLong8:
        case kTypeIfd8:
            return 8;
        default:
            return 1;
    }
}

// The most bytes one GtData call reads (its count is 16-bit); longer runs
// go through GtHugeData.
constexpr uint32_t kGtDataMaxBytes = 65535;

// Size of the staging buffer GtHugeData reads through.
constexpr uint32_t kStagingBytes = 4096;

// Places the file at `position` (a file offset, tiffStart included): with
// the host's 32-bit seek below 4 GiB, with its 64-bit seek (when it has
// one) at or above. kStatusFailed when it cannot be done.
int16_t SeekFile(InstanceRecord* inst, uint64_t position);
// An offset or length that lies at or above 4 GiB is only read with the
// host's 64-bit seek: kStatusBeyond4GiB without it.
int16_t CheckReachable(const InstanceRecord* inst, uint64_t value);

// Reads length bytes at offset: -1 when the seek or a read fails (a host
// failure, whatever it delivered), or when nothing of the last 65535-byte
// piece could be read (the data end before it); 0 otherwise, also when the
// end of the file cuts the read short after that.
int16_t VRead(InstanceRecord* inst, uint64_t offset, uint32_t length, uint8_t* destination);
// The same read, -1 only for a failure of the host (or a position beyond
// what it addresses): *got receives the bytes read, fewer than length only
// at the end of the file.
int16_t VReadCount(InstanceRecord* inst, uint64_t offset, uint32_t length, uint8_t* destination,
                   uint32_t* got);
int16_t GtData(InstanceRecord* inst, uint16_t byteOrder, uint64_t offset, uint16_t count,
               uint16_t type, uint8_t* destination);
int16_t GtHugeData(InstanceRecord* inst, uint16_t byteOrder, uint64_t offset, uint32_t count,
                   uint16_t type, uint8_t* destination, uint8_t* staging);
void swapb(const uint8_t* source, uint8_t* destination, uint32_t byteCount);
void swapw(const uint8_t* source, uint8_t* destination, uint32_t byteCount);
// Reverses the byte order of every 8-byte item.
void swapd(const uint8_t* source, uint8_t* destination, uint32_t byteCount);
// The header: byte-order mark, version and first IFD offset (BigTIFF's
// 8-byte offset too). kStatusBeyond4GiB when that offset is at or above
// 4 GiB and the host has no 64-bit seek; kStatusFailed for a BigTIFF header
// without 8 and 0 after the version.
int16_t GtTiffHdr(InstanceRecord* inst, TiffHeader* header);
// Reads a BigTIFF 8-byte unsigned item at offset into *value;
// kStatusBeyond4GiB when it is at or above 4 GiB and the host has no 64-bit
// seek.
int16_t GtLong8(InstanceRecord* inst, uint16_t byteOrder, uint64_t offset, uint64_t* value);
int16_t GtMaxTLong(const Imag* record, uint16_t slot, uint32_t* maximum);
