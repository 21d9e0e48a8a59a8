/*
 * The fax row driver: image set-up (code and lookup tables) and the per-row
 * call that finds a row's start in the coded strip (EOL and tag bit for
 * Compression 3, byte alignment for Compression 2), picks the one- or
 * two-dimensional decoder and advances the coded-data position kept in the
 * save area.
 */
#include "strips/fax_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/ccitt.h"
#include "codecs/ccitt_bits.h"
#include "base/tables.h"
#include "base/instance.h"

namespace {

uint16_t shortValue(const TField& field) {
    uint16_t v;
    std::memcpy(&v, field.inlineValues, sizeof v);
    return v;
}

// T4Options is kept as a LONG; a SHORT is read as such.
uint32_t longValue(const TField& field) {
    if (field.type == 3) return shortValue(field);
    uint32_t v;
    std::memcpy(&v, field.inlineValues, sizeof v);
    return v;
}

}  // namespace

int16_t OpenTiff2(InstanceRecord*, Imag* record) {
    const T4Tables& t4 = VwTiffInit.t4;
    record->whiteCodeLengths = t4.whiteLengths;
    record->blackCodeLengths = t4.blackLengths;
    std::free(record->whiteLookup);
    std::free(record->blackLookup);
    // The white table carries the two-dimensional decoder's row memory (the
    // reference row's changing elements among it) behind its lookup entries.
    // Tiles are decoded at their own width, which may exceed the image's.
    uint32_t width = shortValue(record->fields[kSlotImageWidth]);
    if (record->fields[kSlotTileWidth].present)
        width = std::max<uint32_t>(width, shortValue(record->fields[kSlotTileWidth]));
    const size_t changes = fax::rowMemoryEntries(width);
    record->whiteLookup = static_cast<uint16_t*>(
        std::malloc((kFaxLookupEntries + changes) * sizeof(uint16_t)));
    record->blackLookup = static_cast<uint16_t*>(std::malloc(kFaxLookupEntries * sizeof(uint16_t)));
    if (!record->whiteLookup || !record->blackLookup) {
        std::free(record->whiteLookup);
        std::free(record->blackLookup);
        record->whiteLookup = nullptr;
        record->blackLookup = nullptr;
        return kStatusNoMemory;
    }
    MhBuildLut(kT4CodeCount, t4.whiteCodes, t4.whiteLengths, kFaxLookupBits, record->whiteLookup);
    record->whiteLookup[kFaxLookupEntries] = 0;  // no row remembered
    MhBuildLut(kT4CodeCount, t4.blackCodes, t4.blackLengths, kFaxLookupBits, record->blackLookup);
    record->loadedStrip = 0xFFFF;
    return 0;
}

int16_t Tiff2LineDeStrip(InstanceRecord* inst, Imag* record) {
    uint8_t* row = record->stripData;
    if (!row) return 0;
    std::memset(row, 0, record->bytesPerRow);

    SaveArea& save = inst->save;
    if (save.codedByteOffset >= record->codedStripBytes) return 0;  // strip used up
    if (!record->codedStrip || !record->whiteLookup || !record->blackLookup) return 0;

    // A row never holds more pixels than its bytes.
    uint32_t width = shortValue(record->fields[kSlotImageWidth]);
    if (width > uint32_t(record->bytesPerRow) * 8) width = uint32_t(record->bytesPerRow) * 8;
    fax::CodedBits c{record->codedStrip, size_t(record->codedStripBytes) * 8,
                     size_t(save.codedByteOffset) * 8 + (save.codedBitOffset & 7)};
    const int16_t status = FaxDecodeRow(record, c, row, width, record->referenceRow, &save.endOfPage);
    save.codedByteOffset = uint32_t(c.pos >> 3);
    save.codedBitOffset = uint16_t(c.pos & 7);
    return status;
}

int16_t FaxDecodeRow(const Imag* record, fax::CodedBits& c, uint8_t* row, uint32_t width,
                     const uint8_t* referenceRow, uint16_t* endOfPage) {
    if (!record->whiteLookup || !record->blackLookup) return 0;
    const uint16_t compression = shortValue(record->fields[kSlotCompression]);
    const TField& t4 = record->fields[kSlotT4Options];
    const bool t4TwoD = compression == 3 && t4.present && (longValue(t4) & 1);
    int16_t status = 0;
    bool twoD = compression == 4;
    if (compression == 3) {
        if (fax::findEol(c) == 0) status = kStatusFailed;
        if (t4TwoD && c.pos < c.totalBits) {
            twoD = ((record->codedStrip[c.pos >> 3] >> (7 - (c.pos & 7))) & 1) == 0;
            ++c.pos;
        }
    }
    if (c.pos < c.totalBits) {
        if (twoD && !referenceRow) {
            status = kFaxNoCode;
        } else if (twoD) {
            status = fax::decode2dRow(c, record->whiteLookup, record->blackLookup, row, width,
                                      referenceRow, record->whiteLookup + kFaxLookupEntries, endOfPage);
        } else {
            // In a two-dimensional image the row is remembered as the next
            // row's reference.
            status = fax::decodeMhRow(c, record->whiteLookup, record->blackLookup, row, width,
                                      t4TwoD ? record->whiteLookup + kFaxLookupEntries : nullptr);
        }
    }
    if (compression == 2 && status == 0) c.pos = (c.pos + 7) & ~size_t(7);
    if (c.pos > c.totalBits) c.pos = c.totalBits;
    return status;
}

int16_t Decomp2d(InstanceRecord* inst, const uint8_t*, const uint8_t*, const uint16_t* whiteLookup,
                 const uint16_t* blackLookup, const uint8_t** bytePtr, uint16_t* bitIndex,
                 const uint8_t* dataEnd, uint8_t* row, uint16_t width,
                 const uint8_t* referenceRow) {
    if (*bytePtr >= dataEnd) return kFaxNoCode;
    fax::CodedBits c{*bytePtr, size_t(dataEnd - *bytePtr) * 8, size_t(*bitIndex & 7)};
    uint16_t* memory = static_cast<uint16_t*>(std::calloc(fax::rowMemoryEntries(width), sizeof(uint16_t)));
    if (!memory) return kStatusNoMemory;
    const int16_t status = fax::decode2dRow(c, whiteLookup, blackLookup, row, width,
                                            referenceRow, memory, &inst->save.endOfPage);
    std::free(memory);
    *bytePtr += c.pos >> 3;
    *bitIndex = uint16_t(c.pos & 7);
    return status;
}
