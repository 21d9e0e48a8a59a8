/*
 * The band reader. A tiled image is a grid of tiles, each TileWidth x
 * TileLength pixels, the ones at the right and bottom edges padded beyond
 * the image; an image in separate planes stores each sample's plane as its
 * own strips or tiles, plane after plane. Either way the chunks of one row
 * of chunks are decoded into the band, one part per plane, cut to the
 * image's width; rows are then served from the band (chunky pixels as they
 * lie, separate planes interleaved into the row).
 *
 * Bounds: the coded chunk buffer holds the largest byte count but never
 * more than the file's TIFF data; the band holds TileLength (or
 * RowsPerStrip) rows but never more rows than the largest chunk can decode
 * to, and rows beyond what a chunk's data reach are white.
 */
#include "strips/band_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/instance.h"
#include "codecs/ccitt_bits.h"
#include "codecs/deflate.h"
#include "codecs/fill_order.h"
#include "codecs/lzw.h"
#include "codecs/packbits.h"
#include "codecs/predictor.h"
#include "strips/fax_rows.h"
#include "strips/lzw_image.h"
#include "strips/strip_reader.h"
#include "tiff/entries.h"
#include "tiff/fields.h"
#include "tiff/read.h"

namespace {

constexpr uint32_t kGtDataMaxBytes = 65535;

uint8_t* Allocate(uint64_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX) return nullptr;
    return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bytes), 1));
}

bool FillOrderReversed(const Imag& m) {
    return fieldPresent(m, kSlotFillOrder) && fieldShort(m, kSlotFillOrder) == 2;
}

// Value j of a chunk list, or false when the list does not hold it.
bool ChunkValue(const Imag& m, uint16_t slot, uint32_t j, uint32_t* value) {
    if (!fieldPresent(m, slot) || j >= m.fields[slot].count) return false;
    const TField& f = m.fields[slot];
    if (!f.allocated && j >= (f.type == 3 ? 2u : 1u)) return false;
    *value = fieldValue(m, slot, j);
    return true;
}

bool IsFax(uint16_t compression) { return compression == 2 || compression == 3 || compression == 4; }

// JPEG tiles (Compression 6 and 7) are decoded by the JPEG path, which the
// frame attaches.
bool IsJpeg(uint16_t compression) { return compression == 6 || compression == 7; }

bool Decodes(uint16_t compression) {
    return compression == 1 || IsJpeg(compression) || DecodesWholeStrips(compression) || IsFax(compression);
}

// The most bytes chunks of codedBytes bytes in all decode to, chunk rows
// of rowBytes bytes: a fax row takes at least one coded bit.
uint64_t MaxDecodedBytes(uint16_t compression, uint32_t codedBytes, uint32_t rowBytes) {
    if (compression == 1) return codedBytes;
    // A JPEG block of 64 samples takes at least two coded bits.
    if (IsJpeg(compression)) return 256 * uint64_t{codedBytes};
    if (IsFax(compression)) return (8 * uint64_t{codedBytes} + 1) * rowBytes;
    return MaxDecodedStripBytes(compression, codedBytes);
}

// The rows of a fax-coded chunk, each from the end of the one before, the
// first against a white reference; rows after an end-of-block stay white.
void DecodeFaxRows(const Imag* r, uint32_t rows, uint8_t* destination) {
    const BandReader& b = r->band;
    fax::CodedBits c{r->codedStrip, size_t{r->codedStripBytes} * 8, 0};
    uint16_t endOfPage = 0;
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = destination + size_t{y} * b.chunkRowBytes;
        std::memset(row, 0, b.chunkRowBytes);
        if (endOfPage != 0 || c.pos >= c.totalBits) continue;
        const uint8_t* reference = y == 0 ? r->referenceRow : row - b.chunkRowBytes;
        // A row that fails to decode is kept as far as it decoded.
        FaxDecodeRow(r, c, row, b.chunkWidth, reference, &endOfPage);
    }
}

// Reads count bytes at offset straight into destination (an uncompressed
// chunk): as many as the file holds; the rest stays as it was.
int16_t ReadPlain(InstanceRecord* inst, Imag* r, uint32_t offset, uint32_t count,
                  uint8_t* destination) {
    const uint32_t available = offset < r->dataEnd ? r->dataEnd - offset : 0;
    if (count > available) count = available;
    if (count == 0) return 0;
    if (count <= kGtDataMaxBytes)
        return GtData(inst, r->byteOrder, offset, static_cast<uint16_t>(count), kTypeByte,
                      destination);
    if (r->stagingBuffer == nullptr) return kStatusNoMemory;
    return GtHugeData(inst, r->byteOrder, offset, count, kTypeByte, destination, r->stagingBuffer);
}

// Decodes chunk `index` into rows x chunkRowBytes bytes at destination.
// A read failure is returned before anything is written; after a decode
// failure what the data did not reach is white.
int16_t DecodeChunk(InstanceRecord* inst, Imag* r, uint32_t index, uint32_t rows,
                    uint8_t* destination, bool* readFailed) {
    BandReader& b = r->band;
    *readFailed = false;
    uint32_t offset = 0, count = 0;
    if (!ChunkValue(*r, b.offsetsSlot, index, &offset) ||
        !ChunkValue(*r, b.countsSlot, index, &count)) {
        *readFailed = true;
        return kStatusStripMissing;
    }
    const uint16_t compression = fieldShort(*r, kSlotCompression);
    const uint32_t bytes = rows * b.chunkRowBytes;
    uint32_t produced = 0;
    int16_t status = 0;
    if (IsJpeg(compression)) {
        // Without the JPEG path's decoder the chunk stays white.
        status = b.decodeChunk != nullptr ? b.decodeChunk(inst, offset, rows, destination) : kStatusNotHandled;
        produced = b.decodeChunk != nullptr ? bytes : 0;
    } else if (compression == 1) {
        const uint32_t take = std::min(count, bytes);
        status = ReadPlain(inst, r, offset, take, destination);
        if (status != 0) {
            *readFailed = true;
            return status;
        }
        produced = std::min(take, r->dataEnd > offset ? r->dataEnd - offset : 0u);
        if (FillOrderReversed(*r)) MyReverseBits(destination, produced);
    } else {
        status = ReadCodedChunk(inst, r, offset, count);
        if (status != 0) {
            *readFailed = true;
            return status;
        }
        if (FillOrderReversed(*r)) MyReverseBits(r->codedStrip, r->codedStripBytes);
        if (compression == 5) {
            status = ImLzwDeStrip(r, r->codedStripBytes, bytes, destination, &produced);
        } else if (compression == 8 || compression == 32946) {
            status = DeflateDeChunk(r->deflateState, r->codedStrip, r->codedStripBytes, destination,
                                    bytes, &produced);
        } else if (IsFax(compression)) {
            DecodeFaxRows(r, rows, destination);
            produced = bytes;
        } else {
            uint16_t rowsDone = 0;
            uint32_t used = 0;
            status = PbDeStrip(r->codedStrip, destination, static_cast<uint16_t>(b.chunkRowBytes),
                               static_cast<uint16_t>(rows), r->codedStripBytes, &rowsDone, &used,
                               &produced);
        }
    }
    if (produced < bytes) std::memset(destination + produced, 0, bytes - produced);
    return status;
}

// Decodes the chunks of band `band` into bandData.
int16_t LoadBand(InstanceRecord* inst, Imag* r, uint32_t band) {
    BandReader& b = r->band;
    b.loadedBand = kNoBandLoaded;
    const uint32_t length = fieldShort(*r, kSlotImageLength);
    const uint64_t first = uint64_t{band} * b.chunkLength;
    const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(b.bandRows, length - first));
    const bool predictor = fieldShort(*r, kSlotPredictor) == 2;
    const uint16_t bits = fieldShort(*r, kSlotBitsPerSample);
    const uint16_t chunkSamples = b.planes > 1 ? 1 : fieldShort(*r, kSlotSamplesPerPixel);
    int16_t firstStatus = 0;
    for (uint32_t p = 0; p < b.planes; ++p) {
        uint8_t* plane = b.bandData + size_t{p} * b.bandRows * b.planeRowBytes;
        for (uint32_t c = 0; c < b.across; ++c) {
            const uint32_t index = (p * b.down + band) * b.across + c;
            // A tile is decoded whole (its coded rows run past the image's
            // bottom edge); a strip has the image's rows.
            uint8_t* into = b.chunkData != nullptr ? b.chunkData : plane;
            const uint32_t decodeRows = b.tiled ? b.chunkDataRows : rows;
            bool readFailed = false;
            int16_t status = DecodeChunk(inst, r, index, decodeRows, into, &readFailed);
            if (readFailed) return status;
            if (firstStatus == 0) firstStatus = status;
            if (b.chunkData == nullptr) continue;  // decoded in place
            // Each chunk row, with the predictor undone, to its place in the
            // band; the right edge tile is cut to the image.
            const size_t at = size_t{c} * b.chunkRowBytes;
            const size_t take = std::min<size_t>(b.chunkRowBytes, b.planeRowBytes - at);
            for (uint32_t y = 0; y < rows; ++y) {
                const uint8_t* from = b.chunkData + size_t{y} * b.chunkRowBytes;
                if (predictor) {
                    status = bits == 4 || bits == 8
                                 ? UnHorDiff(bits, chunkSamples, b.chunkWidth, from,
                                             b.predictorScratch, b.predictorRow)
                                 : UnHorDiffDepth(bits, chunkSamples, b.chunkWidth,
                                                  r->byteOrder == 0x4D4D, from, b.predictorRow);
                    if (status == 0)
                        from = b.predictorRow;
                    else if (firstStatus == 0)
                        firstStatus = status;
                }
                std::memcpy(plane + size_t{y} * b.planeRowBytes + at, from, take);
            }
        }
    }
    b.loadedBand = band;
    return firstStatus;
}

// Interleaves the planes' samples of band row y into one chunky row.
void InterleavePlanes(const BandReader& b, uint32_t y, uint32_t width, uint32_t bits,
                      uint8_t* row) {
    const size_t planeBytes = size_t{b.bandRows} * b.planeRowBytes;
    const uint8_t* first = b.bandData + size_t{y} * b.planeRowBytes;
    const uint32_t n = b.planes;
    if (bits % 8 == 0) {
        const uint32_t sampleBytes = bits / 8;
        for (uint32_t p = 0; p < n; ++p) {
            const uint8_t* from = first + p * planeBytes;
            uint8_t* to = row + size_t{p} * sampleBytes;
            const size_t step = size_t{n} * sampleBytes;
            if (sampleBytes == 1) {
                for (uint32_t x = 0; x < width; ++x) to[x * step] = from[x];
            } else {
                for (uint32_t x = 0; x < width; ++x)
                    std::memcpy(to + x * step, from + size_t{x} * sampleBytes, sampleBytes);
            }
        }
        return;
    }
    std::memset(row, 0, (uint64_t{width} * n * bits + 7) / 8);
    for (uint32_t p = 0; p < n; ++p) {
        const uint8_t* from = first + p * planeBytes;
        for (uint32_t x = 0; x < width; ++x) {
            const uint64_t source = uint64_t{x} * bits;
            const uint64_t target = (uint64_t{x} * n + p) * bits;
            for (uint32_t k = 0; k < bits; ++k) {
                const uint64_t s = source + k, d = target + k;
                if ((from[s / 8] >> (7 - s % 8)) & 1) row[d / 8] |= static_cast<uint8_t>(0x80u >> (d % 8));
            }
        }
    }
}

}  // namespace

bool UsesBands(const Imag& m) { return fieldTiled(m) || fieldSeparatePlanes(m); }

int16_t OpenBands(InstanceRecord* inst, Imag* r) {
    BandReader& b = r->band;
    b = BandReader{};
    b.active = 1;
    b.loadedBand = kNoBandLoaded;
    const uint16_t compression = fieldShort(*r, kSlotCompression);
    if (!Decodes(compression)) return 0;  // rows then report the compression

    const uint32_t width = fieldShort(*r, kSlotImageWidth);
    const uint32_t length = fieldShort(*r, kSlotImageLength);
    const uint32_t bits = fieldShort(*r, kSlotBitsPerSample);
    const uint32_t spp = fieldShort(*r, kSlotSamplesPerPixel);
    b.tiled = fieldTiled(*r) ? 1 : 0;
    b.planes = fieldSeparatePlanes(*r) ? spp : 1;
    b.offsetsSlot = chunkOffsetsSlot(*r);
    b.countsSlot = chunkCountsSlot(*r);
    const uint64_t pixelBits = uint64_t{bits} * (b.planes > 1 ? 1 : spp);
    if (b.tiled) {
        b.chunkWidth = fieldShort(*r, kSlotTileWidth);
        b.chunkLength = fieldShort(*r, kSlotTileLength);
    } else {
        b.chunkWidth = width;
        b.chunkLength = fieldShort(*r, kSlotRowsPerStrip);
        if (b.chunkLength == 0 || b.chunkLength > length) b.chunkLength = length;
    }
    if (b.chunkWidth == 0 || b.chunkLength == 0 || width == 0 || length == 0) return kStatusBadRowSize;
    b.across = (width + b.chunkWidth - 1) / b.chunkWidth;
    b.down = (length + b.chunkLength - 1) / b.chunkLength;
    const uint64_t chunkRowBytes = (b.chunkWidth * pixelBits + 7) / 8;
    const uint64_t planeRowBytes = (width * pixelBits + 7) / 8;
    if (chunkRowBytes > 65535 || planeRowBytes * b.planes < r->bytesPerRow ||
        (b.across > 1 && (b.chunkWidth * pixelBits) % 8 != 0))
        return kStatusBadRowSize;
    b.chunkRowBytes = static_cast<uint32_t>(chunkRowBytes);
    b.planeRowBytes = static_cast<uint32_t>(planeRowBytes);

    // The largest chunk the band is read from, cut to the data the file holds.
    uint32_t dataEnd = 0;
    if (TiffDataEnd(inst->work.fileHandle, inst->work.tiffStart, &dataEnd) != 0)
        dataEnd = 0xFFFFFFFFu;
    r->dataEnd = dataEnd;
    uint32_t largest = 0;
    const uint64_t chunks = uint64_t{b.planes} * b.down * b.across;
    for (uint32_t j = 0; j < chunks; ++j) {
        uint32_t count = 0;
        if (!ChunkValue(*r, b.countsSlot, j, &count)) break;
        largest = std::max(largest, count);
    }
    largest = std::min(largest, dataEnd);
    const uint64_t decodable = MaxDecodedBytes(compression, largest, b.chunkRowBytes);
    const uint64_t rowsDecodable = std::max<uint64_t>(1, (decodable + chunkRowBytes - 1) / chunkRowBytes);
    // A band never holds more than the whole file can decode to, however
    // many chunks side by side its fields declare.
    const uint64_t fileDecodable = MaxDecodedBytes(compression, dataEnd, b.chunkRowBytes);
    const uint64_t bandRowBytes = uint64_t{b.planes} * planeRowBytes;
    const uint64_t rowsInFile = std::max<uint64_t>(1, (fileDecodable + bandRowBytes - 1) / bandRowBytes);
    b.bandRows = static_cast<uint32_t>(std::min<uint64_t>({b.chunkLength, length, rowsDecodable, rowsInFile}));

    const bool predictor = fieldShort(*r, kSlotPredictor) == 2;
    if ((b.bandData = Allocate(uint64_t{b.planes} * b.bandRows * b.planeRowBytes + kStripDataSlack)) ==
        nullptr)
        return kStatusNoMemory;
    // A strip decodes straight into the band when nothing is to be done to
    // its rows; a tile goes through chunkData, whole.
    b.chunkDataRows = static_cast<uint32_t>(std::min<uint64_t>(b.chunkLength, rowsDecodable));
    if (b.tiled || predictor || IsFax(compression) || IsJpeg(compression)) {
        if ((b.chunkData = Allocate(uint64_t{b.chunkDataRows} * b.chunkRowBytes + kStripDataSlack)) ==
            nullptr)
            return kStatusNoMemory;
    }
    if (predictor) {
        const uint64_t samples = uint64_t{b.chunkWidth} * (b.planes > 1 ? 1 : spp);
        if ((b.predictorScratch = Allocate(samples + kPredictorSlack)) == nullptr ||
            (b.predictorRow = Allocate(chunkRowBytes + kPredictorSlack)) == nullptr)
            return kStatusNoMemory;
    }
    // Uncompressed chunks are read straight into their place.
    const int16_t status = AllocateCodedChunk(r, largest, compression != 1 && !IsJpeg(compression));
    if (status != 0) return status;
    if (compression == 5) return ImLzwDeOpen(r, 0, largest);
    if (compression == 8 || compression == 32946) return OpenDeflateDecoder(r);
    if (IsFax(compression)) {
        // The reference of each chunk's first row: white.
        if ((r->referenceRow = Allocate(uint64_t{b.chunkRowBytes} + kStripDataSlack)) == nullptr)
            return kStatusNoMemory;
        return OpenTiff2(inst, r);
    }
    return 0;
}

int16_t ReadBandRow(InstanceRecord* inst, Imag* r, uint32_t n, uint8_t* destination,
                    const uint8_t** held) {
    BandReader& b = r->band;
    *held = destination;
    if (!Decodes(fieldShort(*r, kSlotCompression))) return kStatusNotHandled;
    if (b.bandData == nullptr || b.chunkLength == 0) return kStatusNoMemory;
    const uint32_t band = n / b.chunkLength;
    const uint32_t y = n % b.chunkLength;
    if (band >= b.down) return kStatusStripMissing;
    if (band != b.loadedBand) {
        const int16_t status = LoadBand(inst, r, band);
        if (status != 0) return status;
    }
    if (y >= b.bandRows) {
        std::memset(destination, 0, r->bytesPerRow);  // beyond what the chunks decode to
        return 0;
    }
    if (b.planes == 1) {
        *held = b.bandData + size_t{y} * b.planeRowBytes;
        return 0;
    }
    InterleavePlanes(b, y, fieldShort(*r, kSlotImageWidth), fieldShort(*r, kSlotBitsPerSample),
                     destination);
    return 0;
}
