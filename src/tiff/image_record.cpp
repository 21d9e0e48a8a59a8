/*
 * The image description record: reading one IFD into it (every entry read,
 * normalised into its slot, then the image validated), its defaults, its
 * release, and the lookup of strip values.
 */
#include "tiff/image_record.h"

#include <cstdlib>
#include <cstring>

#include "base/instance.h"
#include "tiff/convert.h"
#include "tiff/entries.h"
#include "tiff/read.h"
#include "tiff/validate.h"

namespace {
constexpr uint16_t kTagExtraSamples = 338;
}  // namespace

namespace {

void SetDefault(Imag* record, uint16_t slot, uint16_t value) {
    std::memcpy(record->fields[slot].inlineValues, &value, 2);
}

}  // namespace

void InitImag(Imag* record) {
    std::memset(record, 0, sizeof *record);
    record->byteOrder = kTiffBigEndian;
    SetDefault(record, kSlotBitsPerSample, 1);
    SetDefault(record, kSlotCompression, 1);
    SetDefault(record, kSlotPhotometric, 0);
    SetDefault(record, kSlotSamplesPerPixel, 1);
    SetDefault(record, kSlotRowsPerStrip, 65535);
    SetDefault(record, kSlotPredictor, 1);
}

void CloseImag(Imag* record) {
    for (TField& f : record->fields) {
        if (f.allocated) {
            UnlockItFreeIt(f.valueBlock);
            f.allocated = 0;
            f.valueBlock = nullptr;
            f.present = 0;
        }
    }
}

uint32_t GetTagCount(const Imag* record, uint16_t slot) {
    if (slot >= kFieldSlotCount || !record->fields[kSlotStripOffsets].present) return 0;
    const TField& f = record->fields[slot];
    if (!f.present) return 0;
    if (f.allocated) return f.valueBlock != nullptr ? f.count : 0;
    // Inline values: as many as fit the 4 bytes (8-byte ones never do).
    const uint32_t fit = f.type == kTypeShort ? 2 : f.type == kTypeLong8 ? 0 : 1;
    return f.count < fit ? f.count : fit;
}

uint64_t GetTagValue(const Imag* record, uint16_t slot, uint32_t index) {
    if (index >= GetTagCount(record, slot)) return 0;
    const TField& f = record->fields[slot];
    const uint8_t* base = f.allocated ? f.valueBlock : f.inlineValues;
    if (f.type == kTypeShort) {
        uint16_t v;
        std::memcpy(&v, base + 2 * static_cast<size_t>(index), 2);
        return v;
    }
    if (f.type == kTypeLong8) {
        uint64_t v;
        std::memcpy(&v, base + 8 * static_cast<size_t>(index), 8);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, base + 4 * static_cast<size_t>(index), 4);
    return v;
}

namespace {

// Reads `bytes` bytes (2, 4 or 8) of a directory link at offset into
// *value in the machine's order, as GtData reads an item: kStatusOk,
// kStatusValuesBeyondFile when the file holds none of them (a link into
// nothing ends the chain), kStatusFailed when the host failed (reported),
// kStatusBeyond4GiB for an 8-byte value the host cannot address.
int16_t ReadLink(InstanceRecord* inst, uint16_t byteOrder, uint64_t offset, uint32_t bytes, uint64_t* value) {
    *value = 0;
    uint8_t raw[8] = {};
    uint32_t got = 0;
    if (VReadCount(inst, offset, bytes, raw, &got) != kStatusOk) return kStatusFailed;
    if (got == 0) return kStatusValuesBeyondFile;
    if (TiffNeedsSwap(byteOrder)) {
        if (bytes == 2) swapb(raw, raw, 2);
        if (bytes == 4) swapw(raw, raw, 4);
        if (bytes == 8) swapd(raw, raw, 8);
    }
    if (bytes == 2) {
        uint16_t v;
        std::memcpy(&v, raw, 2);
        *value = v;
    } else if (bytes == 4) {
        uint32_t v;
        std::memcpy(&v, raw, 4);
        *value = v;
    } else {
        uint64_t v;
        std::memcpy(&v, raw, 8);
        if (CheckReachable(inst, v) != kStatusOk) return kStatusBeyond4GiB;
        *value = v;
    }
    return kStatusOk;
}

}  // namespace

int16_t GtIfdInfo(InstanceRecord* inst, uint64_t ifdOffset, uint16_t byteOrder, uint16_t version,
                  Imag* record) {
    inst->work.followingIfd = 0;
    CloseImag(record);
    InitImag(record);
    record->allocGate = GateOf(inst);
    record->byteOrder = byteOrder;
    record->version = version;

    // BigTIFF: an 8-byte entry count (more than 65535 entries is damage),
    // 20-byte entries and an 8-byte next-IFD offset.
    const bool big = IsBigTiff(version);
    uint16_t entryCount = 0;
    int16_t status;
    if (big) {
        uint64_t count = 0;
        status = GtLong8(inst, byteOrder, ifdOffset, &count);
        if (status == kStatusOk && count > 0xFFFFu) status = kStatusFailed;
        entryCount = static_cast<uint16_t>(count);
    } else {
        status = GtData(inst, byteOrder, ifdOffset, 1, kTypeShort,
                        reinterpret_cast<uint8_t*>(&entryCount));
    }
    if (status != kStatusOk) return status;

    const uint32_t entryBytes = TiffEntryBytes(version);
    const uint64_t entriesStart = static_cast<uint64_t>(ifdOffset) + TiffEntryCountBytes(version);
    for (uint32_t i = 0; i < entryCount; ++i) {
        const uint64_t entryOffset = entriesStart + uint64_t{entryBytes} * i;
        if (CheckReachable(inst, uint64_t{inst->work.tiffStart} + entryOffset + entryBytes) != kStatusOk)
            return kStatusFailed;
        TiffEntry entry;
        status = GtTiffEntry(inst, byteOrder, entryOffset, &entry, version);
        if (status != kStatusOk) return status;
        // A tag the record keeps that appears again in the directory: the
        // first occurrence stands and the later ones are passed over unread
        // (entries need not be sorted, and a repeat is no damage).
        if (const TagSlot* kept = FindTagSlot(entry.tag);
            kept != nullptr && record->fields[kept->slot].present)
            continue;
        TField field;
        status = FillTField(inst, byteOrder, &entry, entryOffset, &field);
        // ExtraSamples is read only for the host option that delivers alpha:
        // a damaged one is passed over like a tag the record does not keep.
        const bool optional = entry.tag == kTagExtraSamples;
        // Likewise a BigTIFF entry beyond what the host can address.
        if ((status == kStatusValuesBeyondFile || status == kStatusBeyond4GiB) &&
            (FindTagSlot(entry.tag) == nullptr || optional)) {
            // A damaged entry of a tag that is not kept does not spoil the
            // image: it is normalised without values, i.e. discarded.
            WARN(0, kWarnBadValues);
            std::memset(&field, 0, sizeof field);
            field.present = 1;
            field.tag = entry.tag;
            field.type = entry.type;
            field.entryOffset = entryOffset;
            status = kStatusOk;
        }
        if (status != kStatusOk) return status;
        status = NicefyTField(&field, record);
        if (status != kStatusOk && optional) {
            WARN(0, kWarnBadValues);  // values of a type that does not convert: dropped
            status = kStatusOk;
        }
        if (status != kStatusOk) return status;
    }

    // The next IFD is kept only when its entry count can be read; an IFD
    // that names itself as its successor ends the chain.
    // (A BigTIFF next IFD at or above 4 GiB cannot be read without the
    // host's 64-bit seek: the chain ends.)
    // A link the host fails to read does not end the chain quietly: the
    // stream notes it, and its end reports it (chainStatus).
    const uint64_t nextAt = entriesStart + uint64_t{entryBytes} * entryCount;
    if (CheckReachable(inst, uint64_t{inst->work.tiffStart} + nextAt + 8) == kStatusOk) {
        uint64_t next = 0;
        int16_t read = ReadLink(inst, byteOrder, nextAt, big ? 8 : 4, &next);
        if (read == kStatusOk && next != 0 && next != ifdOffset) {
            uint64_t probe = 0;
            read = ReadLink(inst, byteOrder, next, big ? 8 : 2, &probe);
            // (A BigTIFF count at or above 4 GiB is damage of that directory.)
            if (read == kStatusOk || read == kStatusBeyond4GiB) inst->work.followingIfd = next;
        }
        if (read == kStatusFailed) inst->work.chainStatus = kStatusFailed;
    }

    return CheckTiff(record, inst);
}
