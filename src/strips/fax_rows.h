/*
 * Fax rows at image level: the lookup tables of the image held in the
 * record, the decoding of one row of the loaded strip at the coded-data
 * position the strip reader keeps (StripReader::faxAt).
 */
#pragma once

#include <cstdint>

#include "base/imag.h"
#include "base/plan.h"

struct InstanceRecord;
struct StripReader;

// Prepares an image for the fax row decoders: code tables and lookup tables.
int16_t OpenTiff2(InstanceRecord* inst, Imag* record);
// Decodes the next row of the loaded strip into the strip reader's stripData.
int16_t Tiff2LineDeStrip(InstanceRecord* inst, Imag* record);
namespace fax {
struct CodedBits;
}
// Decodes one row of `width` pixels at c into row, which the caller cleared
// (white) and which has 8 spare bytes: the row's start (EOL and tag bit for
// Compression 3), the one- or two-dimensional decoder (against referenceRow),
// and for Compression 2 the byte alignment after the row. c is left after
// the row; an end-of-block sets *endOfPage.
int16_t FaxDecodeRow(const StripReader& reader, const ImagePlan& plan, fax::CodedBits& c,
                     uint8_t* row, uint32_t width, const uint8_t* referenceRow,
                     uint16_t* endOfPage);
