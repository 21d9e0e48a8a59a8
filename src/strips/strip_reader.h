/*
 * The strip and row reader: turns an image's strips (or, through bands, its
 * tiles and planes) into decoded rows. It owns its state, the StripReader
 * the instance record points at: made by OpenBC, released whole by
 * ReleaseStripReader, the one place its buffers are freed.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/alloc_gate.h"
#include "base/imag.h"
#include "base/plan.h"
#include "base/status.h"

struct InstanceRecord;
struct LzwDecoder;
struct DeflateDecoder;
struct RowConversion;
struct ReadAhead;

// A strip or chunk list (StripOffsets, StripByteCounts, or the tile lists),
// resolved once at set-up: value j of count values of `size` bytes.
struct StripList {
    const uint8_t* values;
    uint32_t count;
    uint32_t size;  // 2, 4, or 8 (file offsets past 4 GiB)
};

// The rows of a tiled image, or of an image in separate planes, come from a
// band: the decoded chunks (tiles, or one plane's strip) of one row of
// chunks, each plane's samples in its own part of bandData. A row's band is
// its number divided by chunkLength, so a position (the row number) names
// the band and the row in it.
struct BandReader {
    uint16_t active;         // the image is read through bands
    uint16_t tiled;          // chunks are tiles (else strips)
    uint16_t offsetsSlot;    // slots listing the chunks
    uint16_t countsSlot;
    uint32_t planes;         // 1, or SamplesPerPixel for separate planes
    uint32_t chunkWidth;     // pixels of a chunk row (tiles: TileWidth)
    uint32_t chunkLength;    // rows of a chunk (tiles: TileLength; strips: RowsPerStrip)
    uint32_t across;         // chunks side by side
    uint32_t down;           // rows of chunks in a plane
    // Stored rows come in groups of groupRows rows (YCbCr data units cover
    // v rows; else 1): the band and the chunks hold groups, and the sizes
    // below count groups.
    uint32_t groupRows;
    uint32_t chunkRowBytes;  // bytes of a chunk's group (one plane's samples)
    uint32_t planeRowBytes;  // bytes of an image's group of one plane
    uint32_t bandRows;       // groups a band holds: a chunk's, or fewer when no
                             // chunk can decode to more; later rows are white
    uint8_t* whiteGroup;     // zero bytes, a whole row, for rows past that
    uint32_t loadedBand;     // band held in bandData, kNoBandLoaded for none
    uint8_t* bandData;       // planes x bandRows x planeRowBytes
    uint16_t chunkyBand;     // separate planes: bandData holds the band's rows as chunky
                             // pixels, planes x planeRowBytes apart (gathered by the read-ahead)
    uint32_t chunkDataRows;  // rows chunkData holds: a whole tile, or fewer when
                             // no chunk can decode to more
    uint8_t* chunkData;      // one decoded chunk, chunkDataRows x chunkRowBytes
    uint8_t* predictorRow;   // a chunk row with the predictor undone
    uint8_t* predictorScratch;
    // Chunks no codec of the reader decodes (JPEG tiles): decoded by the
    // JPEG path, which the section's set-up attaches here. `rows` rows of
    // chunkRowBytes bytes of chunk `index` (its data at `offset`) into
    // destination; rows it cannot decode are white.
    int16_t (*decodeChunk)(InstanceRecord* inst, uint32_t index, uint64_t offset, uint32_t rows,
                           uint8_t* destination);
};

// Where fax decoding stands in the loaded strip: the next coded byte and
// bit (0 = the byte's most significant), and whether an end of facsimile
// block was met (the rows after it are white). The frame writes it into a
// position at tell and puts it back at seek.
struct FaxPosition {
    uint32_t byteOffset;
    uint16_t bitOffset;
    uint16_t endOfPage;
};

// How the reader's rows come, chosen once from the plan by OpenBC, so that
// the row path checks nothing the plan decided.
enum class StripRoute : uint8_t {
    Unset,        // no image set up (or its set-up failed): rows fail with 1001
    NotDecoded,   // no decoder of the reader (JPEG strips, which the JPEG routes read): 1
    Plain,        // uncompressed rows, read where they lie (through the read-ahead window)
    WholeStrips,  // strips decoded whole into stripData (LZW, PackBits, Deflate, the
                  // library codecs, the row codings, uncompressed YCbCr data units)
    Fax,          // fax strips, decoded a row at a time
    Bands         // tiles and separate planes, through the band reader
};

struct StripReader {
    StripRoute route;
    uint8_t* hostRow;
    uint8_t* expandRow;
    uint8_t* stripData;
    uint8_t* referenceRow;
    uint8_t* codedStrip;
    uint32_t codedStripBytes;
    uint8_t* stagingBuffer;
    uint32_t loadedStrip;
    uint8_t* predictorScratch;
    uint8_t* predictorRow;
    LzwDecoder* lzwState;
    const uint8_t* whiteCodeLengths;
    const uint8_t* blackCodeLengths;
    uint16_t* whiteLookup;
    uint16_t* blackLookup;
    // Strip reader: bytes codedStrip holds before its 16 spare bytes, and
    // whole rows stripData holds before its 128 spare bytes (set by OpenBC).
    uint32_t codedStripCapacity;
    uint32_t stripDataRows;
    // Strips of the library codecs: stripData grows as their data decode
    // (it holds stripDataBytes bytes before its spare ones), the loaded
    // strip's groups from heldGroups on decoded to nothing and are served
    // from zeroGroup (one group of zero bytes), as a strip decoded whole
    // would hold them.
    uint32_t stripDataBytes;
    uint32_t heldGroups;
    uint8_t* zeroGroup;
    // Uncompressed images: stripData, when allocated, is a read-ahead window
    // of whole rows of one strip (stripDataRows rows at most); it holds the
    // windowRows rows of the image from row windowFirstRow on.
    uint32_t windowFirstRow;
    uint32_t windowRows;
    // Strip reader: end of the TIFF data (file size - tiffStart) at set-up;
    // strip reads stop there.
    uint64_t dataEnd;
    // Strip reader, single PackBits strip divided into pieces: the pieces
    // decoded so far, in order (their row counts are known).
    uint32_t piecesDecoded;
    // The image's strip lists.
    StripList offsets;
    StripList counts;
    StripList pieceRows;  // RowsPerStrip: the rows of each piece of a divided strip
    // Decoded strips hold stored groups: groupRows rows (YCbCr data units
    // cover several) of groupBytes bytes.
    uint32_t groupRows;
    uint32_t groupBytes;
    // Tiles and separate planes are read through bands (see BandReader).
    BandReader band;
    // The Deflate decoder (Compression 8 and 32946), and the conversion of
    // rows not delivered as stored (null when none).
    DeflateDecoder* deflateState;
    RowConversion* rowConversion;
    // The multi-core read-ahead of whole strips, when the host asked for it
    // (see strips/read_ahead.h).
    ReadAhead* readAhead;
    // The allocation gate of the record's stream: every buffer asks it.
    const AllocGate* gate;
    // Fax images: the coding position in the loaded strip (zero for others).
    FaxPosition faxAt;
};

constexpr uint32_t kNoStripLoaded = 0xFFFFFFFFu;
constexpr uint32_t kCodedStripSlack = 16;   // spare bytes after the coded strip
constexpr uint32_t kStripDataSlack = 128;   // spare bytes after stripData and referenceRow
constexpr uint32_t kPredictorSlack = 12;    // spare bytes after the predictor buffers

// Two-dimensional fax images: the row decoded last (bytesPerRow bytes), the
// next row's reference, which a position keeps; null for other images.
inline uint8_t* LastFaxRow(const StripReader& s, const ImagePlan& plan) {
    return s.route == StripRoute::Fax && IsTwoDimensionalFax(plan) ? s.stripData : nullptr;
}

// Sizes the buffers for the record's image and starts its decoder.
int16_t OpenBC(InstanceRecord* inst, Imag* record);
// Delivers row `row` into the destination: hostRowBytes bytes (at most
// bytesPerRow) for every compression.
int16_t RdBCRow(InstanceRecord* inst, Imag* record, uint32_t row, uint32_t hostRowBytes,
                uint8_t* destination);
// Row `row` of an uncompressed image when the read-ahead window holds it
// and it is handed over as stored (no row conversion): where it lies in the
// window, else null (RdBCRowHeld then reads it). Inline, as it is asked once
// a row.
inline const uint8_t* HeldWindowRow(const StripReader* s, uint32_t row, uint32_t bytesPerRow) {
    if (s == nullptr || s->rowConversion != nullptr || row - s->windowFirstRow >= s->windowRows) return nullptr;
    return s->stripData + size_t{row - s->windowFirstRow} * bytesPerRow;
}
// RdBCRow of a whole row (bytesPerRow bytes) for a caller that only reads
// it: *held points at the decoded row, which may lie in one of the record's
// own buffers (valid until the next call) rather than in destination; that
// saves a copy. Same statuses as RdBCRow.
int16_t RdBCRowHeld(InstanceRecord* inst, Imag* record, uint32_t row, uint8_t* destination,
                    const uint8_t** held);
// Sizes codedStrip (when `coded`) for chunks of up to `largest` bytes, and
// the staging buffer when a read of that size goes in pieces: 0 or 1001.
int16_t AllocateCodedChunk(StripReader* reader, uint32_t largest, bool coded);
// Reads `count` bytes at `offset`, all of which the file holds (counts are
// cut to the data's end first): -1 when the host fails or delivers fewer
// (its reads end before the size it gave), else 0.
int16_t ReadWithinData(InstanceRecord* inst, uint64_t offset, uint32_t count, uint8_t* destination);
// Reads `count` coded bytes at `offset` into codedStrip (cut to its
// capacity and to the data the file holds) and sets codedStripBytes; the
// spare bytes after them are cleared. A failed read changes nothing.
int16_t ReadCodedChunk(InstanceRecord* inst, Imag* record, uint64_t offset, uint32_t count);
// The same into `buffer` (codedStripCapacity + kCodedStripSlack bytes):
// *bytes receives the count read.
int16_t ReadCodedInto(InstanceRecord* inst, Imag* record, uint64_t offset, uint32_t count,
                      uint8_t* buffer, uint32_t* bytes);
// Where strip `strip` (rps rows a strip) lies, and the bytes its whole-strip
// decode fills in stripData; false when the strip lists do not hold it.
bool WholeStripPlan(const ImagePlan& plan, const StripReader& reader, uint32_t strip, uint32_t rps,
                    uint64_t* offset, uint32_t* byteCount, uint32_t* decodeBytes);
// Undoes the predictor of one row of the plan's image from source into
// output (which may be the source row); scratch holds
// PredictorScratchBytes + kPredictorSlack bytes.
uint64_t PredictorScratchBytes(const ImagePlan& plan);
// Decodes `rows` rows of a chunk of NeXT, ThunderScan or SGILog data (the
// plan's compression), each of width pixels and rowBytes bytes.
int16_t DecodeCodedRows(const ImagePlan& plan, const uint8_t* coded, uint32_t codedBytes, uint32_t width,
                        uint32_t rowBytes, uint32_t rows, uint8_t* output, uint32_t* produced);
int16_t UndoPredictorRow(const ImagePlan& plan, uint8_t* scratch, bool bigEndian,
                         const uint8_t* source, uint8_t* output);

// Starts the Deflate decoder of the reader's image (reader->deflateState):
// 0 or 1001.
int16_t OpenDeflateDecoder(StripReader* reader);
// Releases the strip reader and everything it holds; the record's pointer
// is cleared. Nothing happens when there is none.
void ReleaseStripReader(InstanceRecord* inst);

// A zeroed buffer of `bytes` bytes, released with std::free; null for 0, a
// size the machine cannot hold, or one the allocation gate refuses.
uint8_t* AllocateZeroed(const AllocGate* gate, uint64_t bytes);
// Value j of a strip list; false when the list does not hold it.
bool StripListValue(const StripList& list, uint32_t j, uint64_t* value);
// The same for a list of counts or rows (saturated at 0xFFFFFFFF).
bool StripListValue(const StripList& list, uint32_t j, uint32_t* value);

// The most decoded bytes a strip of codedBytes bytes can yield (LZW,
// Deflate and PackBits; other compressions: no bound, 0xFFFFFFFF).
uint32_t MaxDecodedStripBytes(uint16_t compression, uint32_t codedBytes);
