/*
 * Field value conversion. TypeConvert rewrites a field's values into the
 * type the record keeps (widening, saturating, or taking the quotient of a
 * RATIONAL); NicefyTField stores each understood tag in its slot of the
 * image description record and discards every other tag.
 */
#include "tiff/convert.h"

#include <cstring>

#include "tiff/entries.h"
#include "tiff/read.h"

// The third column is the type NicefyTField hands to TypeConvert, so it fixes how readers of a
// slot see the values. XResolution, YResolution and ReferenceBlackWhite are kept as LONG, which
// turns their RATIONALs into whole quotients; YCbCrCoefficients stays RATIONAL and is accepted
// only when the file already holds that type, since PairAllowed has no conversion to it.
// JPEGTables as LONG spends four bytes on each table byte.
const TagSlot kTagTable[40] = {
    {254, kSlotNewSubfileType, kTypeLong},
    {256, kSlotImageWidth, kTypeLong},
    {257, kSlotImageLength, kTypeLong},
    {258, kSlotBitsPerSample, kTypeShort},
    {259, kSlotCompression, kTypeShort},
    {262, kSlotPhotometric, kTypeShort},
    {266, kSlotFillOrder, kTypeShort},
    {273, kSlotStripOffsets, kTypeLong},
    {274, kSlotOrientation, kTypeShort},
    {277, kSlotSamplesPerPixel, kTypeShort},
    {278, kSlotRowsPerStrip, kTypeLong},
    {279, kSlotStripByteCounts, kTypeLong},
    {282, kSlotXResolution, kTypeLong},
    {283, kSlotYResolution, kTypeLong},
    {284, kSlotPlanarConfiguration, kTypeShort},
    {290, kSlotGrayResponseUnit, kTypeShort},
    {291, kSlotGrayResponseCurve, kTypeShort},
    {292, kSlotT4Options, kTypeLong},
    {296, kSlotResolutionUnit, kTypeShort},
    {317, kSlotPredictor, kTypeShort},
    {320, kSlotColorMap, kTypeShort},
    {322, kSlotTileWidth, kTypeLong},
    {323, kSlotTileLength, kTypeLong},
    {324, kSlotTileOffsets, kTypeLong},
    {325, kSlotTileByteCounts, kTypeLong},
    {330, kSlotSubIFDs, kTypeLong},
    {338, kSlotExtraSamples, kTypeShort},
    {339, kSlotSampleFormat, kTypeShort},
    {347, kSlotJPEGTables, kTypeLong},
    {512, kSlotJPEGProc, kTypeShort},
    {513, kSlotJPEGInterchangeFormat, kTypeLong},
    {514, kSlotJPEGInterchangeFormatLength, kTypeLong},
    {515, kSlotJPEGRestartInterval, kTypeShort},
    {519, kSlotJPEGQTables, kTypeLong},
    {520, kSlotJPEGDCTables, kTypeLong},
    {521, kSlotJPEGACTables, kTypeLong},
    {529, kSlotYCbCrCoefficients, kTypeRational},
    {530, kSlotYCbCrSubSampling, kTypeShort},
    {531, kSlotYCbCrPositioning, kTypeShort},
    {532, kSlotReferenceBlackWhite, kTypeLong},
};

// A linear scan, so the lookup itself does not depend on the table's order. The pointer leads into
// the constant table and is never freed.
const TagSlot* FindTagSlot(uint16_t tag) {
    for (const TagSlot& t : kTagTable)
        if (t.tag == tag) return &t;
    return nullptr;
}

namespace {

constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
constexpr uint16_t kTagJpegTables = 347;

// The quotient of a RATIONAL as the record keeps it: truncated, 65535 for a
// zero denominator or a quotient above 65535.
uint32_t RationalQuotient(uint32_t numerator, uint32_t denominator) {
    if (denominator == 0) return 65535;
    // Truncation, not rounding: 7/2 is kept as 3, and 1/2 as 0.
    const uint32_t q = numerator / denominator;
    return q > 65535 ? 65535 : q;
}

// BYTE, SHORT and LONG convert freely among themselves, and a RATIONAL only becomes whole numbers.
// Nothing converts to RATIONAL, and any other source type is refused. Equal types never get here,
// because TypeConvert returns first.
bool PairAllowed(uint16_t from, uint16_t to) {
    switch (from) {
        case kTypeByte:
        case kTypeShort:
        case kTypeLong:
            return to == kTypeByte || to == kTypeShort || to == kTypeLong;
        case kTypeRational:
            return to == kTypeShort || to == kTypeLong || to == kTypeShort6 ||
                   to == kTypeLong32768;
        default:
            return false;
    }
}

// Widens one item to 32 bits. The copies through memcpy put no alignment demand on p, which may
// point into a field's inline bytes.
uint32_t ReadItem(const uint8_t* p, uint16_t type) {
    switch (type) {
        case kTypeByte:
            return *p;
        case kTypeShort: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case kTypeLong: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case kTypeRational: {
            uint32_t n, d;
            std::memcpy(&n, p, 4);
            std::memcpy(&d, p + 4, 4);
            return RationalQuotient(n, d);
        }
        default:
            return 0;
    }
}

// The width comes from the type's size, and a value too large for it saturates instead of
// wrapping: 70000 stored as a SHORT becomes 65535, and 300 stored as a BYTE becomes 255.
void WriteItem(uint8_t* p, uint16_t type, uint32_t value) {
    switch (TiffTypeSize(type)) {
        case 1:
            *p = static_cast<uint8_t>(value > 255 ? 255 : value);
            break;
        case 2: {
            const uint16_t v = static_cast<uint16_t>(value > 65535 ? 65535 : value);
            std::memcpy(p, &v, 2);
            break;
        }
        default:
            std::memcpy(p, &value, 4);
            break;
    }
}

// Tags kept as LONGs that were once kept as SHORTs.
bool WidenedFromShort(uint16_t tag) {
    return tag == 256 || tag == 257 || tag == 278 || tag == 322 || tag == 323;
}

// Clearing the flag and the pointer makes a second call harmless. Type, count and inline bytes are
// left as they were.
void ReleaseField(TField* field) {
    if (field->allocated && field->valueBlock != nullptr) UnlockItFreeIt(field->valueBlock);
    field->allocated = 0;
    field->valueBlock = nullptr;
}

}  // namespace

// The converted values are built apart from the field and put in place only once all are written,
// so a failure leaves the field unchanged and still owning its block, which the caller must
// release.
int16_t TypeConvert(TField* field, uint16_t wantedType, const AllocGate* gate) {
    if (field->type == wantedType) return kStatusOk;

    // The product is taken in 64 bits: 0x40000000 LONGs would wrap to 0 in 32 bits and pass for
    // inline values.
    const uint64_t sourceBytes = static_cast<uint64_t>(TiffTypeSize(field->type)) * field->count;
    const uint8_t* source;
    // Values of up to 4 bytes stand in inlineValues and larger ones in an allocated block: two
    // SHORTs are inline, three (6 bytes) are not. A field whose flag disagrees with its size is
    // refused.
    if (sourceBytes <= 4) {
        if (field->allocated) return kStatusNotHandled;
        source = field->inlineValues;
    } else {
        if (!field->allocated || field->valueBlock == nullptr) return kStatusNotHandled;
        source = field->valueBlock;
    }
    if (!PairAllowed(field->type, wantedType)) return kStatusNotHandled;

    const uint64_t destinationBytes = static_cast<uint64_t>(TiffTypeSize(wantedType)) * field->count;
    // A separate area is needed because the source may be inlineValues itself: widening two BYTEs
    // to SHORTs in place would overwrite the second before it was read. Bytes no item fills stay
    // zero.
    uint8_t inlineArea[4] = {0, 0, 0, 0};
    uint8_t* destination = inlineArea;
    void* handle = nullptr;
    if (destinationBytes > 4) {
        // GetItLockIt takes a 32-bit size, so a larger one must be turned away before the cast
        // cuts it.
        if (destinationBytes > 0xFFFFFFFFu) return kStatusNoBlock;
        const int16_t got = GetItLockIt(static_cast<uint32_t>(destinationBytes), &handle,
                                        &destination, gate);
        if (got != kStatusOk) return got;
    }

    const uint16_t fromSize = TiffTypeSize(field->type);
    const uint16_t toSize = TiffTypeSize(wantedType);
    for (uint32_t i = 0; i < field->count; ++i)
        WriteItem(destination + static_cast<size_t>(i) * toSize, wantedType,
                  ReadItem(source + static_cast<size_t>(i) * fromSize, field->type));

    // Changed only after the loop, which reads each item by the old type.
    field->type = wantedType;
    if (destinationBytes > 4) {
        // The first 4 bytes are repeated inline, as FillTField does, so a first value can be read
        // without following the block.
        std::memcpy(field->inlineValues, destination, 4);
        if (field->allocated) UnlockItFreeIt(field->valueBlock);
        // GetItLockIt returns one address as both handle and pointer, so the block can later be
        // freed through valueBlock.
        field->valueBlock = destination;
        field->allocated = 1;
    } else {
        // A block can shrink to inline values: one RATIONAL takes 8 bytes, its LONG quotient 4.
        if (field->allocated) UnlockItFreeIt(field->valueBlock);
        field->valueBlock = nullptr;
        field->allocated = 0;
        std::memcpy(field->inlineValues, inlineArea, 4);
    }
    return kStatusOk;
}

// Takes over the field's block: on success the slot owns it, on every other path it is released
// here. After a tag is stored, the field still holds the same pointer, so the caller must not free
// it.
int16_t NicefyTField(TField* field, Imag* record) {
    const TagSlot* entry = FindTagSlot(field->tag);
    if (entry != nullptr) {
        // JPEGTables is often written as UNDEFINED bytes: read it as BYTEs.
        if (field->tag == kTagJpegTables && field->type == kTypeUndefined) field->type = kTypeByte;

        // Image dimensions are kept as LONGs. A RATIONAL one saturates in
        // its quotient: one above 65535 is refused rather than saturated,
        // which would describe a different image.
        if ((field->tag == kTagImageWidth || field->tag == kTagImageLength) && field->count > 0) {
            const uint8_t* first = field->allocated ? field->valueBlock : field->inlineValues;
            if (first != nullptr && field->type == kTypeRational) {
                uint32_t n, d;
                std::memcpy(&n, first, 4);
                std::memcpy(&d, first + 4, 4);
                // The zero test must come first, as it guards the division. 131071/2 gives 65535
                // and passes; 65536/1 is refused.
                if (d == 0 || n / d > 65535) {
                    ReleaseField(field);
                    return kStatusDimensionTooLarge;
                }
            }
        }

        // An entry of no values of the tags once kept as SHORTs (the
        // dimensions, RowsPerStrip, the tile size) keeps what the SHORT slot
        // held: the first SHORT of its value field, any other type nothing.
        const bool noValues = field->count == 0 && WidenedFromShort(field->tag);
        uint16_t firstShort = 0;
        // Saved before TypeConvert, which for a count of 0 writes no items and leaves the inline
        // bytes zero.
        if (noValues && field->type == kTypeShort) std::memcpy(&firstShort, field->inlineValues, 2);
        // File offsets past 4 GiB stay 8-byte values (see FillTField).
        const bool far = field->type == kTypeLong8 && FarOffsetTag(field->tag);
        // PairAllowed has no pair for LONG8, so far offsets must bypass the conversion. Such a
        // slot keeps type LONG8 despite the table, and its readers have to check the type.
        const int16_t status = far ? kStatusOk : TypeConvert(field, entry->storedType, record->allocGate);
        if (status != kStatusOk) {
            ReleaseField(field);
            return status;
        }
        if (noValues) {
            // Written as a full LONG, so that the value reads correctly in either machine byte
            // order.
            const uint32_t kept = firstShort;
            std::memcpy(field->inlineValues, &kept, 4);
        }
        field->present = 1;
        TField& slot = record->fields[entry->slot];
        // When a tag occurs twice the later entry wins, and the earlier one's block is freed
        // before its pointer is overwritten.
        if (slot.allocated && slot.valueBlock != nullptr) UnlockItFreeIt(slot.valueBlock);
        slot = *field;
        return kStatusOk;
    }

    // This tag is not in kTagTable, so it arrives here. The test sees only what the record holds
    // so far: Compression and SamplesPerPixel must have been stored before it, as they are when
    // entries come in ascending tag order. JPEG data with 4 samples, for example, fails.
    if (field->tag == kTagJpegSampleCheck) {
        uint16_t compression, samples;
        std::memcpy(&compression, record->fields[kSlotCompression].inlineValues, 2);
        std::memcpy(&samples, record->fields[kSlotSamplesPerPixel].inlineValues, 2);
        if ((compression == 6 || compression == 7) && samples != 1 && samples != 3) {
            ReleaseField(field);
            field->present = 0;
            return kStatusFailed;
        }
    }
    // A tag that is not kept is no error: its block is freed and the caller can go on to the next
    // entry.
    ReleaseField(field);
    field->present = 0;
    return kStatusOk;
}
