/* The strip and row reader: turns an image's strips into decoded rows. */
#pragma once

#include <cstdint>

#include "base/imag.h"
#include "base/status.h"

struct InstanceRecord;

constexpr uint16_t kNoStripLoaded = 0xFFFF;
constexpr uint32_t kCodedStripSlack = 16;   // spare bytes after the coded strip
constexpr uint32_t kStripDataSlack = 128;   // spare bytes after stripData and referenceRow
constexpr uint32_t kPredictorSlack = 12;    // spare bytes after the predictor buffers

// Compressions whose strips (and tiles) are decoded whole.
constexpr bool DecodesWholeStrips(uint16_t compression) {
    return compression == 5 || compression == 8 || compression == 32773 || compression == 32946;
}

// Sizes the buffers for the record's image and starts its decoder.
int16_t OpenBC(InstanceRecord* inst, Imag* record);
// Delivers row `row` (low 16 bits) into the destination: hostRowBytes bytes
// (at most bytesPerRow) for every compression.
int16_t RdBCRow(InstanceRecord* inst, Imag* record, uint32_t row, uint16_t hostRowBytes,
                uint8_t* destination);
// RdBCRow of a whole row (bytesPerRow bytes) for a caller that only reads
// it: *held points at the decoded row, which may lie in one of the record's
// own buffers (valid until the next call) rather than in destination; that
// saves a copy. Same statuses as RdBCRow.
int16_t RdBCRowHeld(InstanceRecord* inst, Imag* record, uint32_t row, uint8_t* destination,
                    const uint8_t** held);
// Sizes codedStrip (when `coded`) for chunks of up to `largest` bytes, and
// the staging buffer when a read of that size goes in pieces: 0 or 1001.
int16_t AllocateCodedChunk(Imag* record, uint32_t largest, bool coded);
// Reads `count` coded bytes at `offset` into codedStrip (cut to its
// capacity and to the data the file holds) and sets codedStripBytes; the
// spare bytes after them are cleared. A failed read changes nothing.
int16_t ReadCodedChunk(InstanceRecord* inst, Imag* record, uint32_t offset, uint32_t count);

// Starts the Deflate decoder of the record's image (record->deflateState):
// 0 or 1001.
int16_t OpenDeflateDecoder(Imag* record);
// Releases the LZW decoder's tables (the handle goes with the strip reader),
// the Deflate decoder and the row conversion.
void CloseBC(Imag* record);
// Releases every buffer and table the strip reader holds for the record.
void ReleaseStripReader(Imag* record);

// The most decoded bytes a strip of codedBytes bytes can yield (LZW,
// Deflate and PackBits; other compressions: no bound, 0xFFFFFFFF).
uint32_t MaxDecodedStripBytes(uint16_t compression, uint32_t codedBytes);
