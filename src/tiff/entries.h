/*
 * TIFF directory entries: the 12-byte entry (20 bytes in BigTIFF), turning one entry into a field
 * value record with its values read from the file, the memory blocks that
 * hold value lists, and the size of the TIFF data in the file.
 */
#pragma once

#include <cstdint>

#include "base/alloc_gate.h"
#include "base/filter.h"
#include "base/imag.h"
#include "base/status.h"

struct InstanceRecord;

// One directory entry. tag, type and count are in machine order; the value
// field holds the offset (machine order) or the values in item order, each
// item in machine order (1-byte items as in the file). A BigTIFF entry's
// values of 5 to 8 bytes lie in its own 8-byte value field: the offset then
// names that field. valuesAt is the offset of values that do not fit the
// entry (a BigTIFF one may lie past 4 GiB; valueOrOffset then holds its low
// word). beyond4GiB is set when a BigTIFF count is at or above 4 GiB, or an
// offset is and the host has no 64-bit seek (count and offset are then not
// usable).
struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint8_t valueOrOffset[4];
    uint8_t beyond4GiB;
    uint64_t valuesAt;
};

// Bytes of one directory entry, and of the entry count before the entries,
// for the version.
constexpr uint32_t TiffEntryBytes(uint16_t version) { return version == 43 ? 20u : 12u; }
constexpr uint32_t TiffEntryCountBytes(uint16_t version) { return version == 43 ? 8u : 2u; }

// Value lists are read for at most this many items; the field's count is
// lowered to what was read, so every reader stays inside the block. The
// lists of strips and tiles are read whole (they lie inside the file, which
// bounds them): an image may have more than 65535 strips or tiles.
constexpr uint32_t kMaxFieldItems = 65535;
constexpr bool ChunkListTag(uint16_t tag) {
    return tag == 273 || tag == 279 || tag == 324 || tag == 325;  // Strip/Tile Offsets/ByteCounts
}
// A ColorMap is read whole up to 16-bit indices: three tables of 65536 values.
constexpr uint16_t kTagColorMap = 320;
constexpr uint32_t kMaxColorMapItems = 3u * 65536u;

int16_t GtTiffEntry(InstanceRecord* inst, uint16_t byteOrder, uint64_t entryOffset,
                    TiffEntry* entry, uint16_t version = 42);
// Fills the field from the entry. Values of the 8-byte integer types are
// narrowed to LONG, IFD values are kept as LONG. A value at or above 4 GiB
// is kStatusBeyond4GiB, except in the lists of file offsets a host with a
// 64-bit seek reads past 4 GiB (StripOffsets, TileOffsets, SubIFDs), which
// then keep their 8-byte values.
int16_t FillTField(InstanceRecord* inst, uint16_t byteOrder, const TiffEntry* entry,
                   uint64_t entryOffset, TField* field);

// A heap block; handle and pointer are the same address.
int16_t GetItLockIt(uint32_t size, void** handle, uint8_t** pointer, const AllocGate* gate = nullptr);
void UnlockItFreeIt(void* handle);

// The end of the TIFF data: the file's size minus tiffStart (0 when the file
// is shorter). The host file's position is put back. -1 when the size cannot
// be learned.
int16_t TiffDataEnd(HostFileHandle file, uint32_t tiffStart, uint32_t* end);
// The same through the host's 64-bit seek when it has one (a file past
// 4 GiB), else TiffDataEnd.
int16_t TiffDataEnd64(InstanceRecord* inst, uint64_t* end);

// Tags whose values are file offsets that may lie past 4 GiB.
constexpr bool FarOffsetTag(uint16_t tag) { return tag == 273 || tag == 324 || tag == 330; }
