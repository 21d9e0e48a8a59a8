/*
 * The strip and row reader. OpenBC sizes every decoder buffer once per
 * image; RdBCRow finds the strip of a row, reads and decodes the strip when
 * it is not the one held (bit reversal for FillOrder 2, then LZW or PackBits
 * decode the whole strip; CCITT decodes one row per call), undoes the
 * horizontal predictor and copies the row out.
 *
 * Bounds: the coded strip buffer holds the largest StripByteCounts value but
 * never more than the file's TIFF data; the decoded strip buffer holds
 * RowsPerStrip rows but never more rows than the largest coded strip can
 * decode to, so a small file cannot make the reader allocate gigabytes. Rows
 * of a strip beyond what its coded bytes can produce are delivered white
 * (zero bytes). The strips of LZMA and ZSTD grow within that bound as their
 * data decode, so data that end early take only what they decode to.
 */
#include "strips/strip_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/blockio.h"
#include "base/instance.h"
#include "codecs/ccitt.h"
#include "codecs/deflate.h"
#include "codecs/fill_order.h"
#include "codecs/float_samples.h"
#include "codecs/library_codecs.h"
#include "codecs/lzw.h"
#include "codecs/row_codings.h"
#include "codecs/sgilog.h"
#include "codecs/packbits.h"
#include "codecs/predictor.h"
#include "strips/band_reader.h"
#include "strips/fax_rows.h"
#include "strips/lzw_image.h"
#include "strips/read_ahead.h"
#include "strips/row_conversion.h"
#include "tiff/entries.h"
#include "tiff/fields.h"
#include "tiff/image_record.h"
#include "tiff/read.h"
#include "tiff/validate.h"

namespace {

// Read-ahead of small uncompressed rows: large enough that the host reads
// come in long copies, small enough to stay in the fast caches and below the
// allocator's threshold for mapping fresh pages at every image.
constexpr uint32_t kWindowBytes = 65536;

// The first size of the growing strip buffer of the library codecs.
constexpr uint64_t kGrowingStripFirstBytes = 1u << 20;

// Rows of a strip: the plan's, or for a PackBits strip divided into pieces
// the first piece's, which the reader itself rewrites as pieces decode.
uint32_t RowsPerStrip(const ImagePlan& p, const StripReader& s) {
    if (!p.splitPackBits) return p.rowsPerStrip;
    uint32_t rps = 0;
    StripListValue(s.pieceRows, 0, &rps);
    if (rps == 0 || rps > p.length) rps = p.length;
    return rps == 0 ? 1 : rps;
}

template <typename T>
void FreeBuffer(T*& p) {
    std::free(p);
    p = nullptr;
}

// Frees every buffer the reader allocates (not the CCITT lookup tables,
// which belong to the CCITT set-up).
void ReleaseReaderBuffers(StripReader* s) {
    StopReadAhead(s);
    if (s->lzwState != nullptr) {
        ImLzwDeClose(s);
        FreeBuffer(s->lzwState);
    }
    if (s->deflateState != nullptr) {
        DeflateDeClose(s->deflateState);
        FreeBuffer(s->deflateState);
    }
    CloseRowConversion(s);
    FreeBuffer(s->predictorRow);
    FreeBuffer(s->predictorScratch);
    FreeBuffer(s->codedStrip);
    FreeBuffer(s->stagingBuffer);
    FreeBuffer(s->stripData);
    FreeBuffer(s->zeroGroup);
    FreeBuffer(s->referenceRow);
    FreeBuffer(s->hostRow);
    FreeBuffer(s->expandRow);
    FreeBuffer(s->band.bandData);
    FreeBuffer(s->band.whiteGroup);
    FreeBuffer(s->band.chunkData);
    FreeBuffer(s->band.predictorRow);
    FreeBuffer(s->band.predictorScratch);
    s->band.active = 0;
    s->route = StripRoute::Unset;
    s->codedStripCapacity = 0;
    s->stripDataRows = 0;
    s->stripDataBytes = 0;
    s->heldGroups = 0;
    s->dataEnd = 0;
}

// The list of a strip field: the values where the record keeps them (its
// block, or the entry's inline bytes), as many as GetTagCount allows.
StripList ListOf(const Imag& m, uint16_t slot) {
    StripList l{};
    l.count = GetTagCount(&m, slot);
    const TField& f = m.fields[slot];
    l.values = f.allocated ? f.valueBlock : f.inlineValues;
    l.size = f.type == kTypeShort ? 2 : f.type == kTypeLong8 ? 8 : 4;
    return l;
}

int16_t SetUp(InstanceRecord* inst, Imag* r, StripReader& s) {
    const ImagePlan& p = inst->work.plan;
    const uint32_t width = p.width;
    const uint16_t bits = p.bitsPerSample;
    const uint16_t spp = p.samplesPerPixel;
    const Compression compression = p.compression;
    const uint32_t bpr = r->bytesPerRow;

    // Every buffer below is sized from bytesPerRow: it must be the row size.
    const uint64_t rowBytes = (uint64_t{width} * bits * spp + 7u) / 8u;
    if (bpr == 0 || rowBytes != bpr) return kStatusBadRowSize;

    // hostRow holds a delivered row, also when conversion makes it longer.
    const RowConversionKind kind = RowConversionOf(*r);
    if ((s.hostRow = AllocateZeroed(s.gate, std::max(bpr, p.deliveredRowBytes))) == nullptr)
        return kStatusNoMemory;
    if (bits == 1 && spp == 3 && kind == kRowAsDecoded &&
        (s.expandRow = AllocateZeroed(s.gate, 8u * uint64_t{bpr})) == nullptr)
        return kStatusNoMemory;
    if (OpenRowConversion(&s, *r) != 0) return kStatusNoMemory;
    // Stored rows come in groups: YCbCr data units cover several rows.
    s.groupRows = StoredGroupRows(*r);
    s.groupBytes = StoredGroupBytes(*r);

    s.windowRows = 0;
    if (p.banded) {
        s.route = StripRoute::Bands;
        return OpenBands(inst, r);
    }
    s.offsets = ListOf(*r, kSlotStripOffsets);
    s.counts = ListOf(*r, kSlotStripByteCounts);
    s.pieceRows = ListOf(*r, kSlotRowsPerStrip);
    const bool ccitt = IsFax(p);
    const bool ycbcr = kind == kRowYCbCr;
    const bool wholeStrip = DecodesWholeStrips(p) || ycbcr;
    uint64_t dataEnd = 0;
    if (TiffDataEnd64(inst, &dataEnd) != 0) dataEnd = UINT64_MAX;  // size unknown: reads are not cut
    s.dataEnd = dataEnd;
    if (compression == Compression::None && !ycbcr) {
        // Small uncompressed rows are read ahead, up to kWindowBytes of
        // whole rows of one strip in one host read; rows of more than half
        // of that are read one by one straight into the destination.
        const uint32_t rows = std::min<uint32_t>(kWindowBytes / bpr, RowsPerStrip(p, s));
        if (rows >= 2) {
            if ((s.stripData = AllocateZeroed(s.gate, uint64_t{rows} * bpr)) == nullptr) return kStatusNoMemory;
            s.stripDataRows = rows;
        }
        s.route = StripRoute::Plain;
        return 0;
    }
    // JPEG and unknown compressions never come through RdBCRow's decoders.
    if (!ccitt && !wholeStrip) {
        s.route = StripRoute::NotDecoded;
        return 0;
    }

    uint32_t largest = 0;
    int16_t status = GtMaxTLong(r, kSlotStripByteCounts, &largest);
    if (status != 0) return status;
    // The pieces of a divided PackBits strip are read with a window of four
    // times the recorded piece size, so each piece can hold its full share
    // of rows where the recorded size was too small.
    if (p.splitPackBits) largest = largest > 0x3FFFFFFFu ? 0xFFFFFFFFu : 4 * largest;
    if (largest > dataEnd) largest = dataEnd;  // no strip holds more bytes than the file
    status = AllocateCodedChunk(&s, largest, true);
    if (status != 0) return status;

    if (ccitt) {
        s.stripDataRows = 1;
        if ((s.stripData = AllocateZeroed(s.gate, uint64_t{bpr} + kStripDataSlack)) == nullptr)
            return kStatusNoMemory;
        if (IsTwoDimensionalFax(p) &&
            (s.referenceRow = AllocateZeroed(s.gate, uint64_t{bpr} + kStripDataSlack)) == nullptr)
            return kStatusNoMemory;
    } else {
        // Whole strips of stored groups (rows, or YCbCr rows of data units).
        const uint64_t groupRows = s.groupRows;
        const uint64_t groupBytes = s.groupBytes;
        if (groupBytes == 0) return kStatusBadRowSize;
        const uint64_t groups = (RowsPerStrip(p, s) + groupRows - 1) / groupRows;
        const uint64_t decodable = compression == Compression::None
                                       ? largest
                                       : MaxDecodedStripBytes(p.compressionCode, largest);
        const uint64_t rows = std::min<uint64_t>(groups, (decodable + groupBytes - 1) / groupBytes);
        s.stripDataRows = static_cast<uint32_t>(rows);
        // The library codecs' strips start at the groups of a growing
        // output's first step; they grow as their data decode.
        uint64_t bytes = rows * groupBytes;
        if (compression == Compression::Library) {
            bytes = std::min<uint64_t>(bytes, (kGrowingStripFirstBytes + groupBytes - 1) / groupBytes * groupBytes);
            if ((s.zeroGroup = AllocateZeroed(s.gate, groupBytes + kStripDataSlack)) == nullptr) return kStatusNoMemory;
        }
        s.stripDataBytes = static_cast<uint32_t>(bytes);
        if ((s.stripData = AllocateZeroed(s.gate, bytes + kStripDataSlack)) == nullptr) return kStatusNoMemory;
    }
    s.loadedStrip = kNoStripLoaded;

    if (compression == Compression::Deflate && OpenDeflateDecoder(&s) != 0) return kStatusNoMemory;
    if (p.predictor) {
        const uint64_t samples = PredictorScratchBytes(p);
        if ((s.predictorScratch = AllocateZeroed(s.gate, samples + kPredictorSlack)) == nullptr ||
            (s.predictorRow = AllocateZeroed(s.gate, uint64_t{bpr} + kPredictorSlack)) == nullptr)
            return kStatusNoMemory;
    }

    s.route = ccitt ? StripRoute::Fax : StripRoute::WholeStrips;
    if (compression == Compression::Lzw) return ImLzwDeOpen(&s, s.stripDataRows * bpr, largest);
    if (ccitt) return OpenTiff2(inst, r);
    return 0;
}

}  // namespace

int16_t DecodeCodedRows(const ImagePlan& p, const uint8_t* coded, uint32_t codedBytes, uint32_t width,
                        uint32_t rowBytes, uint32_t rows, uint8_t* output, uint32_t* produced) {
    switch (p.compressionCode) {
        case 32766: return NextDeRows(coded, codedBytes, width, rowBytes, rows, output, produced);
        case 32809: return ThunderDeRows(coded, codedBytes, width, rowBytes, rows, output, produced);
        default: {
            // LogL, or LogLuv; each pixel where the stored one lies.
            const uint32_t planes = p.samplesPerPixel == 1 ? 2 : 4;
            const uint32_t stride = p.bitsPerSample / 8u * p.samplesPerPixel;
            return SgiLogDeRows(coded, codedBytes, width, planes, stride, rowBytes, rows, output, produced);
        }
    }
}

uint64_t PredictorScratchBytes(const ImagePlan& p) {
    const uint64_t samples = uint64_t{p.width} * p.samplesPerPixel;
    return p.predictor == 3 ? samples * (p.bitsPerSample / 8u) : samples;
}

uint8_t* AllocateZeroed(const AllocGate* gate, uint64_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX) return nullptr;
    return static_cast<uint8_t*>(GatedCalloc(gate, static_cast<size_t>(bytes), 1));
}

bool StripListValue(const StripList& list, uint32_t j, uint64_t* value) {
    if (j >= list.count || list.values == nullptr) return false;
    if (list.size == 2) {
        uint16_t v;
        std::memcpy(&v, list.values + 2 * size_t{j}, 2);
        *value = v;
    } else if (list.size == 8) {
        std::memcpy(value, list.values + 8 * size_t{j}, 8);
    } else {
        uint32_t v;
        std::memcpy(&v, list.values + 4 * size_t{j}, 4);
        *value = v;
    }
    return true;
}

bool StripListValue(const StripList& list, uint32_t j, uint32_t* value) {
    uint64_t v = 0;
    if (!StripListValue(list, j, &v)) return false;
    *value = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    return true;
}

int16_t AllocateCodedChunk(StripReader* s, uint32_t largest, bool coded) {
    if (coded) {
        s->codedStripCapacity = largest;
        if ((s->codedStrip = AllocateZeroed(s->gate, uint64_t{largest} + kCodedStripSlack)) == nullptr)
            return kStatusNoMemory;
    }
    if (uint64_t{largest} + kCodedStripSlack > kGtDataMaxBytes &&
        (s->stagingBuffer = AllocateZeroed(s->gate, kStagingBytes)) == nullptr)
        return kStatusNoMemory;
    return 0;
}

int16_t ReadWithinData(InstanceRecord* inst, uint64_t offset, uint32_t count, uint8_t* destination) {
    if (count == 0) return 0;
    uint32_t got = 0;
    if (VReadCount(inst, offset, count, destination, &got) != 0 || got < count) return kStatusFailed;
    return 0;
}

// codedStripBytes is set only when the read succeeds, so a failed read
// leaves the held strip intact.
int16_t ReadCodedChunk(InstanceRecord* inst, Imag* r, uint64_t offset, uint32_t count) {
    StripReader& s = *inst->work.strips;
    uint32_t bytes = 0;
    const int16_t status = ReadCodedInto(inst, r, offset, count, s.codedStrip, &bytes);
    if (status == 0) s.codedStripBytes = bytes;
    return status;
}

int16_t ReadCodedInto(InstanceRecord* inst, Imag* /*record*/, uint64_t offset, uint32_t count,
                      uint8_t* buffer, uint32_t* bytes) {
    const StripReader& s = *inst->work.strips;
    // Only bytes the file holds are taken, so the decoders never see bytes
    // a short read left from an earlier strip.
    if (count > s.codedStripCapacity) count = s.codedStripCapacity;
    const uint64_t available = offset < s.dataEnd ? s.dataEnd - offset : 0;
    if (count > available) count = static_cast<uint32_t>(available);
    const int16_t status = ReadWithinData(inst, offset, count, buffer);
    if (status != 0) return status;
    *bytes = count;
    // The decoders may read a few bytes past the strip: make them zero, so
    // a strip decodes the same whichever strip the buffer held before.
    std::memset(buffer + count, 0, kCodedStripSlack);
    return 0;
}

namespace {

// Makes the read-ahead window hold row rowInStrip of the strip: 1 when it
// does, -1 when the host failed. The window is filled by one read of whole
// rows; when that read does not deliver every byte asked for (rows beyond
// the file's end), the window is left empty (0) and the row is read on its
// own, so such rows come out exactly as a read of that row alone gives them.
int ReadAhead(InstanceRecord* inst, StripReader& s, uint32_t strip, uint32_t rowInStrip,
              uint64_t offset) {
    const ImagePlan& p = inst->work.plan;
    s.windowRows = 0;
    const uint32_t bpr = p.bytesPerRow;
    const uint32_t rps = RowsPerStrip(p, s);
    const uint32_t length = p.length;
    const uint64_t first = uint64_t{strip} * rps + rowInStrip;
    if (first >= length || rowInStrip >= rps) return 0;
    const uint32_t rowsLeft =
        std::min<uint32_t>(rps - rowInStrip, static_cast<uint32_t>(length - first));
    const uint32_t rows = std::min(rowsLeft, s.stripDataRows);
    if (rows < 2) return 0;
    const uint64_t at = uint64_t{offset} + uint64_t{rowInStrip} * bpr;
    const uint32_t bytes = rows * bpr;
    if (CheckReachable(inst, at + bytes + inst->work.tiffStart) != 0) return 0;
    uint32_t got = 0;
    if (VReadCount(inst, at, bytes, s.stripData, &got) != 0) return -1;
    if (got != bytes) return 0;
    // FillOrder 2: the rows are delivered bit-reversed, as when read alone.
    if (p.fillOrderReversed) MyReverseBits(s.stripData, bytes);
    s.windowFirstRow = static_cast<uint32_t>(first);
    s.windowRows = rows;
    return 1;
}

}  // namespace

uint32_t MaxDecodedStripBytes(uint16_t compression, uint32_t codedBytes) {
    if (compression == 5) return LzwMaxDecodedBytes(codedBytes);
    if (compression == 8 || compression == 32946) return DeflateMaxDecodedBytes(codedBytes);
    if (compression == 32773) {
        // Every coded byte accounts for at most 128 output bytes (a repeat
        // run of two bytes, or a repeat header as the last byte).
        const uint64_t bound = (uint64_t{codedBytes} + 1u) * 128u;
        return bound > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bound);
    }
    // The library codecs (LZMA, Zstandard, WebP, JBIG) and the row codings
    // have no small bound of their own, and a strip is decoded whole into
    // one buffer: a few bytes must not make it the size of any strip a
    // directory can declare. 1024 times the coded bytes, plus 64 MiB for
    // strips that compress that well; rows past it read as zeros.
    const uint64_t bound = uint64_t{codedBytes} * 1024u + (64u << 20);
    return bound > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bound);
}

int16_t OpenBC(InstanceRecord* inst, Imag* record) {
    // A reader that still holds buffers gives them up first.
    if (inst->work.strips == nullptr) {
        inst->work.strips = static_cast<StripReader*>(GatedCalloc(GateOf(inst), 1, sizeof(StripReader)));
        if (inst->work.strips == nullptr) return kStatusNoMemory;
    }
    StripReader& s = *inst->work.strips;
    s.gate = GateOf(inst);
    ReleaseReaderBuffers(&s);
    s.loadedStrip = kNoStripLoaded;
    s.piecesDecoded = 0;
    s.faxAt = FaxPosition{};
    const int16_t status = SetUp(inst, record, s);
    if (status != 0)
        ReleaseReaderBuffers(&s);  // (the route too: rows then fail with 1001)
    else if (ReadAheadApplies(inst->work.plan, s))
        StartReadAhead(inst->work.plan, *record, &s, ReadAheadWorkersOption());
    return status;
}

int16_t OpenDeflateDecoder(StripReader* reader) {
    reader->deflateState = static_cast<DeflateDecoder*>(GatedCalloc(reader->gate, 1, sizeof(DeflateDecoder)));
    if (reader->deflateState == nullptr || DeflateDeOpen(reader->deflateState, reader->gate) != 0)
        return kStatusNoMemory;
    return 0;
}

void ReleaseStripReader(InstanceRecord* inst) {
    StripReader* s = inst->work.strips;
    if (s == nullptr) return;
    ReleaseReaderBuffers(s);
    FreeBuffer(s->whiteLookup);
    FreeBuffer(s->blackLookup);
    FreeBuffer(inst->work.strips);
}

// In units of the sample; 4- and 8-bit samples take their own faster paths.
// The floating-point predictor works on the row's bytes.
int16_t UndoPredictorRow(const ImagePlan& p, uint8_t* scratch, bool bigEndian,
                         const uint8_t* source, uint8_t* output) {
    const uint16_t bits = p.bitsPerSample, spp = p.samplesPerPixel;
    const uint32_t width = p.width;
    if (p.predictor == 3) {
        UndoFloatPredictor(bits, spp, width, bigEndian, source, scratch, output);
        return 0;
    }
    if (bits == 8 && source == output) {
        if (spp == 1)
            HorizAdd(width, output);
        else
            HorizRgbAdd(spp, width, output);
        return 0;
    }
    if (bits == 4 || bits == 8) return UnHorDiff(bits, spp, width, source, scratch, output);
    return UnHorDiffDepth(bits, spp, width, bigEndian, source, output);
}

namespace {

int16_t UndoPredictor(const ImagePlan& p, const StripReader& s, bool bigEndian,
                      const uint8_t* source, uint8_t* output) {
    return UndoPredictorRow(p, s.predictorScratch, bigEndian, source, output);
}

// The stored groups (rows, or YCbCr rows of data units) the whole-strip
// decode of a strip fills in stripData: its rows, never more than stripData
// holds. A divided PackBits strip's piece may hold up to rps rows.
uint32_t DecodeGroupsOf(const ImagePlan& p, const StripReader& s, uint32_t strip, uint32_t rps) {
    const uint64_t start = uint64_t{strip} * rps;
    const uint32_t rowsInStrip =
        p.splitPackBits ? rps
                        : start >= p.length ? 0
                                            : static_cast<uint32_t>(std::min<uint64_t>(rps, p.length - start));
    return std::min((rowsInStrip + s.groupRows - 1) / s.groupRows, s.stripDataRows);
}

}  // namespace

bool WholeStripPlan(const ImagePlan& p, const StripReader& s, uint32_t strip, uint32_t rps,
                    uint64_t* offset, uint32_t* byteCount, uint32_t* decodeBytes) {
    if (!StripListValue(s.offsets, strip, offset) || !StripListValue(s.counts, strip, byteCount))
        return false;
    *decodeBytes = DecodeGroupsOf(p, s, strip, rps) * s.groupBytes;
    return true;
}

namespace {

// Reads strip `strip` and decodes it whole (LZW, PackBits; fax rows are
// decoded one at a time by the caller). The strip is recorded as held even
// when its decoding fails, so its rows are then served as far as it went.
int16_t LoadStrip(InstanceRecord* inst, Imag* r, StripReader& s, uint32_t strip, uint32_t rps) {
    const ImagePlan& p = inst->work.plan;
    const bool ccitt = IsFax(p);
    const uint32_t bpr = p.bytesPerRow;
    if (s.readAhead != nullptr) {
        int16_t status = 0;
        if (TakeReadAheadStrip(inst, r, &s, strip, rps, &status)) return status;
    }
    uint64_t offset = 0;
    uint32_t byteCount = 0;
    if (!StripListValue(s.offsets, strip, &offset) || !StripListValue(s.counts, strip, &byteCount))
        return kStatusStripMissing;
    const bool pieces = p.splitPackBits;
    int16_t status = ReadCodedChunk(inst, r, offset, pieces ? s.codedStripCapacity : byteCount);
    if (status != 0) return status;
    if (p.fillOrderReversed) MyReverseBits(s.codedStrip, s.codedStripBytes);

    const uint32_t length = p.length;
    // Whole strips hold stored groups: rows, or YCbCr rows of data units.
    const uint32_t decodeRows = DecodeGroupsOf(p, s, strip, rps);

    const uint32_t decodeBytes = decodeRows * s.groupBytes;
    uint32_t produced = decodeBytes;
    if (p.compression == Compression::Lzw) {
        status = ImLzwDeStrip(&s, s.codedStripBytes, decodeBytes, s.stripData, &produced);
    } else if (p.compression == Compression::Deflate) {
        status = DeflateDeChunk(s.deflateState, s.codedStrip, s.codedStripBytes, s.stripData,
                                decodeBytes, &produced);
    } else if (p.compression == Compression::RowCoded) {
        status = DecodeCodedRows(p, s.codedStrip, s.codedStripBytes, p.width, s.groupBytes, decodeRows, s.stripData,
                                 &produced);
    } else if (p.compression == Compression::Library) {
        const ChunkShape shape{p.width, decodeRows, p.samplesPerPixel, s.groupBytes};
        GrowingOutput out{s.stripData, std::min(s.stripDataBytes, decodeBytes), decodeBytes, s.groupBytes,
                          kStripDataSlack};
        status = LibraryDeChunkGrowing(s.gate, p.compressionCode, s.codedStrip, s.codedStripBytes, shape, &out,
                                       &produced);
        s.stripData = out.data;
        s.stripDataBytes = std::max(s.stripDataBytes, out.capacity);
    } else if (p.compression == Compression::None) {
        // Uncompressed data units (YCbCr) are taken as read.
        produced = std::min(decodeBytes, s.codedStripBytes);
        std::memcpy(s.stripData, s.codedStrip, produced);
    } else if (!ccitt) {
        uint32_t rowsDone = 0;
        uint32_t bytesUsed = 0;
        status = PbDeStrip(s.codedStrip, s.stripData, s.groupBytes, decodeRows, s.codedStripBytes,
                           &rowsDone, &bytesUsed, &produced);
        // A single stored strip that validation divided into pieces: the
        // next piece starts right after this piece's last whole row, and
        // the piece holds the rows it decoded. The lists are the ones
        // validation built for the pieces (the reader's working lists).
        if (p.stripCount == 1 && rowsDone < length) {
            TField& counts = r->fields[kSlotStripByteCounts];
            TField& offsets = r->fields[kSlotStripOffsets];
            if (counts.allocated) SetFieldValue(&counts, strip, bytesUsed);
            if (offsets.allocated && strip + 1 < s.offsets.count)
                SetFieldValue(&offsets, strip + 1, static_cast<uint32_t>(offset + bytesUsed));
            if (pieces) {
                // The row that takes the last coded byte is decoded but not
                // counted; when that byte is the last of the data, no later
                // piece holds the row, so this one does.
                uint32_t held = rowsDone;
                if (offset + s.codedStripBytes >= s.dataEnd)
                    held = std::min<uint32_t>(decodeRows, produced / bpr);
                TField& rows = r->fields[kSlotRowsPerStrip];
                if (rows.allocated) SetFieldValue(&rows, strip, held);
                if (strip + 1 > s.piecesDecoded) s.piecesDecoded = strip + 1;
            }
        }
    }
    // What the coded bytes did not reach is white, not whatever an
    // earlier strip left: a strip decodes the same after any position. (A
    // growing strip holds the groups its data reached; the rest are served
    // as zero groups.)
    uint32_t heldRows = decodeRows;
    if (p.compression == Compression::Library && produced < decodeBytes)
        heldRows = static_cast<uint32_t>((uint64_t{produced} + s.groupBytes - 1) / s.groupBytes);
    s.heldGroups = heldRows;
    const uint32_t heldBytes = heldRows * s.groupBytes;
    if (!ccitt && produced < heldBytes) std::memset(s.stripData + produced, 0, heldBytes - produced);
    // The predictor is undone once, for the whole strip, in place: its rows
    // are then served as they are.
    if (!ccitt && p.predictor) {
        if (s.predictorScratch == nullptr) return kStatusNoMemory;
        for (uint32_t g = 0; g < heldRows; ++g) {
            uint8_t* row = s.stripData + size_t{g} * s.groupBytes;
            UndoPredictor(p, s, r->byteOrder == kTiffBigEndian, row, row);
        }
    }
    s.loadedStrip = strip;
    return status;
}

// Row n of a single PackBits strip divided into pieces. Each piece holds
// the rows it decoded, which are known only once it (and every piece before
// it, which gives its start) was decoded: the pieces are decoded in order up
// to the one holding the row. False when no piece holds it.
bool LocatePieceRow(InstanceRecord* inst, Imag* r, StripReader& s, uint32_t n, uint32_t rps,
                    uint32_t* strip, uint32_t* rowInStrip) {
    const uint32_t pieces = s.offsets.count;
    uint32_t first = 0;
    for (uint32_t k = 0; k < pieces; ++k) {
        if (k >= s.piecesDecoded && LoadStrip(inst, r, s, k, rps) != 0 && k >= s.piecesDecoded)
            return false;
        uint32_t rows = 0;
        StripListValue(s.pieceRows, k, &rows);
        if (rows == 0) return false;  // no progress: the data end before the row
        if (n < first + rows) {
            *strip = k;
            *rowInStrip = n - first;
            return true;
        }
        first += rows;
    }
    return false;
}

// Where a row goes: copyBytes of it into destination, or with held set
// (and a whole row asked for) *held pointed at where it lies.
struct RowOut {
    uint8_t* destination;
    const uint8_t** held;
    uint32_t copyBytes;  // bytes the caller takes: at most the delivered row
    uint32_t rowBytes;   // bytes of a delivered row
    // Where a stored row is read when it is not held in a buffer: the
    // conversion's own buffer (storedCopy, a whole stored row) when the
    // image converts rows, else destination.
    uint8_t* storedRow;
    uint32_t storedCopy;
};

// Hands out the delivered form of a stored row: converted when the image
// needs it (line: the row within a YCbCr group), then copied into
// destination, or with held set (and a whole row asked for), pointed at
// where it lies.
void Deliver(const StripReader& s, const uint8_t* stored, uint32_t line, const RowOut& out) {
    const uint8_t* row = s.rowConversion != nullptr ? ConvertStoredRow(*s.rowConversion, stored, line) : stored;
    if (out.held != nullptr && out.copyBytes == out.rowBytes)
        *out.held = row;
    else if (row != out.destination)
        std::memcpy(out.destination, row, out.copyBytes);
}

// Tiles and separate planes come from the band (which knows its codecs).
int16_t ReadBandedRow(InstanceRecord* inst, Imag* r, StripReader& s, uint32_t n, const RowOut& out) {
    const uint8_t* from = out.storedRow;
    uint32_t line = 0;
    const int16_t status = ReadBandRow(inst, r, n, out.storedRow, &from, &line);
    if (status != 0) return status;
    Deliver(s, from, line, out);
    return 0;
}

// Uncompressed rows: read where they lie; a failed or short read leaves
// zero bytes. FillOrder 2 stores the first pixel of each byte in its low
// bit, whatever the compression, so the row is reversed too (else such a
// file would show a scrambled picture).
int16_t ReadPlainRow(InstanceRecord* inst, Imag* r, StripReader& s, uint32_t n, const RowOut& out) {
    const ImagePlan& p = inst->work.plan;
    const uint32_t bpr = p.bytesPerRow;
    // A row the read-ahead window holds is served at once.
    if (n - s.windowFirstRow < s.windowRows) {
        Deliver(s, s.stripData + size_t{n - s.windowFirstRow} * bpr, 0, out);
        return 0;
    }
    // With a list of RowsPerStrip values only the first one is used, so the
    // walk over the strips is a division.
    const uint32_t strip = n / p.rowsPerStrip;
    const uint32_t rowInStrip = n % p.rowsPerStrip;
    uint64_t offset = 0;
    if (!StripListValue(s.offsets, strip, &offset)) return kStatusStripMissing;
    // The first row read of a strip the end of the file cuts short reports
    // it; the row itself comes with the next read.
    if (strip != s.loadedStrip) {
        s.loadedStrip = strip;
        if (ChunkCutAtDataEnd(*r, offset)) return kStatusChunkCut;
    }
    const int window = s.stripData != nullptr ? ReadAhead(inst, s, strip, rowInStrip, offset) : 0;
    if (window < 0) return kStatusFailed;
    if (window > 0) {
        Deliver(s, s.stripData + size_t{n - s.windowFirstRow} * bpr, 0, out);
        return 0;
    }
    std::memset(out.storedRow, 0, out.storedCopy);
    // Bytes the file does not hold stay zero, and rows past its end are not
    // read at all; a host that fails, or delivers less than the file holds,
    // is reported.
    const uint64_t at = offset + uint64_t{rowInStrip} * bpr;
    if (at < s.dataEnd && CheckReachable(inst, at + inst->work.tiffStart) == 0) {
        const uint32_t held = static_cast<uint32_t>(std::min<uint64_t>(out.storedCopy, s.dataEnd - at));
        uint32_t got = 0;
        if (VReadCount(inst, at, out.storedCopy, out.storedRow, &got) != 0 || got < held)
            return kStatusFailed;
    }
    if (p.fillOrderReversed) MyReverseBits(out.storedRow, out.storedCopy);
    Deliver(s, out.storedRow, 0, out);
    return 0;
}

// Makes strip `strip` the one held (read, and decoded unless fax rows): a
// held strip that the end of the file cuts short reports that, whatever its
// decoding met (the cut is the cause).
int16_t HoldStrip(InstanceRecord* inst, Imag* r, StripReader& s, uint32_t strip, uint32_t rps,
                  uint64_t offset) {
    if (strip == s.loadedStrip) return 0;
    int16_t status = LoadStrip(inst, r, s, strip, rps);
    if (s.loadedStrip == strip && ChunkCutAtDataEnd(*r, offset)) status = kStatusChunkCut;
    return status;
}

// Rows of strips decoded whole (LZW, PackBits, Deflate, the library codecs,
// the row codings, uncompressed YCbCr data units): in their stored group
// (a row, or a YCbCr row of data units covering several rows).
int16_t ReadDecodedRow(InstanceRecord* inst, Imag* r, StripReader& s, uint32_t n, const RowOut& out) {
    const ImagePlan& p = inst->work.plan;
    const uint32_t rps = RowsPerStrip(p, s);
    uint32_t strip = n / rps;
    uint32_t rowInStrip = n % rps;
    if (p.splitPackBits && !LocatePieceRow(inst, r, s, n, rps, &strip, &rowInStrip)) {
        std::memset(out.destination, 0, out.copyBytes);  // beyond what the data hold: white
        return 0;
    }
    uint64_t offset = 0;
    if (!StripListValue(s.offsets, strip, &offset)) return kStatusStripMissing;
    if (const int16_t status = HoldStrip(inst, r, s, strip, rps, offset)) return status;
    const uint32_t group = rowInStrip / s.groupRows;
    if (group >= s.stripDataRows) {
        // Beyond what the strip's coded bytes can decode to.
        std::memset(out.destination, 0, out.copyBytes);
        return 0;
    }
    if (p.compression == Compression::Library && group >= s.heldGroups) {
        // Beyond what the strip's data decoded to, in a growing strip.
        Deliver(s, s.zeroGroup, rowInStrip % s.groupRows, out);
        return 0;
    }
    // RGB rows with extra samples are narrowed by the row conversion, for
    // every compression alike, so they are copied whole here.
    Deliver(s, s.stripData + size_t{group} * s.groupBytes, rowInStrip % s.groupRows, out);
    return 0;
}

// Fax rows: decoded one at a time from the held strip's coding position.
int16_t ReadFaxRow(InstanceRecord* inst, Imag* r, StripReader& s, uint32_t n, const RowOut& out) {
    const ImagePlan& p = inst->work.plan;
    const uint32_t bpr = p.bytesPerRow;
    const uint32_t strip = n / p.rowsPerStrip;
    const uint32_t rowInStrip = n % p.rowsPerStrip;
    uint64_t offset = 0;
    if (!StripListValue(s.offsets, strip, &offset)) return kStatusStripMissing;
    if (const int16_t status = HoldStrip(inst, r, s, strip, p.rowsPerStrip, offset)) return status;
    // A strip's first row starts at the strip's first bit, also when the
    // strip is already held (a position returned to at a strip boundary
    // carries the coding position at the end of the previous strip).
    if (rowInStrip == 0) {
        s.faxAt.byteOffset = 0;
        s.faxAt.bitOffset = 0;
    }
    // The reference row of two-dimensional coding: white at a strip's first
    // row, else the row decoded last.
    if (s.referenceRow != nullptr) {
        if (rowInStrip == 0)
            std::memset(s.referenceRow, 0, bpr);
        else
            std::memcpy(s.referenceRow, s.stripData, bpr);
    }
    Tiff2LineDeStrip(inst, r);  // a damaged row is delivered as far as it decoded
    const uint8_t* source = s.stripData;
    if (p.predictor) {
        if (s.predictorScratch == nullptr || s.predictorRow == nullptr) return kStatusNoMemory;
        const int16_t status =
            UndoPredictor(p, s, r->byteOrder == kTiffBigEndian, source, s.predictorRow);
        if (status != 0) return status;
        source = s.predictorRow;
    }
    Deliver(s, source, 0, out);
    return 0;
}

// RdBCRow's work, by the route OpenBC chose from the plan. With held null,
// the row is copied into destination. With held set, a whole row that
// already lies in one of the reader's buffers is not copied: *held points
// at it (else at destination, which then holds it). Stored rows the image
// converts are read into the conversion's own buffer, never into
// destination (whose size is the delivered row's).
int16_t ReadRow(InstanceRecord* inst, Imag* r, uint32_t row, uint32_t hostRowBytes,
                uint8_t* destination, const uint8_t** held) {
    if (held != nullptr) *held = destination;
    if (destination == nullptr || inst->work.strips == nullptr) return kStatusNoMemory;
    StripReader& s = *inst->work.strips;
    const ImagePlan& p = inst->work.plan;
    RowOut out{destination, held, std::min<uint32_t>(hostRowBytes, p.deliveredRowBytes),
               p.deliveredRowBytes, destination, 0};
    out.storedCopy = out.copyBytes;
    if (const RowConversion* conversion = s.rowConversion) {
        out.storedRow = conversion->stored;
        out.storedCopy = p.bytesPerRow;
    }
    switch (s.route) {
        case StripRoute::Bands: return ReadBandedRow(inst, r, s, row, out);
        case StripRoute::Plain: return ReadPlainRow(inst, r, s, row, out);
        case StripRoute::WholeStrips: return ReadDecodedRow(inst, r, s, row, out);
        case StripRoute::Fax: return ReadFaxRow(inst, r, s, row, out);
        case StripRoute::NotDecoded: return kStatusNotHandled;
        case StripRoute::Unset: break;
    }
    return kStatusNoMemory;  // no image set up
}

}  // namespace

int16_t RdBCRow(InstanceRecord* inst, Imag* record, uint32_t row, uint32_t hostRowBytes,
                uint8_t* destination) {
    return ReadRow(inst, record, row, hostRowBytes, destination, nullptr);
}

int16_t RdBCRowHeld(InstanceRecord* inst, Imag* record, uint32_t row, uint8_t* destination,
                    const uint8_t** held) {
    return ReadRow(inst, record, row, inst->work.plan.deliveredRowBytes, destination, held);
}
