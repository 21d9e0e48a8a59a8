/*
 * The fax row driver: image set-up (code and lookup tables) and the per-row
 * call that finds a row's start in the coded strip (EOL and tag bit for
 * Compression 3, byte alignment for Compression 2), picks the one- or
 * two-dimensional decoder and advances the coded-data position the strip
 * reader keeps (StripReader::faxAt).
 */
#include "strips/fax_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/ccitt.h"
#include "codecs/ccitt_bits.h"
#include "base/tables.h"
#include "base/instance.h"
#include "strips/strip_reader.h"

namespace {

uint32_t LongValue(const TField& field) {
    uint32_t v;
    std::memcpy(&v, field.inlineValues, sizeof v);
    return v;
}

}  // namespace

int16_t OpenTiff2(InstanceRecord* inst, Imag* image) {
    StripReader* reader = inst->work.strips;
    const T4Tables& t4 = VwTiffInit.t4;
    reader->whiteCodeLengths = t4.whiteLengths;
    reader->blackCodeLengths = t4.blackLengths;
    std::free(reader->whiteLookup);
    std::free(reader->blackLookup);
    // The white table carries the two-dimensional decoder's row memory (the
    // reference row's changing elements among it) behind its lookup entries.
    // Tiles are decoded at their own width, which may exceed the image's.
    uint32_t width = inst->work.plan.width;
    if (image->fields[kSlotTileWidth].present)
        width = std::max<uint32_t>(width, LongValue(image->fields[kSlotTileWidth]));
    const size_t changes = fax::RowMemoryEntries(width);
    reader->whiteLookup = static_cast<uint16_t*>(
        GatedMalloc(reader->gate, (kFaxLookupEntries + changes) * sizeof(uint16_t)));
    reader->blackLookup = static_cast<uint16_t*>(GatedMalloc(reader->gate, kFaxLookupEntries * sizeof(uint16_t)));
    if (!reader->whiteLookup || !reader->blackLookup) {
        std::free(reader->whiteLookup);
        std::free(reader->blackLookup);
        reader->whiteLookup = nullptr;
        reader->blackLookup = nullptr;
        return kStatusNoMemory;
    }
    MhBuildLut(kT4CodeCount, t4.whiteCodes, t4.whiteLengths, kFaxLookupBits, reader->whiteLookup);
    reader->whiteLookup[kFaxLookupEntries] = 0;  // no row remembered
    MhBuildLut(kT4CodeCount, t4.blackCodes, t4.blackLengths, kFaxLookupBits, reader->blackLookup);
    reader->loadedStrip = kNoStripLoaded;
    return 0;
}

int16_t Tiff2LineDeStrip(InstanceRecord* inst, Imag*) {
    const ImagePlan& p = inst->work.plan;
    StripReader* reader = inst->work.strips;
    uint8_t* row = reader->stripData;
    if (!row) return 0;
    std::memset(row, 0, p.bytesPerRow);

    FaxPosition& at = reader->faxAt;
    if (at.byteOffset >= reader->codedStripBytes) return 0;  // strip used up
    if (!reader->codedStrip || !reader->whiteLookup || !reader->blackLookup) return 0;

    // A row never holds more pixels than its bytes.
    uint32_t width = p.width;
    if (width > uint32_t(p.bytesPerRow) * 8) width = uint32_t(p.bytesPerRow) * 8;
    fax::CodedBits c{reader->codedStrip, size_t(reader->codedStripBytes) * 8,
                     size_t(at.byteOffset) * 8 + (at.bitOffset & 7)};
    const int16_t status =
        FaxDecodeRow(*reader, p, c, row, width, reader->referenceRow, &at.endOfPage);
    at.byteOffset = uint32_t(c.pos >> 3);
    at.bitOffset = uint16_t(c.pos & 7);
    return status;
}

int16_t FaxDecodeRow(const StripReader& reader, const ImagePlan& p, fax::CodedBits& c,
                     uint8_t* row, uint32_t width, const uint8_t* referenceRow,
                     uint16_t* endOfPage) {
    if (!reader.whiteLookup || !reader.blackLookup) return 0;
    const bool t4TwoD = p.fax == FaxKind::T4TwoDimensional;
    int16_t status = 0;
    bool twoD = p.fax == FaxKind::T6;
    if (p.fax == FaxKind::T4OneDimensional || t4TwoD) {
        if (fax::FindEol(c) == 0) status = kStatusFailed;
        if (t4TwoD && c.pos < c.totalBits) {
            twoD = ((reader.codedStrip[c.pos >> 3] >> (7 - (c.pos & 7))) & 1) == 0;
            ++c.pos;
        }
    }
    if (c.pos < c.totalBits) {
        if (twoD && !referenceRow) {
            status = kFaxNoCode;
        } else if (twoD) {
            status = fax::Decode2dRow(c, reader.whiteLookup, reader.blackLookup, row, width,
                                      referenceRow, reader.whiteLookup + kFaxLookupEntries, endOfPage);
        } else {
            // In a two-dimensional image the row is remembered as the next
            // row's reference.
            status = fax::DecodeMhRow(c, reader.whiteLookup, reader.blackLookup, row, width,
                                      t4TwoD ? reader.whiteLookup + kFaxLookupEntries : nullptr);
        }
    }
    if (p.fax == FaxKind::ModifiedHuffman && status == 0) c.pos = (c.pos + 7) & ~size_t(7);
    if (c.pos > c.totalBits) c.pos = c.totalBits;
    return status;
}
