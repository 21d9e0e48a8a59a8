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
 * The row decoders.  The coded-data position is a byte pointer and a bit
 * index (0 = most significant bit); dataEnd is the end of the strip's coded
 * bytes, which the decoders never read at or beyond (bits there count as 0).
 * The code-length tables are the ones the lookup tables were built from; the
 * lengths are taken from the lookup entries.  Only the row's first width
 * pixels are set; the row buffer needs 8 spare bytes after its last byte of
 * pixels (black runs are written with 8-byte updates that leave bytes past
 * the run as they are).
 */
int16_t MhDecomp(const uint8_t* whiteLengths, const uint8_t* blackLengths,
                 const uint16_t* whiteLookup, const uint16_t* blackLookup,
                 const uint8_t** bytePtr, uint16_t* bitIndex, const uint8_t* dataEnd,
                 uint8_t* row, uint16_t width);

// Searches for an EOL (eleven 0 bits and a 1) in the next bytesRemaining
// bytes.  0: none (position unchanged); 1: at the position; 2: after skipped
// bits.  On 1 and 2 the position is moved past the EOL.
int16_t FindNextEol(const uint8_t** bytePtr, uint16_t* bitIndex, uint32_t bytesRemaining);

// Passes reference pixels until one of the target colour (1 = black) or until
// limit pixels are passed; returns the number passed and leaves the position
// on the stopping pixel.
uint16_t TiffSkipTo(uint16_t targetBit, const uint8_t** refBytePtr, uint16_t* refBitIndex,
                    uint16_t limit);
