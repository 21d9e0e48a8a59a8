/*
 * Positioned, typed reads of TIFF data through the block I/O layer, the
 * byte-order conversions, the TIFF header and the largest-LONG lookup.
 */
#include "tiff/read.h"

#include <cstring>

#include "base/blockio.h"
#include "base/host_calls.h"
#include "base/instance.h"

int16_t SeekFile(InstanceRecord* inst, uint64_t position) {
    if (position <= 0xFFFFFFFFu)
        return VwBlockSeek(inst->work.fileHandle, static_cast<uint32_t>(position), 0) == 0 ? kStatusOk
                                                                                         : kStatusFailed;
    // A position past 4 GiB cannot be addressed by the host's 32-bit seek;
    // without its 64-bit one it is refused instead of letting it wrap to an
    // unrelated part of the file.
    if (!HostSeeksPast4GiB(inst)) return kStatusFailed;
    uint64_t reached = 0;
    return SOFileSeek64(0, position, &reached, inst) == 0 && reached == position ? kStatusOk : kStatusFailed;
}

int16_t CheckReachable(const InstanceRecord* inst, uint64_t value) {
    return value <= 0xFFFFFFFFu || HostSeeksPast4GiB(inst) ? kStatusOk : kStatusBeyond4GiB;
}

int16_t VReadCount(InstanceRecord* inst, uint64_t offset, uint32_t length, uint8_t* destination,
                   uint32_t* got) {
    *got = 0;
    const uint64_t position = static_cast<uint64_t>(inst->work.tiffStart) + offset;
    if (CheckReachable(inst, position) != kStatusOk) return kStatusFailed;
    HostFileHandle file = inst->work.fileHandle;
    if (SeekFile(inst, position) != kStatusOk || ReadFully(file, destination, length, got) != 0) {
        ++inst->work.hostFailures;
        return kStatusFailed;
    }
    return kStatusOk;
}

int16_t VRead(InstanceRecord* inst, uint64_t offset, uint32_t length, uint8_t* destination) {
    uint32_t got = 0;
    if (VReadCount(inst, offset, length, destination, &got) != kStatusOk) return kStatusFailed;
    // The last piece: the bytes after the whole 65535-byte pieces before it.
    const uint32_t last = length == 0 ? 0 : (length - 1) % kGtDataMaxBytes + 1;
    return got <= length - last ? kStatusFailed : kStatusOk;
}

void swapb(const uint8_t* source, uint8_t* destination, uint32_t byteCount) {
    for (uint32_t i = 0; i + 1 < byteCount; i += 2) {
        const uint8_t a = source[i], b = source[i + 1];
        destination[i] = b;
        destination[i + 1] = a;
    }
}

void swapw(const uint8_t* source, uint8_t* destination, uint32_t byteCount) {
    for (uint32_t i = 0; i + 3 < byteCount; i += 4) {
        const uint8_t a = source[i], b = source[i + 1], c = source[i + 2], d = source[i + 3];
        destination[i] = d;
        destination[i + 1] = c;
        destination[i + 2] = b;
        destination[i + 3] = a;
    }
}

void swapd(const uint8_t* source, uint8_t* destination, uint32_t byteCount) {
    for (uint32_t i = 0; i + 7 < byteCount; i += 8) {
        uint8_t item[8];
        for (uint32_t k = 0; k < 8; ++k) item[k] = source[i + 7 - k];
        for (uint32_t k = 0; k < 8; ++k) destination[i + k] = item[k];
    }
}

int16_t GtData(InstanceRecord* inst, uint16_t byteOrder, uint64_t offset, uint16_t count,
               uint16_t type, uint8_t* destination) {
    if (count == 0) return kStatusOk;
    const uint32_t bytes = static_cast<uint32_t>(count) * TiffTypeSize(type);
    const int16_t status = VRead(inst, offset, bytes, destination);
    if (status != kStatusOk) return status;
    if (TiffNeedsSwap(byteOrder)) {
        if (type == kTypeShort || type == kTypeShort6)
            swapb(destination, destination, bytes);
        else if (type == kTypeLong || type == kTypeRational || type == kTypeIfd)
            swapw(destination, destination, bytes);
        else if (type == kTypeLong8 || type == kTypeSLong8 || type == kTypeIfd8)
            swapd(destination, destination, bytes);
    }
    return kStatusOk;
}

namespace {

// GtHugeData of single bytes without the copy through the staging buffer:
// each piece is read straight into the destination. What the staging buffer
// would have held is kept exact: a piece that reads short is completed from
// it (from the previous piece, which it then holds), and on every return the
// buffer is left holding what the piece-by-piece copy would have left there.
int16_t HugeBytes(InstanceRecord* inst, uint64_t offset, uint32_t count, uint8_t* destination,
                  uint8_t* staging) {
    const uint8_t* previous = nullptr;  // the last piece that read anything
    uint32_t previousBytes = 0;
    const uint8_t* beforePrevious = nullptr;  // the piece before it (full size)
    auto sync = [&] {
        if (beforePrevious != nullptr) std::memcpy(staging, beforePrevious, kStagingBytes);
        if (previous != nullptr) std::memcpy(staging, previous, previousBytes);
    };
    HostFileHandle file = inst->work.fileHandle;
    uint64_t position = offset;
    // Whole pieces first, many in one host read; the first read that comes
    // back short ends this, and its pieces are read again one by one below.
    constexpr uint32_t kPiecesPerRead = 15;  // 61440 bytes, under the 16-bit count
    while (count >= 2 * kStagingBytes) {
        const uint64_t at = uint64_t{inst->work.tiffStart} + position;
        const uint32_t whole = count / kStagingBytes;
        const uint32_t pieces = whole < kPiecesPerRead ? whole : kPiecesPerRead;
        const uint32_t bytes = pieces * kStagingBytes;
        if ((at + bytes > 0xFFFFFFFFu && !HostSeeksPast4GiB(inst)) || at + bytes < at) break;
        uint32_t got = 0;
        if (SeekFile(inst, at) != kStatusOk || ReadFully(file, destination, bytes, &got) != 0) {
            sync();
            return kStatusFailed;
        }
        if (got != bytes) break;
        beforePrevious = destination + bytes - 2 * kStagingBytes;
        previous = destination + bytes - kStagingBytes;
        previousBytes = kStagingBytes;
        destination += bytes;
        position += bytes;
        count -= bytes;
    }
    while (count > 0) {
        const uint64_t at = uint64_t{inst->work.tiffStart} + position;
        if (CheckReachable(inst, at) != kStatusOk) {
            sync();
            return kStatusFailed;
        }
        const uint32_t items = count < kStagingBytes ? count : kStagingBytes;
        uint32_t got = 0;
        if (SeekFile(inst, at) != kStatusOk || ReadFully(file, destination, items, &got) != 0) got = 0;
        if (got == 0) {
            sync();
            return kStatusFailed;
        }
        if (got < items) {
            const uint8_t* stale = previous != nullptr ? previous : staging;
            std::memcpy(destination + got, stale + got, items - got);
        }
        beforePrevious = previous;
        previous = destination;
        previousBytes = items;
        destination += items;
        position += items;
        count -= items;
    }
    sync();
    return kStatusOk;
}

}  // namespace

int16_t GtHugeData(InstanceRecord* inst, uint16_t byteOrder, uint64_t offset, uint32_t count,
                   uint16_t type, uint8_t* destination, uint8_t* staging) {
    if (TiffTypeSize(type) == 1) return HugeBytes(inst, offset, count, destination, staging);
    const uint32_t size = TiffTypeSize(type);
    const uint32_t chunk = kStagingBytes / size;
    uint64_t position = offset;
    while (count > 0) {
        if (CheckReachable(inst, position) != kStatusOk) return kStatusFailed;
        const uint32_t items = count < chunk ? count : chunk;
        const int16_t status = GtData(inst, byteOrder, position, static_cast<uint16_t>(items), type, staging);
        if (status != kStatusOk) return status;
        std::memcpy(destination, staging, items * size);
        destination += items * size;
        position += items * size;
        count -= items;
    }
    return kStatusOk;
}

int16_t GtTiffHdr(InstanceRecord* inst, TiffHeader* header) {
    // The mark reads the same in either order, so it is read unconverted.
    int16_t status = GtData(inst, kMachineByteOrder, 0, 1, kTypeShort,
                            reinterpret_cast<uint8_t*>(&header->byteOrder));
    if (status != kStatusOk) return status;
    status = GtData(inst, header->byteOrder, 2, 1, kTypeShort,
                    reinterpret_cast<uint8_t*>(&header->version));
    if (status != kStatusOk) return status;
    const bool knownMark =
        header->byteOrder == kTiffLittleEndian || header->byteOrder == kTiffBigEndian;
    if (knownMark && IsBigTiff(header->version)) {
        uint16_t layout[2] = {0, 0};  // offset size, then a word that must be 0
        status = GtData(inst, header->byteOrder, 4, 2, kTypeShort,
                        reinterpret_cast<uint8_t*>(layout));
        if (status != kStatusOk) return status;
        if (layout[0] != 8 || layout[1] != 0) return kStatusFailed;
        return GtLong8(inst, header->byteOrder, 8, &header->firstIfdOffset);
    }
    uint32_t first = 0;
    status = GtData(inst, header->byteOrder, 4, 1, kTypeLong, reinterpret_cast<uint8_t*>(&first));
    header->firstIfdOffset = first;
    return status;
}

int16_t GtLong8(InstanceRecord* inst, uint16_t byteOrder, uint64_t offset, uint64_t* value) {
    *value = 0;
    uint64_t v = 0;
    const int16_t status = GtData(inst, byteOrder, offset, 1, kTypeLong8,
                                  reinterpret_cast<uint8_t*>(&v));
    if (status != kStatusOk) return status;
    if (CheckReachable(inst, v) != kStatusOk) return kStatusBeyond4GiB;
    *value = v;
    return kStatusOk;
}

int16_t GtMaxTLong(const Imag* record, uint16_t slot, uint32_t* maximum) {
    *maximum = 0;
    if (slot >= kFieldSlotCount) return kStatusNotHandled;
    const TField& f = record->fields[slot];
    if (f.type != kTypeLong) return kStatusNotHandled;
    if (!f.present) return kStatusLongAbsent;
    // An inline LONG field holds one value; a block holds count values.
    const uint8_t* values = f.allocated ? f.valueBlock : f.inlineValues;
    const uint32_t count = f.allocated ? f.count : (f.count < 1 ? f.count : 1);
    if (values == nullptr) return kStatusNoPointer;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v;
        std::memcpy(&v, values + 4 * i, 4);
        if (v > largest) largest = v;
    }
    *maximum = largest;
    return kStatusOk;
}
