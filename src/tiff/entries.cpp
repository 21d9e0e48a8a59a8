/*
 * TIFF directory entries: reading the 12-byte entry, filling a field value
 * record with the entry's values wherever they lie, memory blocks, copying
 * values out, and the size of the TIFF data.
 */
#include "tiff/entries.h"

#include <cstdlib>
#include <cstring>

#include "base/blockio.h"
#include "base/host_calls.h"
#include "base/instance.h"
#include "tiff/read.h"

namespace {

// The value field was converted as one LONG. Values that fit it are smaller
// items in their own places: put them back.
void RestoreInlineItems(uint16_t byteOrder, TiffEntry* entry) {
    const uint16_t size = TiffTypeSize(entry->type);
    if (!TiffNeedsSwap(byteOrder) || static_cast<uint64_t>(size) * entry->count > 4) return;
    uint8_t* v = entry->valueOrOffset;
    if (size == 2) {
        const uint8_t a = v[0], b = v[1];
        v[0] = v[2];
        v[1] = v[3];
        v[2] = a;
        v[3] = b;
    } else if (size == 1) {
        swapw(v, v, 4);
    }
}

// The tag and type that start every entry.
int16_t GtTagAndType(InstanceRecord* inst, uint16_t byteOrder, uint64_t entryOffset,
                     TiffEntry* entry) {
    const int16_t status = GtData(inst, byteOrder, entryOffset, 1, kTypeShort,
                                  reinterpret_cast<uint8_t*>(&entry->tag));
    if (status != kStatusOk) return status;
    return GtData(inst, byteOrder, entryOffset + 2, 1, kTypeShort,
                  reinterpret_cast<uint8_t*>(&entry->type));
}

// The BigTIFF entry: tag, type, an 8-byte count and an 8-byte value field
// from which the classic entry is made.
int16_t GtBigTiffEntry(InstanceRecord* inst, uint16_t byteOrder, uint64_t entryOffset,
                       TiffEntry* entry) {
    if (CheckReachable(inst, entryOffset + 20) != kStatusOk) return kStatusFailed;
    int16_t status = GtTagAndType(inst, byteOrder, entryOffset, entry);
    uint64_t count = 0;
    if (status == kStatusOk)
        status = GtData(inst, byteOrder, entryOffset + 4, 1, kTypeLong8,
                        reinterpret_cast<uint8_t*>(&count));
    if (status != kStatusOk) return status;
    if (count > 0xFFFFFFFFu) {
        entry->beyond4GiB = 1;
        return kStatusOk;
    }
    entry->count = static_cast<uint32_t>(count);
    const uint64_t size = uint64_t{TiffTypeSize(entry->type)} * count;
    const uint64_t field = entryOffset + 12;
    if (size <= 4) {
        // The first 4 bytes of the value field, as a classic entry holds them.
        status = GtData(inst, byteOrder, field, 1, kTypeLong, entry->valueOrOffset);
        if (status != kStatusOk) return status;
        RestoreInlineItems(byteOrder, entry);
        return kStatusOk;
    }
    uint64_t offset = field;  // values of up to 8 bytes stand in the entry
    if (size > 8) {
        status = GtLong8(inst, byteOrder, field, &offset);
        if (status == kStatusBeyond4GiB) {
            entry->beyond4GiB = 1;
            return kStatusOk;
        }
        if (status != kStatusOk) return status;
    }
    const uint32_t low = static_cast<uint32_t>(offset);
    std::memcpy(entry->valueOrOffset, &low, 4);
    entry->valuesAt = offset;
    return kStatusOk;
}

// Whether every one of count 8-byte items fits 32 bits (a negative SLONG8
// does not).
bool FitLong(const uint8_t* block, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t v;
        std::memcpy(&v, block + 8 * size_t{i}, 8);
        if (v > 0xFFFFFFFFu) return false;
    }
    return true;
}

// Narrows count 8-byte items of the block to LONGs in its first 4 x count
// bytes; false when one does not fit 32 bits.
bool NarrowLong8(uint8_t* block, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t v;
        std::memcpy(&v, block + 8 * size_t{i}, 8);
        if (v > 0xFFFFFFFFu) return false;
        const auto narrow = static_cast<uint32_t>(v);
        std::memcpy(block + 4 * size_t{i}, &narrow, 4);
    }
    return true;
}

}  // namespace

int16_t GtTiffEntry(InstanceRecord* inst, uint16_t byteOrder, uint64_t entryOffset,
                    TiffEntry* entry, uint16_t version) {
    std::memset(entry, 0, sizeof *entry);
    if (IsBigTiff(version)) return GtBigTiffEntry(inst, byteOrder, entryOffset, entry);
    if (entryOffset > 0xFFFFFFFFu - 8) return kStatusFailed;
    int16_t status = GtTagAndType(inst, byteOrder, entryOffset, entry);
    if (status == kStatusOk)
        status = GtData(inst, byteOrder, entryOffset + 4, 1, kTypeLong,
                        reinterpret_cast<uint8_t*>(&entry->count));
    if (status == kStatusOk)
        status = GtData(inst, byteOrder, entryOffset + 8, 1, kTypeLong, entry->valueOrOffset);
    if (status != kStatusOk) return status;
    uint32_t at = 0;
    std::memcpy(&at, entry->valueOrOffset, 4);
    entry->valuesAt = at;
    RestoreInlineItems(byteOrder, entry);
    return kStatusOk;
}

int16_t GetItLockIt(uint32_t size, void** handle, uint8_t** pointer, const AllocGate* gate) {
    *handle = nullptr;
    *pointer = nullptr;
    void* block = GatedMalloc(gate, size != 0 ? size : 1);
    if (block == nullptr) return kStatusNoBlock;
    *handle = block;
    *pointer = static_cast<uint8_t*>(block);
    return kStatusOk;
}

void UnlockItFreeIt(void* handle) { std::free(handle); }

int16_t TiffDataEnd(HostFileHandle file, uint32_t tiffStart, uint32_t* end) {
    *end = 0;
    const int32_t position = VwBlockTell(file);
    // A failed seek to the end would leave the size at the position.
    const int32_t size = VwBlockSeek(file, 0, 2) == 0 ? VwBlockTell(file) : -1;
    if (position >= 0) VwBlockSeek(file, static_cast<uint32_t>(position), 0);
    if (size < 0) return kStatusFailed;
    const uint32_t fileSize = static_cast<uint32_t>(size);
    *end = fileSize > tiffStart ? fileSize - tiffStart : 0;
    return kStatusOk;
}

int16_t TiffDataEnd64(InstanceRecord* inst, uint64_t* end) {
    *end = 0;
    const uint32_t tiffStart = inst->work.tiffStart;
    if (!HostSeeksPast4GiB(inst)) {
        uint32_t end32 = 0;
        const int16_t status = TiffDataEnd(inst->work.fileHandle, tiffStart, &end32);
        *end = end32;
        return status;
    }
    uint64_t position = 0, size = 0;
    if (SOFileSeek64(1, 0, &position, inst) != 0 || SOFileSeek64(2, 0, &size, inst) != 0) return kStatusFailed;
    SOFileSeek64(0, position, nullptr, inst);
    *end = size > tiffStart ? size - tiffStart : 0;
    return kStatusOk;
}

int16_t FillTField(InstanceRecord* inst, uint16_t byteOrder, const TiffEntry* entry,
                   uint64_t entryOffset, TField* field) {
    std::memset(field, 0, sizeof *field);
    field->present = 1;
    field->tag = entry->tag;
    field->type = entry->type == kTypeIfd ? kTypeLong : entry->type;
    field->count = entry->count;
    field->entryOffset = entryOffset;
    if (entry->beyond4GiB) return kStatusBeyond4GiB;
    const bool wide = entry->type == kTypeLong8 || entry->type == kTypeSLong8 ||
                      entry->type == kTypeIfd8;

    const uint32_t elementSize = TiffTypeSize(entry->type);
    const uint64_t size = static_cast<uint64_t>(elementSize) * entry->count;
    if (size <= 4) {
        std::memcpy(field->inlineValues, entry->valueOrOffset, 4);
        return kStatusOk;
    }

    // The values lie elsewhere in the file. Their extent is checked against
    // the end of the data before any block is sized by the count.
    const uint64_t offset = entry->valuesAt;
    if (size > 0xFFFFFFFFu) return kStatusValuesBeyondFile;
    uint64_t dataEnd = 0;
    if (TiffDataEnd64(inst, &dataEnd) != kStatusOk) return kStatusFailed;
    if (offset > dataEnd || size > dataEnd - offset) return kStatusValuesBeyondFile;

    const uint32_t cap = ChunkListTag(entry->tag)       ? entry->count
                         : entry->tag == kTagColorMap ? kMaxColorMapItems
                                                      : kMaxFieldItems;
    const uint32_t items = entry->count < cap ? entry->count : cap;
    const uint32_t bytes = items * elementSize;
    void* handle = nullptr;
    uint8_t* block = nullptr;
    const int16_t got = GetItLockIt(bytes, &handle, &block, GateOf(inst));
    if (got != kStatusOk) return got;
    std::memset(block, 0, bytes);
    int16_t status;
    if (items <= kMaxFieldItems) {
        status = GtData(inst, byteOrder, offset, static_cast<uint16_t>(items), entry->type, block);
    } else {
        uint8_t staging[kStagingBytes];
        status = GtHugeData(inst, byteOrder, offset, items, entry->type, block, staging);
    }
    if (status != kStatusOk) {
        UnlockItFreeIt(handle);
        return status;
    }
    if (wide && !FitLong(block, items) && FarOffsetTag(entry->tag) && HostSeeksPast4GiB(inst) &&
        entry->type != kTypeSLong8) {
        // File offsets past 4 GiB, read with the host's 64-bit seek: kept
        // as 8-byte values.
        field->type = kTypeLong8;
        field->count = items;
        std::memcpy(field->inlineValues, block, 4);
        field->valueBlock = block;
        field->allocated = 1;
        return kStatusOk;
    }
    if (wide) {
        if (!NarrowLong8(block, items)) {
            UnlockItFreeIt(handle);
            return kStatusBeyond4GiB;
        }
        field->type = kTypeLong;
        if (items <= 1) {
            // One LONG fits the entry, as a classic file holds it.
            std::memcpy(field->inlineValues, block, 4);
            UnlockItFreeIt(handle);
            field->count = items;
            return kStatusOk;
        }
    }
    field->count = items;
    std::memcpy(field->inlineValues, block, 4);
    field->valueBlock = block;
    field->allocated = 1;
    return kStatusOk;
}
