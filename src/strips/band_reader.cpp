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
#include "codecs/float_samples.h"
#include "codecs/library_codecs.h"
#include "codecs/row_codings.h"
#include "codecs/sample_select.h"
#include "codecs/predictor.h"
#include "strips/fax_rows.h"
#include "strips/lzw_image.h"
#include "strips/read_ahead.h"
#include "strips/row_conversion.h"
#include "strips/strip_reader.h"
#include "tiff/entries.h"
#include "tiff/fields.h"
#include "tiff/read.h"
#include "tiff/validate.h"

namespace {


// A chunk list as the record keeps it: every value of a present field
// (inline values only as far as they fit the entry).
StripList ChunkList(const Imag& m, uint16_t slot) {
    StripList l{};
    const TField& f = m.fields[slot];
    if (!FieldPresent(m, slot)) return l;
    l.size = f.type == 3 ? 2 : f.type == 16 ? 8 : 4;
    l.values = f.allocated ? f.valueBlock : f.inlineValues;
    l.count = f.allocated ? f.count : std::min<uint32_t>(f.count, f.type == 3 ? 2u : f.type == 16 ? 0u : 1u);
    return l;
}

// JPEG tiles (Compression 6 and 7) are decoded by the JPEG path, which the
// frame attaches.
bool IsJpeg(const ImagePlan& p) {
    return p.compression == Compression::OldJpeg || p.compression == Compression::Jpeg;
}

bool Decodes(const ImagePlan& p) {
    return p.compression == Compression::None || IsJpeg(p) || DecodesWholeStrips(p) || IsFax(p);
}

// The most bytes chunks of codedBytes bytes in all decode to, chunk rows
// of rowBytes bytes: a fax row takes at least one coded bit.
uint64_t MaxDecodedBytes(const ImagePlan& p, uint32_t codedBytes, uint32_t rowBytes) {
    if (p.compression == Compression::None) return codedBytes;
    // A JPEG block of 64 samples takes at least two coded bits.
    if (IsJpeg(p)) return 256 * uint64_t{codedBytes};
    if (IsFax(p)) return (8 * uint64_t{codedBytes} + 1) * rowBytes;
    return MaxDecodedStripBytes(p.compressionCode, codedBytes);
}

// The rows of a fax-coded chunk, each from the end of the one before, the
// first against a white reference; rows after an end-of-block stay white.
void DecodeFaxRows(const StripReader& s, const ImagePlan& p, uint32_t rows, uint8_t* destination) {
    const BandReader& b = s.band;
    fax::CodedBits c{s.codedStrip, size_t{s.codedStripBytes} * 8, 0};
    uint16_t endOfPage = 0;
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = destination + size_t{y} * b.chunkRowBytes;
        std::memset(row, 0, b.chunkRowBytes);
        if (endOfPage != 0 || c.pos >= c.totalBits) continue;
        const uint8_t* reference = y == 0 ? s.referenceRow : row - b.chunkRowBytes;
        // A row that fails to decode is kept as far as it decoded.
        FaxDecodeRow(s, p, c, row, b.chunkWidth, reference, &endOfPage);
    }
}

// Reads count bytes at offset straight into destination (an uncompressed
// chunk): as many as the file holds; the rest stays as it was.
int16_t ReadPlain(InstanceRecord* inst, uint64_t offset, uint32_t count, uint8_t* destination) {
    const StripReader& s = *inst->work.strips;
    const uint64_t available = offset < s.dataEnd ? s.dataEnd - offset : 0;
    if (count > available) count = static_cast<uint32_t>(available);
    return ReadWithinData(inst, offset, count, destination);
}

// Decodes chunk `index` into rows x chunkRowBytes bytes at destination.
// A read failure is returned before anything is written; after a decode
// failure what the data did not reach is white.
int16_t DecodeChunk(InstanceRecord* inst, Imag* r, uint32_t index, uint32_t rows,
                    uint8_t* destination, bool* readFailed) {
    StripReader& s = *inst->work.strips;
    const ImagePlan& p = inst->work.plan;
    BandReader& b = s.band;
    *readFailed = false;
    uint64_t offset = 0;
    uint32_t count = 0;
    if (!StripListValue(s.offsets, index, &offset) || !StripListValue(s.counts, index, &count)) {
        *readFailed = true;
        return kStatusStripMissing;
    }
    const uint32_t bytes = rows * b.chunkRowBytes;
    uint32_t produced = 0;
    int16_t status = 0;
    if (IsJpeg(p)) {
        // Without the JPEG path's decoder the chunk stays white.
        status = b.decodeChunk != nullptr ? b.decodeChunk(inst, index, offset, rows, destination) : kStatusNotHandled;
        produced = b.decodeChunk != nullptr ? bytes : 0;
    } else if (p.compression == Compression::None) {
        const uint32_t take = std::min(count, bytes);
        status = ReadPlain(inst, offset, take, destination);
        if (status != 0) {
            *readFailed = true;
            return status;
        }
        produced = static_cast<uint32_t>(std::min<uint64_t>(take, s.dataEnd > offset ? s.dataEnd - offset : 0));
        if (p.fillOrderReversed) MyReverseBits(destination, produced);
    } else {
        status = ReadCodedChunk(inst, r, offset, count);
        if (status != 0) {
            *readFailed = true;
            return status;
        }
        if (p.fillOrderReversed) MyReverseBits(s.codedStrip, s.codedStripBytes);
        if (p.compression == Compression::Lzw) {
            status = ImLzwDeStrip(&s, s.codedStripBytes, bytes, destination, &produced);
        } else if (p.compression == Compression::Deflate) {
            status = DeflateDeChunk(s.deflateState, s.codedStrip, s.codedStripBytes, destination,
                                    bytes, &produced);
        } else if (IsFax(p)) {
            DecodeFaxRows(s, p, rows, destination);
            produced = bytes;
        } else if (p.compression == Compression::RowCoded) {
            status = DecodeCodedRows(p, s.codedStrip, s.codedStripBytes, b.chunkWidth, b.chunkRowBytes, rows,
                                     destination, &produced);
        } else if (p.compression == Compression::Library) {
            const ChunkShape shape{b.chunkWidth, rows, b.planes > 1 ? 1u : p.samplesPerPixel, b.chunkRowBytes};
            status = LibraryDeChunk(s.gate, p.compressionCode, s.codedStrip, s.codedStripBytes, shape, destination, bytes,
                                    &produced);
        } else {
            uint32_t rowsDone = 0;
            uint32_t used = 0;
            status = PbDeStrip(s.codedStrip, destination, b.chunkRowBytes, rows, s.codedStripBytes,
                               &rowsDone, &used, &produced);
        }
    }
    if (produced < bytes) std::memset(destination + produced, 0, bytes - produced);
    return status;
}

}  // namespace

uint32_t ChunkIndex(const BandReader& b, uint32_t band, uint32_t k) {
    return (k / b.across * b.down + band) * b.across + k % b.across;
}

uint64_t BandPredictorScratchBytes(const ImagePlan& p, const BandReader& b) {
    return uint64_t{b.chunkWidth} * (b.planes > 1 ? 1u : p.samplesPerPixel) *
           (p.predictor == 3 ? p.bitsPerSample / 8u : 1u);
}

uint32_t BandGroups(const ImagePlan& p, const BandReader& b, uint32_t band) {
    const uint64_t first = uint64_t{band} * b.chunkLength;
    const uint64_t groupsLeft = (p.length - first + b.groupRows - 1) / b.groupRows;
    return static_cast<uint32_t>(std::min<uint64_t>(b.bandRows, groupsLeft));
}

void PlaceChunkRows(const ImagePlan& p, const BandReader& b, bool bigEndian, uint32_t chunk, uint32_t rows,
                    const BandBuffers& to, int16_t* firstStatus) {
    const bool predictor = p.predictor;
    const bool floatPredictor = p.predictor == 3;
    const uint16_t bits = p.bitsPerSample;
    const uint16_t chunkSamples = b.planes > 1 ? 1 : p.samplesPerPixel;
    uint8_t* plane = to.band + size_t{chunk / b.across} * b.bandRows * b.planeRowBytes;
    // Each chunk row, with the predictor undone, to its place in the band;
    // the right edge tile is cut to the image.
    const size_t at = size_t{chunk % b.across} * b.chunkRowBytes;
    const size_t take = std::min<size_t>(b.chunkRowBytes, b.planeRowBytes - at);
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* from = to.chunkData + size_t{y} * b.chunkRowBytes;
        if (floatPredictor) {
            UndoFloatPredictor(bits, chunkSamples, b.chunkWidth, bigEndian, from, to.predictorScratch,
                               to.predictorRow);
            from = to.predictorRow;
        } else if (predictor) {
            const int16_t status =
                bits == 4 || bits == 8
                    ? UnHorDiff(bits, chunkSamples, b.chunkWidth, from, to.predictorScratch, to.predictorRow)
                    : UnHorDiffDepth(bits, chunkSamples, b.chunkWidth, bigEndian, from, to.predictorRow);
            if (status == 0)
                from = to.predictorRow;
            else if (*firstStatus == 0)
                *firstStatus = status;
        }
        std::memcpy(plane + size_t{y} * b.planeRowBytes + at, from, take);
    }
}

namespace {

// Decodes the chunks of band `band` into bandData (or takes the band from
// the read-ahead, which decodes it the same way).
int16_t LoadBand(InstanceRecord* inst, Imag* r, uint32_t band) {
    const ImagePlan& p = inst->work.plan;
    StripReader& s = *inst->work.strips;
    BandReader& b = s.band;
    b.loadedBand = kNoBandLoaded;
    b.chunkyBand = 0;
    if (s.readAhead != nullptr) {
        int16_t status = 0;
        if (TakeReadAheadBand(inst, r, &s, band, &status)) return status;
    }
    const uint32_t rows = BandGroups(p, b, band);
    const BandBuffers buffers{b.bandData, b.chunkData, b.predictorScratch, b.predictorRow};
    int16_t firstStatus = 0;
    for (uint32_t k = 0; k < b.planes * b.across; ++k) {
        const uint32_t index = ChunkIndex(b, band, k);
        // A tile is decoded whole (its coded rows run past the image's
        // bottom edge); a strip has the image's rows.
        uint8_t* into = b.chunkData != nullptr ? b.chunkData
                                               : b.bandData + size_t{k / b.across} * b.bandRows * b.planeRowBytes;
        const uint32_t decodeRows = b.tiled ? b.chunkDataRows : rows;
        bool readFailed = false;
        int16_t status = DecodeChunk(inst, r, index, decodeRows, into, &readFailed);
        if (readFailed) return status;
        // A chunk the end of the file cuts short reports that, whatever
        // its decoding met.
        uint64_t offset = 0;
        if (StripListValue(s.offsets, index, &offset) && ChunkCutAtDataEnd(*r, offset)) status = kStatusChunkCut;
        if (firstStatus == 0) firstStatus = status;
        if (b.chunkData == nullptr) continue;  // decoded in place
        PlaceChunkRows(p, b, r->byteOrder == 0x4D4D, k, rows, buffers, &firstStatus);
    }
    b.loadedBand = band;
    return firstStatus;
}

}  // namespace

void InterleavePlanes(const BandReader& b, const uint8_t* band, uint32_t y, uint32_t width, uint32_t bits,
                      uint8_t* row) {
    const size_t planeBytes = size_t{b.bandRows} * b.planeRowBytes;
    const uint8_t* first = band + size_t{y} * b.planeRowBytes;
    const uint32_t n = b.planes;
    if (bits == 8) {
        InterleaveBytePlanes(first, planeBytes, n, width, row);
        return;
    }
    if (bits % 8 == 0) {
        const uint32_t sampleBytes = bits / 8;
        for (uint32_t p = 0; p < n; ++p) {
            const uint8_t* from = first + p * planeBytes;
            uint8_t* to = row + size_t{p} * sampleBytes;
            const size_t step = size_t{n} * sampleBytes;
            for (uint32_t x = 0; x < width; ++x) std::memcpy(to + x * step, from + size_t{x} * sampleBytes, sampleBytes);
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

int16_t OpenBands(InstanceRecord* inst, Imag* r) {
    const ImagePlan& p = inst->work.plan;
    StripReader& s = *inst->work.strips;
    BandReader& b = s.band;
    b = BandReader{};
    b.active = 1;
    b.loadedBand = kNoBandLoaded;
    const Compression compression = p.compression;
    if (!Decodes(p)) return 0;  // rows then report the compression

    const uint32_t width = p.width;
    const uint32_t length = p.length;
    const uint32_t bits = p.bitsPerSample;
    const uint32_t spp = p.samplesPerPixel;
    b.tiled = FieldTiled(*r) ? 1 : 0;
    b.planes = FieldSeparatePlanes(*r) ? spp : 1;
    b.offsetsSlot = ChunkOffsetsSlot(*r);
    b.countsSlot = ChunkCountsSlot(*r);
    s.offsets = ChunkList(*r, b.offsetsSlot);
    s.counts = ChunkList(*r, b.countsSlot);
    const uint64_t pixelBits = uint64_t{bits} * (b.planes > 1 ? 1 : spp);
    if (b.tiled) {
        b.chunkWidth = FieldLong(*r, kSlotTileWidth);
        b.chunkLength = FieldLong(*r, kSlotTileLength);
    } else {
        b.chunkWidth = width;
        b.chunkLength = FieldLong(*r, kSlotRowsPerStrip);
        if (b.chunkLength == 0 || b.chunkLength > length) b.chunkLength = length;
    }
    if (b.chunkWidth == 0 || b.chunkLength == 0 || width == 0 || length == 0) return kStatusBadRowSize;
    b.across = (width + b.chunkWidth - 1) / b.chunkWidth;
    b.down = (length + b.chunkLength - 1) / b.chunkLength;
    // YCbCr tiles hold rows of data units: h x v luma samples and two chroma
    // samples a unit; a tile starts at a whole unit.
    const bool units = RowConversionOf(*r) == kRowYCbCr;
    b.groupRows = units ? StoredGroupRows(*r) : 1;
    uint32_t unitWidth = 1;
    if (units) {
        unitWidth = FieldValue(*r, kSlotYCbCrSubSampling, 0);
        if (unitWidth == 0) unitWidth = 2;
    }
    const uint64_t chunkRowBytes = units ? YCbCrUnitRowBytes(b.chunkWidth, unitWidth, b.groupRows)
                                         : (b.chunkWidth * pixelBits + 7) / 8;
    const uint64_t planeRowBytes = units ? YCbCrUnitRowBytes(width, unitWidth, b.groupRows)
                                         : (width * pixelBits + 7) / 8;
    if (chunkRowBytes == 0 || chunkRowBytes > kMaxRowBytes || (!units && planeRowBytes * b.planes < r->bytesPerRow) ||
        (b.across > 1 && (b.chunkWidth * pixelBits) % 8 != 0) ||
        (units && ((b.across > 1 && b.chunkWidth % unitWidth != 0) ||
                   (b.down > 1 && b.chunkLength % b.groupRows != 0))))
        return kStatusBadRowSize;
    const uint32_t chunkGroups = (b.chunkLength + b.groupRows - 1) / b.groupRows;
    const uint32_t lengthGroups = (length + b.groupRows - 1) / b.groupRows;
    b.chunkRowBytes = static_cast<uint32_t>(chunkRowBytes);
    b.planeRowBytes = static_cast<uint32_t>(planeRowBytes);

    // The largest chunk the band is read from, cut to the data the file holds.
    uint64_t dataEnd64 = 0;
    if (TiffDataEnd64(inst, &dataEnd64) != 0) dataEnd64 = UINT64_MAX;
    s.dataEnd = dataEnd64;
    // (The bounds below count at most 4 GiB of data.)
    const uint32_t dataEnd = dataEnd64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(dataEnd64);
    uint32_t largest = 0;
    const uint64_t chunks = uint64_t{b.planes} * b.down * b.across;
    for (uint32_t j = 0; j < chunks; ++j) {
        uint32_t count = 0;
        if (!StripListValue(s.counts, j, &count)) break;
        largest = std::max(largest, count);
    }
    largest = std::min(largest, dataEnd);
    const uint64_t decodable = MaxDecodedBytes(p, largest, b.chunkRowBytes);
    const uint64_t rowsDecodable = std::max<uint64_t>(1, (decodable + chunkRowBytes - 1) / chunkRowBytes);
    // A band never holds more than the whole file can decode to, however
    // many chunks side by side its fields declare.
    const uint64_t fileDecodable = MaxDecodedBytes(p, dataEnd, b.chunkRowBytes);
    const uint64_t bandRowBytes = uint64_t{b.planes} * planeRowBytes;
    const uint64_t rowsInFile = std::max<uint64_t>(1, (fileDecodable + bandRowBytes - 1) / bandRowBytes);
    b.bandRows = static_cast<uint32_t>(std::min<uint64_t>({chunkGroups, lengthGroups, rowsDecodable, rowsInFile}));

    const bool predictor = p.predictor;
    if ((b.bandData = AllocateZeroed(s.gate, uint64_t{b.planes} * b.bandRows * b.planeRowBytes + kStripDataSlack)) ==
        nullptr)
        return kStatusNoMemory;
    // A strip decodes straight into the band when nothing is to be done to
    // its rows; a tile goes through chunkData, whole.
    b.chunkDataRows = static_cast<uint32_t>(std::min<uint64_t>(chunkGroups, rowsDecodable));
    const uint64_t whiteBytes = std::max<uint64_t>(uint64_t{b.planes} * b.planeRowBytes, r->bytesPerRow);
    if ((b.whiteGroup = AllocateZeroed(s.gate, whiteBytes + kStripDataSlack)) == nullptr) return kStatusNoMemory;
    if (b.tiled || predictor || IsFax(p) || IsJpeg(p)) {
        if ((b.chunkData = AllocateZeroed(s.gate, uint64_t{b.chunkDataRows} * b.chunkRowBytes + kStripDataSlack)) ==
            nullptr)
            return kStatusNoMemory;
    }
    if (predictor) {
        if ((b.predictorScratch = AllocateZeroed(s.gate, BandPredictorScratchBytes(p, b) + kPredictorSlack)) == nullptr ||
            (b.predictorRow = AllocateZeroed(s.gate, chunkRowBytes + kPredictorSlack)) == nullptr)
            return kStatusNoMemory;
    }
    // Uncompressed chunks are read straight into their place.
    const int16_t status = AllocateCodedChunk(
        &s, largest, compression != Compression::None && !IsJpeg(p));
    if (status != 0) return status;
    if (compression == Compression::Lzw) return ImLzwDeOpen(&s, 0, largest);
    if (compression == Compression::Deflate) return OpenDeflateDecoder(&s);
    if (IsFax(p)) {
        // The reference of each chunk's first row: white.
        if ((s.referenceRow = AllocateZeroed(s.gate, uint64_t{b.chunkRowBytes} + kStripDataSlack)) == nullptr)
            return kStatusNoMemory;
        return OpenTiff2(inst, r);
    }
    return 0;
}

int16_t ReadBandRow(InstanceRecord* inst, Imag* r, uint32_t n, uint8_t* destination,
                    const uint8_t** held, uint32_t* line) {
    const ImagePlan& p = inst->work.plan;
    BandReader& b = inst->work.strips->band;
    *held = destination;
    *line = 0;
    if (!Decodes(p)) return kStatusNotHandled;
    if (b.bandData == nullptr || b.chunkLength == 0) return kStatusNoMemory;
    const uint32_t band = n / b.chunkLength;
    const uint32_t y = n % b.chunkLength / b.groupRows;
    *line = n % b.chunkLength % b.groupRows;
    if (band >= b.down) return kStatusStripMissing;
    if (band != b.loadedBand) {
        const int16_t status = LoadBand(inst, r, band);
        if (status != 0) return status;
    }
    if (y >= b.bandRows) {
        *held = b.whiteGroup;  // beyond what the chunks decode to
        return 0;
    }
    if (b.planes == 1 || b.chunkyBand) {
        // (Chunky rows of separate planes lie planes x planeRowBytes apart.)
        *held = b.bandData + size_t{y} * b.planeRowBytes * (b.chunkyBand ? b.planes : 1);
        return 0;
    }
    InterleavePlanes(b, b.bandData, y, p.width, p.bitsPerSample, destination);
    return 0;
}
