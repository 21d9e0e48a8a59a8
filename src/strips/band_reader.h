/*
 * The band reader: rows of tiled images and of images stored in separate
 * planes. The chunks of one row of chunks (the tiles of a tile row, or the
 * strip of each plane) are decoded into a band, from which the band's rows
 * are delivered; memory is one band plus the codec's buffers, never the
 * image.
 */
#pragma once

#include <cstdint>

#include "base/imag.h"
#include "base/plan.h"

struct InstanceRecord;
struct BandReader;

constexpr uint32_t kNoBandLoaded = 0xFFFFFFFFu;

// Sizes the band and the codec buffers for the record's image: 0, 1001 when
// memory runs out, or the status of the decoder's set-up.
int16_t OpenBands(InstanceRecord* inst, Imag* record);

// Row n of the image. *held points at the row: in the band for chunky
// pixels, or in destination (bytesPerRow bytes), where the planes' samples
// are interleaved. Statuses as the strip reader's: a failed read leaves the
// band unloaded (the next call reads again); a failed decode returns its
// status once and the band's rows are then served as far as they decoded.
// *line: the row within its stored group (YCbCr data units), else 0.
int16_t ReadBandRow(InstanceRecord* inst, Imag* record, uint32_t n, uint8_t* destination,
                    const uint8_t** held, uint32_t* line);

// The stored groups (rows) band `band` holds: a chunk's, fewer at the
// image's bottom.
uint32_t BandGroups(const ImagePlan& plan, const BandReader& band, uint32_t bandIndex);

// Chunk k (plane k / across, column k % across) of band `band`: its index
// in the chunk lists.
uint32_t ChunkIndex(const BandReader& b, uint32_t band, uint32_t k);

// Where a band's decoded chunks go: the band (planes x bandRows x
// planeRowBytes) and the buffers of one chunk (sized as the band reader's
// own chunkData, predictorScratch and predictorRow).
struct BandBuffers {
    uint8_t* band;
    uint8_t* chunkData;
    uint8_t* predictorScratch;
    uint8_t* predictorRow;
};

// Interleaves the planes' samples of row y of a band of separate planes
// (laid out as bandData) into one chunky row.
void InterleavePlanes(const BandReader& band, const uint8_t* bandBytes, uint32_t y, uint32_t width, uint32_t bits,
                      uint8_t* row);

// Bytes of a band reader's predictorScratch before its kPredictorSlack.
uint64_t BandPredictorScratchBytes(const ImagePlan& plan, const BandReader& band);

// Puts the first `rows` decoded rows of chunk k of a band (in
// to.chunkData) in their place in to.band, the predictor undone; a
// predictor's failure goes to *firstStatus when that is still 0.
void PlaceChunkRows(const ImagePlan& plan, const BandReader& band, bool bigEndian, uint32_t k, uint32_t rows,
                    const BandBuffers& to, int16_t* firstStatus);
