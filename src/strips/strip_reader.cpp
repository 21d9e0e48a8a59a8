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
 * (zero bytes).
 */
#include "tiff/fields.h"
#include "strips/strip_reader.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "strips/band_reader.h"
#include "codecs/ccitt.h"
#include "codecs/deflate.h"
#include "codecs/fill_order.h"
#include "strips/row_conversion.h"
#include "codecs/lzw.h"
#include "codecs/packbits.h"
#include "codecs/predictor.h"
#include "strips/fax_rows.h"
#include "strips/lzw_image.h"
#include "base/blockio.h"
#include "base/instance.h"
#include "tiff/entries.h"
#include "tiff/image_record.h"
#include "tiff/read.h"

namespace {

constexpr uint16_t kTypeShortField = 3;
constexpr uint16_t kTypeLongField = 4;
constexpr uint32_t kGtDataMaxBytes = 65535;
constexpr uint32_t kWindowBytes = 32768;  // read-ahead of small uncompressed rows


bool IsTwoDimensional(const Imag* r, uint16_t compression) {
    return compression == 4 ||
           (compression == 3 && r->fields[kSlotT4Options].present &&
            (fieldLong(*r, kSlotT4Options) & 1u) != 0);
}

// RowsPerStrip as the reader uses it: never 0 and never above ImageLength.
uint32_t RowsPerStrip(const Imag* r) {
    const uint32_t length = fieldShort(*r, kSlotImageLength);
    uint32_t rps = fieldShort(*r, kSlotRowsPerStrip);
    if (rps == 0 || rps > length) rps = length;
    return rps == 0 ? 1 : rps;
}

// A single PackBits strip that validation divided into pieces (its strip
// lists were rebuilt, while stripCount stays 1).
bool SplitPackBits(const Imag* r) {
    return fieldShort(*r, kSlotCompression) == 32773 && r->stripCount == 1 &&
           r->fields[kSlotRowsPerStrip].allocated && GetTagCount(r, kSlotStripOffsets) > 1;
}

// Writes value j of an allocated strip list, never past its count.
void SetListValue(TField* f, uint32_t j, uint32_t value) {
    if (!f->allocated || f->valueBlock == nullptr || j >= f->count) return;
    if (f->type == kTypeShortField) {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(f->valueBlock + 2 * size_t{j}, &v, 2);
    } else if (f->type == kTypeLongField) {
        std::memcpy(f->valueBlock + 4 * size_t{j}, &value, 4);
    } else {
        return;
    }
    std::memcpy(f->inlineValues, f->valueBlock, 4);
}

template <typename T>
void FreeBuffer(T*& p) {
    std::free(p);
    p = nullptr;
}

// Frees every buffer the reader allocates (not the CCITT lookup tables,
// which belong to the CCITT set-up).
void ReleaseReaderBuffers(Imag* r) {
    if (r->lzwState != nullptr) {
        ImLzwDeClose(r);
        FreeBuffer(r->lzwState);
    }
    if (r->deflateState != nullptr) {
        DeflateDeClose(r->deflateState);
        FreeBuffer(r->deflateState);
    }
    CloseRowConversion(r);
    FreeBuffer(r->predictorRow);
    FreeBuffer(r->predictorScratch);
    FreeBuffer(r->codedStrip);
    FreeBuffer(r->stagingBuffer);
    FreeBuffer(r->stripData);
    FreeBuffer(r->referenceRow);
    FreeBuffer(r->hostRow);
    FreeBuffer(r->expandRow);
    FreeBuffer(r->band.bandData);
    FreeBuffer(r->band.chunkData);
    FreeBuffer(r->band.predictorRow);
    FreeBuffer(r->band.predictorScratch);
    r->band.active = 0;
    r->codedStripCapacity = 0;
    r->stripDataRows = 0;
    r->dataEnd = 0;
}

uint8_t* Allocate(uint64_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX) return nullptr;
    return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bytes), 1));
}

int16_t SetUp(InstanceRecord* inst, Imag* r) {
    const uint16_t width = fieldShort(*r, kSlotImageWidth);
    const uint16_t bits = fieldShort(*r, kSlotBitsPerSample);
    const uint16_t spp = fieldShort(*r, kSlotSamplesPerPixel);
    const uint16_t compression = fieldShort(*r, kSlotCompression);
    const uint32_t bpr = r->bytesPerRow;

    // Every buffer below is sized from bytesPerRow: it must be the row size.
    const uint64_t rowBytes = (uint64_t{width} * bits * spp + 7u) / 8u;
    if (bpr == 0 || rowBytes != bpr) return kStatusBadRowSize;

    // hostRow holds a delivered row, also when conversion makes it longer.
    const uint32_t delivered = DeliveredRowBytes(*r);
    if ((r->hostRow = Allocate(std::max(bpr, delivered))) == nullptr) return kStatusNoMemory;
    if (bits == 1 && spp == 3 && RowConversionOf(*r) == kRowAsDecoded &&
        (r->expandRow = Allocate(8u * uint64_t{bpr})) == nullptr)
        return kStatusNoMemory;
    if (OpenRowConversion(r) != 0) return kStatusNoMemory;

    r->windowRows = 0;
    if (UsesBands(*r)) return OpenBands(inst, r);
    const bool ccitt = compression == 2 || compression == 3 || compression == 4;
    const bool ycbcr = RowConversionOf(*r) == kRowYCbCr;
    const bool wholeStrip = DecodesWholeStrips(compression) || ycbcr;
    if (compression == 1 && !ycbcr) {
        // Small uncompressed rows are read ahead, up to kWindowBytes of
        // whole rows of one strip in one host read; rows of more than half
        // of that are read one by one straight into the destination.
        const uint32_t rows = std::min<uint32_t>(kWindowBytes / bpr, RowsPerStrip(r));
        if (rows >= 2) {
            if ((r->stripData = Allocate(uint64_t{rows} * bpr)) == nullptr) return kStatusNoMemory;
            r->stripDataRows = rows;
        }
        return 0;
    }
    // JPEG and unknown compressions never come through RdBCRow's decoders.
    if (!ccitt && !wholeStrip) return 0;

    uint32_t largest = 0;
    int16_t status = GtMaxTLong(r, kSlotStripByteCounts, &largest);
    if (status != 0) return status;
    uint32_t dataEnd = 0;
    if (TiffDataEnd(inst->work.fileHandle, inst->work.tiffStart, &dataEnd) != 0)
        dataEnd = 0xFFFFFFFFu;  // size unknown: reads are not cut
    r->dataEnd = dataEnd;
    // The pieces of a divided PackBits strip are read with a window of four
    // times the recorded piece size, so each piece can hold its full share
    // of rows where the recorded size was too small.
    if (compression == 32773 && SplitPackBits(r)) largest = largest > 0x3FFFFFFFu ? 0xFFFFFFFFu : 4 * largest;
    if (largest > dataEnd) largest = dataEnd;  // no strip holds more bytes than the file
    status = AllocateCodedChunk(r, largest, true);
    if (status != 0) return status;

    if (ccitt) {
        r->stripDataRows = 1;
        if ((r->stripData = Allocate(uint64_t{bpr} + kStripDataSlack)) == nullptr)
            return kStatusNoMemory;
        if (IsTwoDimensional(r, compression) &&
            (r->referenceRow = Allocate(uint64_t{bpr} + kStripDataSlack)) == nullptr)
            return kStatusNoMemory;
    } else {
        // Whole strips of stored groups (rows, or YCbCr rows of data units).
        const uint64_t groupRows = StoredGroupRows(*r);
        const uint64_t groupBytes = StoredGroupBytes(*r);
        if (groupBytes == 0 || (compression == 32773 && groupBytes > 0xFFFFu)) return kStatusBadRowSize;
        const uint64_t groups = (RowsPerStrip(r) + groupRows - 1) / groupRows;
        const uint64_t decodable = compression == 1 ? largest : MaxDecodedStripBytes(compression, largest);
        const uint64_t rows = std::min<uint64_t>(groups, (decodable + groupBytes - 1) / groupBytes);
        r->stripDataRows = static_cast<uint32_t>(rows);
        if ((r->stripData = Allocate(rows * groupBytes + kStripDataSlack)) == nullptr)
            return kStatusNoMemory;
    }
    r->loadedStrip = kNoStripLoaded;

    if ((compression == 8 || compression == 32946) && OpenDeflateDecoder(r) != 0)
        return kStatusNoMemory;
    if (fieldShort(*r, kSlotPredictor) == 2) {
        const uint64_t samples = uint64_t{width} * spp;
        if ((r->predictorScratch = Allocate(samples + kPredictorSlack)) == nullptr ||
            (r->predictorRow = Allocate(uint64_t{bpr} + kPredictorSlack)) == nullptr)
            return kStatusNoMemory;
    }

    if (compression == 5)
        return ImLzwDeOpen(r, r->stripDataRows * bpr, largest);
    if (ccitt) return OpenTiff2(inst, r);
    return 0;
}

// Value index of a strip list, or false when the list does not hold it.
bool StripValue(const Imag* r, uint16_t slot, uint32_t strip, uint32_t* value) {
    if (strip >= GetTagCount(r, slot)) return false;
    *value = GetTagValue(r, slot, static_cast<uint16_t>(strip));
    return true;
}

}  // namespace

int16_t AllocateCodedChunk(Imag* r, uint32_t largest, bool coded) {
    if (coded) {
        r->codedStripCapacity = largest;
        if ((r->codedStrip = Allocate(uint64_t{largest} + kCodedStripSlack)) == nullptr)
            return kStatusNoMemory;
    }
    if (uint64_t{largest} + kCodedStripSlack > kGtDataMaxBytes &&
        (r->stagingBuffer = Allocate(kStagingBytes)) == nullptr)
        return kStatusNoMemory;
    return 0;
}

// codedStripBytes is set only when the read succeeds, so a failed read
// leaves the held strip intact.
int16_t ReadCodedChunk(InstanceRecord* inst, Imag* r, uint32_t offset, uint32_t count) {
    // Only bytes the file holds are taken, so the decoders never see bytes
    // a short read left from an earlier strip.
    if (count > r->codedStripCapacity) count = r->codedStripCapacity;
    const uint32_t available = offset < r->dataEnd ? r->dataEnd - offset : 0;
    if (count > available) count = available;
    int16_t status;
    if (count <= kGtDataMaxBytes) {
        status = GtData(inst, r->byteOrder, offset, static_cast<uint16_t>(count), kTypeByte,
                        r->codedStrip);
    } else {
        if (r->stagingBuffer == nullptr) return kStatusNoMemory;
        status = GtHugeData(inst, r->byteOrder, offset, count, kTypeByte, r->codedStrip,
                            r->stagingBuffer);
    }
    if (status != 0) return status;
    r->codedStripBytes = count;
    // The decoders may read a few bytes past the strip: make them zero, so
    // a strip decodes the same whichever strip the buffer held before.
    std::memset(r->codedStrip + count, 0, kCodedStripSlack);
    return 0;
}

namespace {

// Makes the read-ahead window hold row rowInStrip of the strip; true when it
// does. The window is filled by one read of whole rows; when that read does
// not deliver every byte asked for (rows beyond the file's end, a failing
// host), the window is left empty and the row is read on its own, so such
// rows come out exactly as a read of that row alone gives them.
bool ReadAhead(InstanceRecord* inst, Imag* r, uint32_t strip, uint32_t rowInStrip,
               uint32_t offset) {
    r->windowRows = 0;
    const uint32_t bpr = r->bytesPerRow;
    const uint32_t rps = RowsPerStrip(r);
    const uint32_t length = fieldShort(*r, kSlotImageLength);
    const uint64_t first = uint64_t{strip} * rps + rowInStrip;
    if (first >= length || rowInStrip >= rps) return false;
    const uint32_t rowsLeft =
        std::min<uint32_t>(rps - rowInStrip, static_cast<uint32_t>(length - first));
    const uint32_t rows = std::min(rowsLeft, r->stripDataRows);
    if (rows < 2) return false;
    const uint64_t at = uint64_t{inst->work.tiffStart} + offset + uint64_t{rowInStrip} * bpr;
    const uint32_t bytes = rows * bpr;
    if (at + bytes > 0xFFFFFFFFu) return false;
    HostFileHandle file = inst->work.fileHandle;
    if (VwBlockSeek(file, static_cast<uint32_t>(at), 0) != 0) return false;
    for (uint32_t done = 0; done < bytes;) {
        const uint32_t piece = std::min<uint32_t>(bytes - done, kGtDataMaxBytes);
        uint16_t got = 0;
        if (VwBlockRead(file, r->stripData + done, piece, &got) != 0 || got != piece) return false;
        done += piece;
    }
    // FillOrder 2: the rows are delivered bit-reversed, as when read alone.
    if (r->fields[kSlotFillOrder].present && fieldShort(*r, kSlotFillOrder) == 2)
        MyReverseBits(r->stripData, bytes);
    r->windowFirstRow = static_cast<uint32_t>(first);
    r->windowRows = rows;
    return true;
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
    return 0xFFFFFFFFu;
}

int16_t OpenBC(InstanceRecord* inst, Imag* record) {
    // A record that still holds reader buffers gives them up first.
    ReleaseReaderBuffers(record);
    record->loadedStrip = kNoStripLoaded;
    record->piecesDecoded = 0;
    const int16_t status = SetUp(inst, record);
    if (status != 0) ReleaseReaderBuffers(record);
    return status;
}

int16_t OpenDeflateDecoder(Imag* record) {
    record->deflateState = static_cast<DeflateDecoder*>(std::calloc(1, sizeof(DeflateDecoder)));
    if (record->deflateState == nullptr || DeflateDeOpen(record->deflateState) != 0)
        return kStatusNoMemory;
    return 0;
}

void CloseBC(Imag* record) {
    if (record->lzwState != nullptr) ImLzwDeClose(record);
    if (record->deflateState != nullptr) {
        DeflateDeClose(record->deflateState);
        FreeBuffer(record->deflateState);
    }
    CloseRowConversion(record);
}

void ReleaseStripReader(Imag* record) {
    ReleaseReaderBuffers(record);
    FreeBuffer(record->whiteLookup);
    FreeBuffer(record->blackLookup);
}

namespace {

// Undoes the horizontal predictor of one row from source into output (which
// may be the source row), in units of the sample; 4- and 8-bit samples
// take their own faster paths.
int16_t UndoPredictor(const Imag* r, const uint8_t* source, uint8_t* output) {
    const uint16_t bits = fieldShort(*r, kSlotBitsPerSample);
    const uint16_t spp = fieldShort(*r, kSlotSamplesPerPixel);
    const uint16_t width = fieldShort(*r, kSlotImageWidth);
    if (bits == 8 && source == output) {
        if (spp == 1)
            HorizAdd(width, output);
        else
            HorizRgbAdd(spp, width, output);
        return 0;
    }
    if (bits == 4 || bits == 8) return UnHorDiff(bits, spp, width, source, r->predictorScratch, output);
    return UnHorDiffDepth(bits, spp, width, r->byteOrder == kTiffBigEndian, source, output);
}

}  // namespace

// 3. Reads strip `strip` and decodes it whole (LZW, PackBits; fax rows are
// decoded one at a time by the caller). The strip is recorded as held even
// when its decoding fails, so its rows are then served as far as it went.
int16_t LoadStrip(InstanceRecord* inst, Imag* r, uint32_t strip, uint32_t rps) {
    const uint16_t compression = fieldShort(*r, kSlotCompression);
    const bool ccitt = compression == 2 || compression == 3 || compression == 4;
    const uint32_t bpr = r->bytesPerRow;
    uint32_t offset = 0, byteCount = 0;
    if (!StripValue(r, kSlotStripOffsets, strip, &offset) ||
        !StripValue(r, kSlotStripByteCounts, strip, &byteCount))
        return kStatusStripMissing;
    const bool pieces = SplitPackBits(r);
    int16_t status = ReadCodedChunk(inst, r, offset, pieces ? r->codedStripCapacity : byteCount);
    if (status != 0) return status;
    if (r->fields[kSlotFillOrder].present && fieldShort(*r, kSlotFillOrder) == 2)
        MyReverseBits(r->codedStrip, r->codedStripBytes);

    const uint32_t length = fieldShort(*r, kSlotImageLength);
    const uint64_t start = uint64_t{strip} * rps;
    const uint32_t rowsInStrip =
        pieces ? rps
               : start >= length ? 0 : static_cast<uint32_t>(std::min<uint64_t>(rps, length - start));
    // Whole strips hold stored groups: rows, or YCbCr rows of data units.
    const uint32_t groupRows = StoredGroupRows(*r);
    const uint32_t groupBytes = StoredGroupBytes(*r);
    const uint32_t decodeRows =
        std::min((rowsInStrip + groupRows - 1) / groupRows, r->stripDataRows);

    const uint32_t decodeBytes = decodeRows * groupBytes;
    uint32_t produced = decodeBytes;
    if (compression == 5) {
        status = ImLzwDeStrip(r, r->codedStripBytes, decodeBytes, r->stripData, &produced);
    } else if (compression == 8 || compression == 32946) {
        status = DeflateDeChunk(r->deflateState, r->codedStrip, r->codedStripBytes, r->stripData,
                                decodeBytes, &produced);
    } else if (compression == 1) {
        // Uncompressed data units (YCbCr) are taken as read.
        produced = std::min(decodeBytes, r->codedStripBytes);
        std::memcpy(r->stripData, r->codedStrip, produced);
    } else if (!ccitt) {
        uint16_t rowsDone = 0;
        uint32_t bytesUsed = 0;
        status = PbDeStrip(r->codedStrip, r->stripData, static_cast<uint16_t>(groupBytes),
                           static_cast<uint16_t>(decodeRows), r->codedStripBytes, &rowsDone,
                           &bytesUsed, &produced);
        // A single stored strip that validation divided into pieces: the
        // next piece starts right after this piece's last whole row, and
        // the piece holds the rows it decoded.
        if (r->stripCount == 1 && rowsDone < length) {
            SetListValue(&r->fields[kSlotStripByteCounts], strip, bytesUsed);
            const TField& offsets = r->fields[kSlotStripOffsets];
            if (offsets.allocated && strip + 1 < GetTagCount(r, kSlotStripOffsets))
                SetListValue(&r->fields[kSlotStripOffsets], strip + 1, offset + bytesUsed);
            if (pieces) {
                // The row that takes the last coded byte is decoded but not
                // counted; when that byte is the last of the data, no later
                // piece holds the row, so this one does.
                uint32_t held = rowsDone;
                if (uint64_t{offset} + r->codedStripBytes >= r->dataEnd)
                    held = std::min<uint32_t>(decodeRows, produced / bpr);
                SetListValue(&r->fields[kSlotRowsPerStrip], strip, held);
                if (strip + 1 > r->piecesDecoded) r->piecesDecoded = strip + 1;
            }
        }
    }
    // What the coded bytes did not reach is white, not whatever an
    // earlier strip left: a strip decodes the same after any position.
    if (!ccitt && produced < decodeBytes) std::memset(r->stripData + produced, 0, decodeBytes - produced);
    // The predictor is undone once, for the whole strip, in place: its rows
    // are then served as they are.
    if (!ccitt && fieldShort(*r, kSlotPredictor) == 2) {
        if (r->predictorScratch == nullptr) return kStatusNoMemory;
        for (uint32_t g = 0; g < decodeRows; ++g) {
            uint8_t* row = r->stripData + size_t{g} * groupBytes;
            UndoPredictor(r, row, row);
        }
    }
    r->loadedStrip = static_cast<uint16_t>(strip);
    return status;
}

// Row n of a single PackBits strip divided into pieces. Each piece holds
// the rows it decoded, which are known only once it (and every piece before
// it, which gives its start) was decoded: the pieces are decoded in order up
// to the one holding the row. False when no piece holds it.
bool LocatePieceRow(InstanceRecord* inst, Imag* r, uint32_t n, uint32_t rps, uint32_t* strip,
                    uint32_t* rowInStrip) {
    const uint32_t pieces = GetTagCount(r, kSlotStripOffsets);
    uint32_t first = 0;
    for (uint32_t k = 0; k < pieces; ++k) {
        if (k >= r->piecesDecoded && LoadStrip(inst, r, k, rps) != 0 && k >= r->piecesDecoded) return false;
        const uint32_t rows = GetTagValue(r, kSlotRowsPerStrip, static_cast<uint16_t>(k));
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

namespace {

// Hands out the delivered form of a stored row: converted when the image
// needs it (line: the row within a YCbCr group), then copied into
// destination, or with held set, pointed at where it lies.
int16_t Deliver(const Imag* r, const uint8_t* stored, uint32_t line, uint32_t copyBytes,
                uint32_t rowBytes, uint8_t* destination, const uint8_t** held) {
    const uint8_t* row = r->rowConversion != nullptr ? ConvertRow(*r, stored, line) : stored;
    if (held != nullptr && copyBytes == rowBytes)
        *held = row;
    else if (row != destination)
        std::memcpy(destination, row, copyBytes);
    return 0;
}

// RdBCRow's work. With held null, the row is copied into destination. With
// held set, a whole row that already lies in one of the record's buffers is
// not copied: *held points at it (else at destination, which then holds it).
// Stored rows the image converts are read into the conversion's own
// buffer, never into destination (whose size is the delivered row's).
int16_t ReadRow(InstanceRecord* inst, Imag* record, uint32_t row, uint16_t hostRowBytes,
                uint8_t* destination, const uint8_t** held) {
    if (held != nullptr) *held = destination;
    Imag* r = record;
    const uint16_t compression = fieldShort(*r, kSlotCompression);
    const bool ccitt = compression == 2 || compression == 3 || compression == 4;
    const bool wholeStrip = DecodesWholeStrips(compression);
    if (destination == nullptr) return kStatusNoMemory;
    const uint32_t bpr = r->bytesPerRow;
    if (bpr == 0) return kStatusBadRowSize;
    const uint32_t rowBytes = DeliveredRowBytes(*r);
    const uint32_t copyBytes = std::min<uint32_t>(hostRowBytes, rowBytes);
    RowConversion* conversion = r->rowConversion;
    const bool ycbcr = conversion != nullptr && conversion->kind == kRowYCbCr;
    // Where a stored row is read when it is not held in a buffer.
    uint8_t* storedRow = conversion != nullptr ? conversion->stored : destination;
    const uint32_t storedCopy = conversion != nullptr ? bpr : copyBytes;

    // Tiles and separate planes come from the band (which knows its codecs).
    if (r->band.active) {
        const uint8_t* from = storedRow;
        const int16_t status = ReadBandRow(inst, r, row & 0xFFFFu, storedRow, &from);
        if (status != 0) return status;
        return Deliver(r, from, 0, copyBytes, rowBytes, destination, held);
    }
    if (compression != 1 && !ccitt && !wholeStrip) return kStatusNotHandled;

    // A row the uncompressed read-ahead holds is served at once.
    if (compression == 1 && !ycbcr && (row & 0xFFFFu) - r->windowFirstRow < r->windowRows) {
        const uint8_t* from = r->stripData + size_t{(row & 0xFFFFu) - r->windowFirstRow} * bpr;
        return Deliver(r, from, 0, copyBytes, rowBytes, destination, held);
    }

    // 1. The strip holding the row. With a list of RowsPerStrip values only
    // the first one is used, so the walk over the strips is a division.
    const uint32_t n = row & 0xFFFFu;
    const uint32_t rps = RowsPerStrip(r);
    uint32_t strip = n / rps;
    uint32_t rowInStrip = n % rps;
    if (SplitPackBits(r)) {
        if (r->codedStrip == nullptr || r->stripData == nullptr) return kStatusNoMemory;
        if (!LocatePieceRow(inst, r, n, rps, &strip, &rowInStrip)) {
            std::memset(destination, 0, copyBytes);  // beyond what the data hold: white
            return 0;
        }
    }
    uint32_t offset = 0;
    if (!StripValue(r, kSlotStripOffsets, strip, &offset)) return kStatusStripMissing;

    // 2. Uncompressed: the row is read where it lies; a failed or short read
    // leaves zero bytes. FillOrder 2 stores the first pixel of each byte in
    // its low bit, whatever the compression, so the row is reversed too
    // (else such a file would show a scrambled picture). Uncompressed YCbCr
    // data units are read a strip at a time, as decoded strips are.
    if (compression == 1 && !ycbcr) {
        if (r->stripData != nullptr && ReadAhead(inst, r, strip, rowInStrip, offset)) {
            const uint8_t* from = r->stripData + size_t{n - r->windowFirstRow} * bpr;
            return Deliver(r, from, 0, copyBytes, rowBytes, destination, held);
        }
        std::memset(storedRow, 0, storedCopy);
        const uint64_t at = uint64_t{offset} + uint64_t{rowInStrip} * bpr;
        if (at <= 0xFFFFFFFFu) VRead(inst, static_cast<uint32_t>(at), storedCopy, storedRow);
        if (r->fields[kSlotFillOrder].present && fieldShort(*r, kSlotFillOrder) == 2)
            MyReverseBits(storedRow, storedCopy);
        return Deliver(r, storedRow, 0, copyBytes, rowBytes, destination, held);
    }

    if (r->codedStrip == nullptr || r->stripData == nullptr) return kStatusNoMemory;
    if (strip != r->loadedStrip) {
        const int16_t status = LoadStrip(inst, r, strip, rps);
        if (status != 0) return status;
    }

    // A strip's first fax row starts at the strip's first bit, also when the
    // strip is already held (a position returned to at a strip boundary
    // carries the coding position at the end of the previous strip).
    if (ccitt && rowInStrip == 0) {
        inst->save.codedByteOffset = 0;
        inst->save.codedBitOffset = 0;
    }

    // 4. The reference row of two-dimensional CCITT coding: white at a
    // strip's first row, else the row decoded last.
    if (ccitt && r->referenceRow != nullptr && IsTwoDimensional(r, compression)) {
        if (rowInStrip == 0)
            std::memset(r->referenceRow, 0, bpr);
        else
            std::memcpy(r->referenceRow, r->stripData, bpr);
    }

    // 5. The decoded row: in its stored group (a row, or a YCbCr row of
    // data units covering several rows).
    const uint8_t* source;
    uint32_t line = 0;
    if (ccitt) {
        Tiff2LineDeStrip(inst, r);  // a damaged row is delivered as far as it decoded
        source = r->stripData;
    } else {
        const uint32_t groupRows = StoredGroupRows(*r);
        const uint32_t group = rowInStrip / groupRows;
        line = rowInStrip % groupRows;
        if (group >= r->stripDataRows) {
            // Beyond what the strip's coded bytes can decode to.
            std::memset(destination, 0, copyBytes);
            return 0;
        }
        source = r->stripData + size_t{group} * StoredGroupBytes(*r);
    }

    // 6. Predictor of a fax row (whole strips had theirs undone on decoding).
    if (ccitt && fieldShort(*r, kSlotPredictor) == 2) {
        if (r->predictorScratch == nullptr || r->predictorRow == nullptr) return kStatusNoMemory;
        const int16_t status = UndoPredictor(r, source, r->predictorRow);
        if (status != 0) return status;
        source = r->predictorRow;
    }

    // 7. Copy out. RGB rows with extra samples are narrowed by row delivery,
    // for every compression alike, so they are copied whole here.
    return Deliver(r, source, line, copyBytes, rowBytes, destination, held);
}

}  // namespace

int16_t RdBCRow(InstanceRecord* inst, Imag* record, uint32_t row, uint16_t hostRowBytes,
                uint8_t* destination) {
    return ReadRow(inst, record, row, hostRowBytes, destination, nullptr);
}

int16_t RdBCRowHeld(InstanceRecord* inst, Imag* record, uint32_t row, uint8_t* destination,
                    const uint8_t** held) {
    return ReadRow(inst, record, row, static_cast<uint16_t>(DeliveredRowBytes(*record)),
                   destination, held);
}
