/*
 * TIFF directory entries: the 12-byte entry, turning one entry into a field
 * value record with its values read from the file, the memory blocks that
 * hold value lists, and the size of the TIFF data in the file.
 */
#pragma once

#include <cstdint>

#include "base/filter.h"
#include "base/imag.h"
#include "base/status.h"

struct InstanceRecord;

// One directory entry. tag, type and count are in machine order; the value
// field holds the offset (machine order) or the values in item order, each
// item in machine order (1-byte items as in the file).
struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint8_t valueOrOffset[4];
};

// Value lists are read for at most this many items; the field's count is
// lowered to what was read, so every reader stays inside the block.
constexpr uint32_t kMaxFieldItems = 65535;

int16_t GtTiffEntry(InstanceRecord* inst, uint16_t byteOrder, uint32_t entryOffset,
                    TiffEntry* entry);
int16_t FillTField(InstanceRecord* inst, uint16_t byteOrder, const TiffEntry* entry,
                   uint32_t entryOffset, TField* field);

// A heap block; handle and pointer are the same address.
int16_t GetItLockIt(uint32_t size, void** handle, uint8_t** pointer);
void UnlockItFreeIt(void* handle);

int16_t TField2Buf(const TField* field, uint8_t* destination, uint16_t capacity);

// The end of the TIFF data: the file's size minus tiffStart (0 when the file
// is shorter). The host file's position is put back. -1 when the size cannot
// be learned.
int16_t TiffDataEnd(HostFileHandle file, uint32_t tiffStart, uint32_t* end);
