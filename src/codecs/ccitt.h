/*
 * CCITT fax row decoding: modified Huffman (Compression 2), T.4 one- and
 * two-dimensional (Compression 3) and T.6 (Compression 4).  One row is decoded
 * per call from the coded strip, continuing at the coded-data position kept in
 * the save area.
 *
 * Lookup tables: 8192 entries of 16 bits per colour, indexed by the next 13
 * coded bits.  The low byte holds the index (0 to 103) of the code that starts
 * those bits, or 255 when none of that colour does; the high byte holds that
 * code's length in bits, so one load gives both.  Behind the white table's
 * 8192 entries, OpenTiff2 reserves the two-dimensional decoder's row memory
 * (fax::RowMemoryEntries(ImageWidth) entries; see ccitt_bits.h).
 */
#pragma once

#include <cstdint>

#include "base/status.h"

constexpr uint16_t kFaxLookupBits = 13;
constexpr uint32_t kFaxLookupEntries = 1u << kFaxLookupBits;
constexpr uint8_t kFaxNoCodeIndex = 255;

// Fills a lookup table of 2^widthBits entries from count codes.
int16_t MhBuildLut(uint8_t count, const uint8_t* codeValues, const uint8_t* codeLengths,
                   uint16_t widthBits, uint16_t* table);

/*
 * The row decoders (fax::DecodeMhRow, fax::Decode2dRow and the EOL search
 * fax::FindEol in ccitt_bits.h) work on a coded-data position counted in bits
 * (the first bit the most significant of its byte) and never read at or
 * beyond the end of the strip's coded bytes (bits there count as 0).  They
 * return 0, kFaxNoCode (34, no code matches) or kFaxRunTooLong (35, a run
 * goes past the row end).  Only the row's first width pixels are set; the
 * row buffer needs 8 spare bytes after its last byte of pixels (black runs
 * are written with 8-byte updates that leave bytes past the run as they are).
 */
