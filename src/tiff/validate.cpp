/*
 * Image validation and defaults (CheckTiff). The rules run in a fixed order
 * and the first one broken is the result. Besides refusing what the filter
 * cannot decode, it sets RowsPerStrip and YCbCrSubSampling defaults, cuts
 * strip byte counts at the end of the data, splits a single PackBits strip
 * into pieces, builds a missing StripByteCounts list, and computes
 * bytesPerRow and stripCount.
 */
#include "tiff/fields.h"
#include "tiff/validate.h"

#include <cstring>

#include "base/codec_libraries.h"
#include "base/instance.h"
#include "tiff/entries.h"
#include "tiff/image_record.h"
#include "tiff/plan.h"
#include "tiff/read.h"

void WARN(int16_t, int16_t) {}

namespace {

constexpr uint16_t kTagRowsPerStrip = 278;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint32_t kMaxStripBytesWithoutEnd = 4096;
constexpr uint32_t kLargeStripBytes = 12288;
constexpr uint32_t kMaxCcitt2dRowBytes = 4096;
// A single PackBits strip is divided into at most this many pieces.
constexpr uint32_t kMaxSplitPieces = 65535;

// Sets the first value of a field kept as LONGs (inline, and in its block).
void SetFirstLong(TField* f, uint32_t value) {
    std::memcpy(f->inlineValues, &value, 4);
    if (f->allocated && f->valueBlock != nullptr && f->count > 0)
        std::memcpy(f->valueBlock, &value, 4);
}

// A list slot rebuilt by validation: present, allocated, its own tag.
void InstallList(TField* f, uint16_t tag, uint16_t type, uint32_t count, uint8_t* block) {
    if (f->allocated && f->valueBlock != nullptr) UnlockItFreeIt(f->valueBlock);
    f->present = 1;
    f->allocated = 1;
    f->tag = tag;
    f->type = type;
    f->count = count;
    f->valueBlock = block;
    std::memcpy(f->inlineValues, block, 4);
}

uint64_t Available(uint64_t dataEnd, uint64_t offset) {
    return dataEnd > offset ? dataEnd - offset : 0;
}

// Splits one PackBits strip whose byte count is smaller than the data
// behind it into equal pieces (see CheckTiff step 15). 0, or
// kStatusNoBlock when the lists cannot be allocated (then nothing of
// the record changes).
int16_t SplitPackBitsStrip(Imag* r, uint64_t dataEnd, uint32_t* pieceRowsOut) {
    const uint64_t offset = GetTagValue(r, kSlotStripOffsets, 0);
    // (The pieces' offsets are LONGs: a strip reaching past 4 GiB stays whole.)
    if (dataEnd > 0xFFFFFFFFu) {
        WARN(0, kWarnNoSplit);
        return kStatusOk;
    }
    const uint32_t available = static_cast<uint32_t>(Available(dataEnd, offset));
    const uint32_t bytes = static_cast<uint32_t>(GetTagValue(r, kSlotStripByteCounts, 0));
    if (bytes == 0 || bytes >= available) return kStatusOk;

    const uint32_t n = available / bytes + (available % bytes != 0 ? 1 : 0);  // >= 2
    const uint32_t length = FieldLong(*r, kSlotImageLength);
    const uint32_t rowsPerPiece = length / (n - 1);
    if (rowsPerPiece == 0) {
        // More pieces than rows: the strip stays whole.
        WARN(0, kWarnNoSplit);
        return kStatusOk;
    }
    const uint32_t pieces = n + n / rowsPerPiece + (n % rowsPerPiece != 0 ? 1 : 0);
    if (pieces > kMaxSplitPieces) {
        WARN(0, kWarnNoSplit);
        return kStatusOk;
    }
    // (Never above 65535 for an image of at most 65535 rows.)
    uint32_t pieceRows = rowsPerPiece + rowsPerPiece / 10;
    const uint32_t pieceRowsCap = length > 65535 ? length : 65535;
    if (pieceRows > pieceRowsCap) pieceRows = pieceRowsCap;

    void* h[3] = {nullptr, nullptr, nullptr};
    uint8_t* p[3] = {nullptr, nullptr, nullptr};
    const uint32_t sizes[3] = {4 * pieces, 4 * pieces, 4 * pieces};
    for (int k = 0; k < 3; ++k) {
        if (GetItLockIt(sizes[k], &h[k], &p[k], r->allocGate) != kStatusOk) {
            for (int j = 0; j < k; ++j) UnlockItFreeIt(h[j]);
            return kStatusNoBlock;
        }
    }
    for (uint32_t i = 0; i < pieces; ++i) {
        std::memcpy(p[0] + 4 * i, &pieceRows, 4);
        std::memcpy(p[1] + 4 * i, &bytes, 4);
        const uint64_t at = offset + static_cast<uint64_t>(bytes) * i;
        const uint32_t at32 = at > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(at);
        std::memcpy(p[2] + 4 * i, &at32, 4);
    }
    InstallList(&r->fields[kSlotRowsPerStrip], kTagRowsPerStrip, kTypeLong, pieces, p[0]);
    InstallList(&r->fields[kSlotStripByteCounts], kTagStripByteCounts, kTypeLong, pieces, p[1]);
    InstallList(&r->fields[kSlotStripOffsets], kTagStripOffsets, kTypeLong, pieces, p[2]);
    *pieceRowsOut = pieceRows;
    return kStatusOk;
}


}  // namespace

// A Compression 6 image stored as one tile that covers the image: its JPEG
// data (at that tile) decode as one strip of the image's width when the
// tile is as many MCUs wide as the image (the tile's spare columns lie in
// the image's last MCU column); rows past the image are never decoded.
bool SingleJpegTile(const Imag* r) {
    if (FieldShort(*r, kSlotCompression) != 6) return false;
    if (!FieldPresent(*r, kSlotTileWidth) || !FieldPresent(*r, kSlotTileLength)) return false;
    const TField& tiles = r->fields[ChunkOffsetsSlot(*r)];
    if (!tiles.present || tiles.count != 1) return false;
    const uint32_t width = FieldLong(*r, kSlotImageWidth);
    const uint32_t tileWidth = FieldLong(*r, kSlotTileWidth);
    if (tileWidth < width || FieldLong(*r, kSlotTileLength) < FieldLong(*r, kSlotImageLength)) return false;
    uint32_t mcuWidth = 8;
    if (FieldShort(*r, kSlotPhotometric) == 6) {
        const uint32_t h = FieldValue(*r, kSlotYCbCrSubSampling, 0);
        mcuWidth = 8 * (h == 0 ? 2 : h);
    }
    return (tileWidth + mcuWidth - 1) / mcuWidth == (width + mcuWidth - 1) / mcuWidth;
}

namespace {

// What the checks learn of the image, in the order they learn it.
struct ImageFacts {
    HostFileHandle file;
    uint32_t tiffStart;
    InstanceRecord* inst;     // the stream (its 64-bit seek), when known
    uint32_t width, length;
    uint16_t compression;
    bool jpeg;                // Compression 6 or 7
    bool tiled;
    uint16_t offsetsSlot;     // the slots listing the chunks
    uint16_t countsSlot;
    bool strips;              // strips (not tiles) listed under StripOffsets
    uint16_t bits;
    uint16_t samples;
    uint16_t photometric;
    bool separate;            // separate planes
    uint64_t dataEnd;         // the TIFF data's end (set by CutByteCountsAtDataEnd)
    uint32_t pieceRows;       // rows of each piece of a divided PackBits strip
    bool twoDimensional;      // two-dimensional fax coding
};

int16_t CheckDimensions(Imag* r, ImageFacts& f) {
    if (!FieldPresent(*r, kSlotImageWidth)) return kCheckNoWidth;
    if (!FieldPresent(*r, kSlotImageLength)) return kCheckNoLength;
    f.width = FieldLong(*r, kSlotImageWidth);
    f.length = FieldLong(*r, kSlotImageLength);
    if (f.width == 0) return kCheckWidth;
    if (f.length == 0) return kCheckZeroLength;
    return kStatusOk;
}

// Chunks: strips under StripOffsets; tiles under TileOffsets, or in the
// older form under StripOffsets beside TileWidth and TileLength.
// stripCount counts the listed chunks, strips or tiles (JPEG tiles too,
// decoded one at a time into bands); an empty list is no chunks at all.
int16_t CheckChunkLists(Imag* r, ImageFacts& f) {
    f.compression = FieldShort(*r, kSlotCompression);
    f.jpeg = f.compression == 6 || f.compression == 7;
    f.tiled = FieldTiled(*r);
    f.offsetsSlot = ChunkOffsetsSlot(*r);
    f.countsSlot = ChunkCountsSlot(*r);
    f.strips = !f.tiled && FieldPresent(*r, kSlotStripOffsets);
    if (f.tiled && !FieldPresent(*r, f.offsetsSlot)) return kCheckTilesOnly;
    if (FieldPresent(*r, f.offsetsSlot)) {
        r->stripCount = r->fields[f.offsetsSlot].count;
        if (r->stripCount == 0) return kCheckNoStrips;
    } else {
        if (FieldPresent(*r, kSlotTileOffsets)) return kCheckTilesOnly;
        if (!f.jpeg) return kCheckNoStrips;
    }
    return kStatusOk;
}

// JPEG frames are at most 65535 pixels each way: a JPEG image past that is
// read only from tiles (each its own frame, through bands) of at most that.
int16_t CheckJpegDimensions(Imag* r, ImageFacts& f) {
    if (!f.jpeg || (f.width <= 65535 && f.length <= 65535)) return kStatusOk;
    const bool interchange = InterchangeStream(*r);
    if (f.tiled && !interchange && !SingleJpegTile(r) && FieldLong(*r, kSlotTileWidth) <= 65535 &&
        FieldLong(*r, kSlotTileLength) <= 65535)
        return kStatusOk;
    return kStatusDimensionTooLarge;
}

// The JPEG decoder reads below 4 GiB: JPEG data past it are refused.
int16_t CheckJpegBelow4GiB(Imag* r, ImageFacts& f) {
    if (f.jpeg && FieldPresent(*r, f.offsetsSlot) && r->fields[f.offsetsSlot].type == kTypeLong8)
        return kStatusBeyond4GiB;
    return kStatusOk;
}

// Samples are integers of 1 to 32 bits or of 64 bits (palette indices of
// up to 16 bits), or floating-point numbers (SampleFormat 3) of 16, 24, 32
// or 64 bits for grey, RGB and CMYK; every sample has the depth of the
// first one, and a BitsPerSample list shorter than the samples gives the
// first value for every sample. Complex samples are refused, and so is a
// list that mixes floating-point with integer samples.
int16_t CheckSampleDepths(Imag* r, ImageFacts& f) {
    f.bits = FieldShort(*r, kSlotBitsPerSample);
    const TField& formatField = r->fields[kSlotSampleFormat];
    const bool floating = formatField.present && FieldShort(*r, kSlotSampleFormat) == 3;
    for (uint32_t i = 0; formatField.present && i < formatField.count; ++i) {
        const uint32_t format = FieldValue(*r, kSlotSampleFormat, i);
        if (format != 1 && format != 2 && format != 3 && format != 4) return kCheckSampleFormat;
        if ((format == 3) != floating) return kCheckSampleFormat;
        if (!formatField.allocated && i >= 1) break;
    }
    const uint16_t photometric = FieldShort(*r, kSlotPhotometric);
    if (floating) {
        if (f.bits != 16 && f.bits != 24 && f.bits != 32 && f.bits != 64) return kCheckBitsPerSample;
        if (photometric != 0 && photometric != 1 && photometric != 2 && photometric != 5)
            return kCheckSampleFormat;
    } else if (!((f.bits >= 1 && f.bits <= 32) || f.bits == 64)) {
        return kCheckBitsPerSample;
    }
    if (photometric == 3 && f.bits > 16) return kCheckBitsPerSample;
    if (f.bits == 6) WARN(0, kWarnSixBits);
    const TField& bpsField = r->fields[kSlotBitsPerSample];
    for (uint32_t i = 1; bpsField.present && i < bpsField.count; ++i) {
        uint16_t v = 0;
        const uint8_t* base = bpsField.allocated ? bpsField.valueBlock : bpsField.inlineValues;
        if (base == nullptr || (!bpsField.allocated && i >= 2)) break;
        std::memcpy(&v, base + 2 * i, 2);
        if (v != f.bits) return kCheckBitsPerSample;
    }
    f.samples = FieldShort(*r, kSlotSamplesPerPixel);
    f.photometric = FieldShort(*r, kSlotPhotometric);
    if (f.samples > 1) {
        if (bpsField.count != f.samples) WARN(0, kWarnSampleCount);
        if (f.photometric != 2 && f.photometric != 6) WARN(0, kWarnSamplesNotRgb);
    }
    return kStatusOk;
}

// Separate planes are read for grey, RGB and CMYK samples (with extra
// samples), not for palette indices; JPEG data in separate planes for
// Compression 7 RGB, grey and CMYK (each plane's strips or tiles one-
// component streams), not old-style JPEG nor YCbCr planes.
int16_t CheckPlanarConfiguration(Imag* r, ImageFacts& f) {
    f.separate = FieldSeparatePlanes(*r);
    if (FieldPresent(*r, kSlotPlanarConfiguration) && f.samples > 1) {
        const uint16_t planar = FieldShort(*r, kSlotPlanarConfiguration);
        if (planar != 1 && planar != 2) return kCheckPlanar;
        const uint16_t photometric = f.photometric;
        if (f.separate && (f.compression == 6 || (photometric != 0 && photometric != 1 && photometric != 2 &&
                                                  photometric != 5)))
            return kCheckPlanar;
    }
    return kStatusOk;
}

// YCbCr samples outside JPEG are read in strips or tiles of 8-bit data
// units with a subsampling TIFF allows (default 2 x 2), chunky.
int16_t CheckPhotometric(Imag* r, ImageFacts& f) {
    const uint16_t photometric = f.photometric;
    if (photometric != 0 && photometric != 1 && photometric != 2 && photometric != 3 &&
        photometric != 5 && photometric != 6 && !LabSamples(*r) && !SgiLogSamples(*r))
        return kCheckPhotometric;
    // LogL (one 16-bit sample a pixel) and LogLuv (three 16-bit samples, as
    // libtiff writes them) come in SGILog data only (SGILog24, 34677, is
    // refused as a compression).
    if (SgiLogSamples(*r) && f.compression != 34677 &&
        (f.compression != 34676 || f.separate || f.bits != 16 || f.samples != (photometric == 32844 ? 1 : 3)))
        return kCheckPhotometric;
    // L*a*b*: 8- or 16-bit integer samples, three (and extra ones) a pixel,
    // chunky, outside JPEG.
    if (LabSamples(*r) && (f.jpeg || f.separate || f.samples < 3 || (f.bits != 8 && f.bits != 16) ||
                           FloatSamples(*r)))
        return kCheckPhotometric;
    if (!FieldPresent(*r, kSlotPhotometric)) WARN(0, kWarnNoPhotometric);
    if (photometric == 6 && !f.jpeg) {
        uint32_t h = FieldValue(*r, kSlotYCbCrSubSampling, 0);
        uint32_t v = FieldValue(*r, kSlotYCbCrSubSampling, 1);
        if (h == 0) h = 2;
        if (v == 0) v = 2;
        const bool allowed = (h == 1 || h == 2 || h == 4) && (v == 1 || v == 2 || v == 4) && v <= h;
        if (f.separate || f.samples != 3 || f.bits != 8 || !allowed) return kCheckYCbCrNotJpeg;
    }
    return kStatusOk;
}

// A compression without a decoder is refused here; one whose library this
// build lacks says which library. WebP data are 8-bit RGB or RGBA chunky
// pixels, JBIG data bilevel.
int16_t CheckCompression(Imag* r, ImageFacts& f) {
    const uint16_t compression = f.compression;
    if (compression == 1) WARN(0, kWarnUncompressed);
    if (IsLibraryCompression(compression)) {
        if (!LibraryCodecPresent(compression)) {
            switch (compression) {
                case kCompressionLzma: return kCheckNoLzmaLibrary;
                case kCompressionZstd: return kCheckNoZstdLibrary;
                case kCompressionWebp: return kCheckNoWebpLibrary;
                default: return kCheckNoJbigLibrary;
            }
        }
        if (compression == kCompressionWebp &&
            (f.bits != 8 || (f.samples != 3 && f.samples != 4) || f.separate || FloatSamples(*r)))
            return kCheckLibrarySamples;
        if (compression == kCompressionJbig && (f.bits != 1 || f.samples != 1)) return kCheckLibrarySamples;
        return kStatusOk;
    }
    // SGILog: LogL and LogLuv (checked with the photometric).
    if (compression == 34676) return SgiLogSamples(*r) ? kStatusOk : kCheckCompression;
    // NeXT 2-bit and ThunderScan 4-bit grey.
    if (compression == 32766 || compression == 32809) {
        const uint16_t bits = compression == 32766 ? 2 : 4;
        return f.bits == bits && f.samples == 1 && f.photometric <= 1 ? kStatusOk : kCheckRowCodingSamples;
    }
    // Fax codings hold one bit a pixel: rows of more samples or bits would be
    // decoded as that many pixels of one bit (and cost their whole width).
    if ((compression == 2 || compression == 3 || compression == 4) && (f.bits != 1 || f.samples != 1))
        return kCheckFaxSamples;
    if (compression != 1 && compression != 2 && compression != 3 && compression != 4 &&
        compression != 5 && !f.jpeg && compression != 8 && compression != 32773 &&
        compression != 32946)
        return kCheckCompression;
    if (compression == 32773 && f.bits != 1) WARN(0, kWarnPackBitsDepth);
    return kStatusOk;
}

// JPEG and YCbCr images: a YCbCrSubSampling factor of 0 is taken as 2.
int16_t DefaultSubsampling(Imag* r, ImageFacts& f) {
    if (!f.jpeg && f.photometric != 6) return kStatusOk;
    TField& sub = r->fields[kSlotYCbCrSubSampling];
    uint16_t v[2];
    std::memcpy(v, sub.inlineValues, 4);
    for (uint16_t& s : v)
        if (s == 0) s = 2;
    std::memcpy(sub.inlineValues, v, 4);
    if (sub.allocated && sub.valueBlock != nullptr && sub.count >= 2) std::memcpy(sub.valueBlock, v, 4);
    return kStatusOk;
}

int16_t CheckPredictor(Imag* r, ImageFacts& f) {
    const uint16_t predictor = FieldShort(*r, kSlotPredictor);
    if (predictor == 3) {
        // The floating-point predictor: over floating-point samples only.
        if (!FieldPresent(*r, kSlotSampleFormat) || FieldShort(*r, kSlotSampleFormat) != 3)
            return kCheckPredictor;
    } else if (predictor == 2) {
        // Every integer depth, in units of the sample; not over YCbCr data
        // units, whose samples are no row of pixels.
        if (f.photometric == 6 && !f.jpeg) return kCheckPredictorBits;
    } else if (predictor != 1) {
        return kCheckPredictor;
    }
    return kStatusOk;
}

// RowsPerStrip of 0, beyond the image, or of a single strip: the image's
// length.
int16_t DefaultRowsPerStrip(Imag* r, ImageFacts& f) {
    const uint32_t rps = FieldLong(*r, kSlotRowsPerStrip);
    if (rps > f.length || rps == 0 || r->stripCount == 1)
        SetFirstLong(&r->fields[kSlotRowsPerStrip], f.length);
    return kStatusOk;
}

// Byte counts are cut where the data ends, for every strip: a list claiming
// more than the file holds would size the strip buffers.
int16_t CutByteCountsAtDataEnd(Imag* r, ImageFacts& f) {
    if (f.inst != nullptr) {
        if (TiffDataEnd64(f.inst, &f.dataEnd) != kStatusOk) return kStatusFailed;
    } else {
        uint32_t end = 0;
        if (TiffDataEnd(f.file, f.tiffStart, &end) != kStatusOk) return kStatusFailed;
        f.dataEnd = end;
    }
    TField& counts = r->fields[f.countsSlot];
    if (f.tiled && !counts.present) return kCheckStripCounts;
    if ((f.strips || f.tiled) && counts.present) {
        if (counts.count < r->stripCount) return kCheckStripCounts;
        for (uint32_t i = 0; i < r->stripCount; ++i) {
            const uint64_t available = Available(f.dataEnd, FieldValue64(*r, f.offsetsSlot, i));
            if (FieldValue(*r, f.countsSlot, i) > available) {
                SetFieldValue(&counts, i, static_cast<uint32_t>(available));
                WARN(0, kWarnStripPastEnd);
                const uint64_t offset = FieldValue64(*r, f.offsetsSlot, i);
                if (r->cutChunks == 0 || offset < r->cutFrom) r->cutFrom = offset;
                ++r->cutChunks;
            }
        }
    }
    return kStatusOk;
}

// (Not for YCbCr data units, whose coded rows cover several image rows.)
int16_t SplitSinglePackBitsStrip(Imag* r, ImageFacts& f) {
    if (f.strips && !f.separate && r->fields[kSlotStripOffsets].count == 1 && f.compression == 32773 &&
        f.photometric != 6) {
        const int16_t split = SplitPackBitsStrip(r, f.dataEnd, &f.pieceRows);
        if (split != kStatusOk) {
            r->stripTablesComplete = 0;
            return split;
        }
    }
    return kStatusOk;
}

// Rows, as stored and as delivered, are at most kMaxRowBytes bytes: every
// row buffer is sized by them.
int16_t CheckRowSize(Imag* r, ImageFacts& f) {
    const uint64_t rowBytes = (static_cast<uint64_t>(f.width) * f.bits * f.samples + 7) / 8;
    if (rowBytes == 0 || rowBytes > kMaxRowBytes) return kCheckRowSize;
    // Samples delivered at 8 bits make rows of a byte a sample: grey and
    // palette depths other than 1, 4, 6 and 8 bits, and RGB and CMYK depths
    // other than 8 bits (1-bit RGB of three samples is delivered as stored).
    const bool greyOrPalette = f.photometric == 0 || f.photometric == 1 || f.photometric == 3;
    const bool widened = greyOrPalette ? f.bits < 8 && f.bits != 1 && f.bits != 4 && f.bits != 6
                                       : f.bits < 8 && !(f.bits == 1 && f.samples == 3 && f.photometric == 2);
    if (widened && uint64_t{f.width} * f.samples > kMaxRowBytes) return kCheckRowSize;
    if (f.bits < 8 && f.samples >= 3 && uint64_t{f.width} * 3 > kMaxRowBytes) return kCheckRowSize;
    // Palette indices of more than 8 bits are delivered as RGB pixels.
    if (f.photometric == 3 && f.bits > 8 && uint64_t{f.width} * 3 > kMaxRowBytes) return kCheckRowSize;
    r->bytesPerRow = static_cast<uint32_t>(rowBytes);
    const uint32_t stripRows = f.pieceRows != 0 ? f.pieceRows : FieldLong(*r, kSlotRowsPerStrip);
    if (static_cast<uint64_t>(stripRows) * r->bytesPerRow > kLargeStripBytes) WARN(0, kWarnLargeStrip);
    return kStatusOk;
}

// Two-dimensional fax rows are at most kMaxCcitt2dRowBytes bytes.
int16_t CheckFaxRowWidth(Imag* r, ImageFacts& f) {
    f.twoDimensional = f.compression == 4 || (f.compression == 3 && FieldPresent(*r, kSlotT4Options) &&
                                              (FieldLong(*r, kSlotT4Options) & 1u));
    if (f.twoDimensional && r->bytesPerRow > kMaxCcitt2dRowBytes) return kCheckWidth;
    return kStatusOk;
}

// Tiles: a tile row is at most kMaxRowBytes bytes like an image row, and
// every tile column starts on a byte (TIFF asks for widths that are
// multiples of 16).
int16_t CheckTileSize(Imag* r, ImageFacts& f) {
    if (!f.tiled) return kStatusOk;
    const uint32_t tileWidth = FieldLong(*r, kSlotTileWidth);
    const uint32_t tileLength = FieldLong(*r, kSlotTileLength);
    if (!FieldPresent(*r, kSlotTileWidth) || !FieldPresent(*r, kSlotTileLength) || tileWidth == 0 ||
        tileLength == 0)
        return kCheckTileSize;
    const uint64_t pixelBits = static_cast<uint64_t>(f.bits) * (f.separate ? 1 : f.samples);
    const uint64_t tileRowBytes = (tileWidth * pixelBits + 7) / 8;
    if (tileRowBytes > kMaxRowBytes || (tileWidth < f.width && (tileWidth * pixelBits) % 8 != 0))
        return kCheckTileSize;
    if (f.twoDimensional && tileRowBytes > kMaxCcitt2dRowBytes) return kCheckWidth;
    return kStatusOk;
}

// Strips without StripByteCounts: each strip runs to the next one's start,
// the last to the end of the data.
int16_t BuildMissingByteCounts(Imag* r, ImageFacts& f) {
    TField& counts = r->fields[f.countsSlot];
    if (counts.present || !f.strips) return kStatusOk;
    const uint64_t dataEnd = f.dataEnd;
    const uint32_t stripTotal = r->fields[kSlotStripOffsets].count;
    void* handle = nullptr;
    uint8_t* block = nullptr;
    if (GetItLockIt(4 * stripTotal, &handle, &block, r->allocGate) != kStatusOk) {
        // The slot stays absent, so nothing can read a list that is not there.
        r->stripTablesComplete = 0;
        return kStatusNoBlock;
    }
    for (uint32_t i = 0; i < stripTotal; ++i) {
        const uint64_t start = GetTagValue(r, kSlotStripOffsets, i);
        const uint64_t next = i + 1 < stripTotal ? GetTagValue(r, kSlotStripOffsets, i + 1) : dataEnd;
        uint64_t byteCount;
        if (next > start) {
            byteCount = next - start;
        } else {
            const uint64_t rest = dataEnd - start;  // unsigned, as the rule has it
            byteCount = rest < kMaxStripBytesWithoutEnd ? rest : kMaxStripBytesWithoutEnd;
        }
        // Never more than the data behind the strip holds (nor than a LONG).
        const uint64_t available = Available(dataEnd, start);
        if (byteCount > available) byteCount = available;
        if (byteCount > 0xFFFFFFFFu) byteCount = 0xFFFFFFFFu;
        const uint32_t count32 = static_cast<uint32_t>(byteCount);
        std::memcpy(block + 4 * i, &count32, 4);
    }
    InstallList(&counts, kTagStripByteCounts, kTypeLong, stripTotal, block);
    return kStatusOk;
}

// The checks in the order they apply: the first that fails gives the status.
using ImageCheck = int16_t (*)(Imag* r, ImageFacts& f);
constexpr ImageCheck kImageChecks[] = {
    CheckDimensions,      CheckChunkLists,       CheckJpegDimensions, CheckJpegBelow4GiB, CheckSampleDepths,      CheckPlanarConfiguration,
    CheckPhotometric,     CheckCompression,      DefaultSubsampling, CheckPredictor,
    DefaultRowsPerStrip,  CutByteCountsAtDataEnd, SplitSinglePackBitsStrip, CheckRowSize,
    CheckFaxRowWidth,     CheckTileSize,         BuildMissingByteCounts,
};

}  // namespace

bool ChunkCutAtDataEnd(const Imag& r, uint64_t offset) {
    return r.cutChunks != 0 && offset >= r.cutFrom;
}

int16_t CheckTiff(Imag* r, InstanceRecord* inst) {
    return CheckTiff(r, inst->work.fileHandle, inst->work.tiffStart, inst);
}

int16_t CheckTiff(Imag* r, HostFileHandle file, uint32_t tiffStart, InstanceRecord* inst) {
    r->stripTablesComplete = 1;
    r->cutChunks = 0;
    r->cutFrom = 0;
    if (!FieldPresent(*r, kSlotNewSubfileType)) WARN(0, kWarnNoSubfileType);
    ImageFacts facts{};
    facts.file = file;
    facts.tiffStart = tiffStart;
    facts.inst = inst;
    for (ImageCheck check : kImageChecks)
        if (const int16_t status = check(r, facts); status != kStatusOk) return status;
    return kStatusOk;
}
