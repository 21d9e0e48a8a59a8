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

#include "tiff/entries.h"
#include "tiff/image_record.h"
#include "tiff/read.h"

void WARN(int16_t, int16_t) {}

namespace {

constexpr uint16_t kTagRowsPerStrip = 278;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint32_t kMaxStripBytesWithoutEnd = 4096;
constexpr uint32_t kLargeStripBytes = 12288;
constexpr uint32_t kMaxCcitt2dRowBytes = 4096;

bool Present(const Imag* r, uint16_t slot) { return r->fields[slot].present != 0; }

// Writes value i of a SHORT or LONG list where it lives; the first value is
// also kept in inlineValues. Indexes past the list are ignored.
void SetListValue(TField* f, uint32_t i, uint32_t value) {
    if (i >= f->count) return;
    const uint32_t size = f->type == kTypeShort ? 2 : 4;
    uint8_t* base = f->allocated ? f->valueBlock : f->inlineValues;
    if (base == nullptr || (!f->allocated && (i + 1) * size > 4)) return;
    if (size == 2) {
        const uint16_t v = static_cast<uint16_t>(value > 65535 ? 65535 : value);
        std::memcpy(base + 2 * i, &v, 2);
    } else {
        std::memcpy(base + 4 * i, &value, 4);
    }
    if (f->allocated && i * size < 4) std::memcpy(f->inlineValues, f->valueBlock, 4);
}

void SetFirstShort(TField* f, uint16_t value) {
    std::memcpy(f->inlineValues, &value, 2);
    if (f->allocated && f->valueBlock != nullptr && f->count > 0)
        std::memcpy(f->valueBlock, &value, 2);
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

uint32_t Available(uint32_t dataEnd, uint32_t offset) {
    return dataEnd > offset ? dataEnd - offset : 0;
}

// Splits one PackBits strip whose byte count is smaller than the data
// behind it into equal pieces (see CheckTiff step 15). 0, or
// kStatusNoBlock when the lists cannot be allocated (then nothing of
// the record changes).
int16_t SplitPackBitsStrip(Imag* r, uint32_t dataEnd, uint32_t* pieceRowsOut) {
    const uint32_t offset = GetTagValue(r, kSlotStripOffsets, 0);
    const uint32_t available = Available(dataEnd, offset);
    const uint32_t bytes = GetTagValue(r, kSlotStripByteCounts, 0);
    if (bytes == 0 || bytes >= available) return kStatusOk;

    const uint32_t n = available / bytes + (available % bytes != 0 ? 1 : 0);  // >= 2
    const uint32_t rowsPerPiece = fieldShort(*r, kSlotImageLength) / (n - 1);
    if (rowsPerPiece == 0) {
        // More pieces than rows: the strip stays whole.
        WARN(0, kWarnNoSplit);
        return kStatusOk;
    }
    const uint32_t pieces = n + n / rowsPerPiece + (n % rowsPerPiece != 0 ? 1 : 0);
    if (pieces > kMaxFieldItems) {
        WARN(0, kWarnNoSplit);
        return kStatusOk;
    }
    uint32_t pieceRows = rowsPerPiece + rowsPerPiece / 10;
    if (pieceRows > 65535) pieceRows = 65535;

    void* h[3] = {nullptr, nullptr, nullptr};
    uint8_t* p[3] = {nullptr, nullptr, nullptr};
    const uint32_t sizes[3] = {2 * pieces, 4 * pieces, 4 * pieces};
    for (int k = 0; k < 3; ++k) {
        if (GetItLockIt(sizes[k], &h[k], &p[k]) != kStatusOk) {
            for (int j = 0; j < k; ++j) UnlockItFreeIt(h[j]);
            return kStatusNoBlock;
        }
    }
    for (uint32_t i = 0; i < pieces; ++i) {
        const uint16_t rows = static_cast<uint16_t>(pieceRows);
        std::memcpy(p[0] + 2 * i, &rows, 2);
        std::memcpy(p[1] + 4 * i, &bytes, 4);
        const uint64_t at = static_cast<uint64_t>(offset) + static_cast<uint64_t>(bytes) * i;
        const uint32_t at32 = at > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(at);
        std::memcpy(p[2] + 4 * i, &at32, 4);
    }
    InstallList(&r->fields[kSlotRowsPerStrip], kTagRowsPerStrip, kTypeShort, pieces, p[0]);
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
    if (fieldShort(*r, kSlotCompression) != 6) return false;
    if (!Present(r, kSlotTileWidth) || !Present(r, kSlotTileLength)) return false;
    const TField& tiles = r->fields[chunkOffsetsSlot(*r)];
    if (!tiles.present || tiles.count != 1) return false;
    const uint32_t width = fieldShort(*r, kSlotImageWidth);
    const uint32_t tileWidth = fieldShort(*r, kSlotTileWidth);
    if (tileWidth < width || fieldShort(*r, kSlotTileLength) < fieldShort(*r, kSlotImageLength)) return false;
    uint32_t mcuWidth = 8;
    if (fieldShort(*r, kSlotPhotometric) == 6) {
        const uint32_t h = fieldValue(*r, kSlotYCbCrSubSampling, 0);
        mcuWidth = 8 * (h == 0 ? 2 : h);
    }
    return (tileWidth + mcuWidth - 1) / mcuWidth == (width + mcuWidth - 1) / mcuWidth;
}

int16_t CheckTiff(Imag* r, HostFileHandle file, uint32_t tiffStart) {
    // 1.
    r->stripTablesComplete = 1;

    // 2.
    if (!Present(r, kSlotNewSubfileType)) WARN(0, kWarnNoSubfileType);

    // 3.
    if (!Present(r, kSlotImageWidth)) return kCheckNoWidth;
    if (!Present(r, kSlotImageLength)) return kCheckNoLength;
    const uint16_t width = fieldShort(*r, kSlotImageWidth);
    const uint16_t length = fieldShort(*r, kSlotImageLength);
    if (width == 0) return kCheckWidth;
    if (length == 0) return kCheckZeroLength;

    // 4. Chunks: strips under StripOffsets; tiles under TileOffsets, or in
    // the older form under StripOffsets beside TileWidth and TileLength.
    // stripCount counts the listed chunks, strips or tiles (JPEG tiles
    // too, decoded one at a time into bands); an empty list is no chunks
    // at all.
    const uint16_t compression = fieldShort(*r, kSlotCompression);
    const bool jpeg = compression == 6 || compression == 7;
    const bool tiled = fieldTiled(*r);
    const uint16_t offsetsSlot = chunkOffsetsSlot(*r);
    const uint16_t countsSlot = chunkCountsSlot(*r);
    const bool strips = !tiled && Present(r, kSlotStripOffsets);
    if (tiled && !Present(r, offsetsSlot)) return kCheckTilesOnly;
    if (Present(r, offsetsSlot)) {
        r->stripCount = static_cast<uint16_t>(r->fields[offsetsSlot].count);
        if (r->stripCount == 0) return kCheckNoStrips;
    } else {
        if (Present(r, kSlotTileOffsets)) return kCheckTilesOnly;
        if (!jpeg) return kCheckNoStrips;
    }

    // 5. Every sample must have the depth of the first one: an integer
    // depth from 1 to 16, or 32 (palette indices up to 8 bits). Integer
    // samples only: floating-point and complex ones are refused.
    const uint16_t bits = fieldShort(*r, kSlotBitsPerSample);
    if (!((bits >= 1 && bits <= 16) || bits == 32)) return kCheckBitsPerSample;
    if (fieldShort(*r, kSlotPhotometric) == 3 && bits > 8) return kCheckBitsPerSample;
    const TField& formatField = r->fields[kSlotSampleFormat];
    for (uint32_t i = 0; formatField.present && i < formatField.count; ++i) {
        const uint32_t format = fieldValue(*r, kSlotSampleFormat, i);
        if (format != 1 && format != 2 && format != 4) return kCheckSampleFormat;
        if (!formatField.allocated && i >= 1) break;
    }
    if (bits == 6) WARN(0, kWarnSixBits);
    const TField& bpsField = r->fields[kSlotBitsPerSample];
    for (uint32_t i = 1; bpsField.present && i < bpsField.count; ++i) {
        uint16_t v = 0;
        const uint8_t* base = bpsField.allocated ? bpsField.valueBlock : bpsField.inlineValues;
        if (base == nullptr || (!bpsField.allocated && i >= 2)) break;
        std::memcpy(&v, base + 2 * i, 2);
        if (v != bits) return kCheckBitsPerSample;
    }

    // 6.
    const uint16_t samples = fieldShort(*r, kSlotSamplesPerPixel);
    const uint16_t photometric = fieldShort(*r, kSlotPhotometric);
    if (samples > 1) {
        if (bpsField.count != samples) WARN(0, kWarnSampleCount);
        if (photometric != 2 && photometric != 6) WARN(0, kWarnSamplesNotRgb);
    }

    // 7. Separate planes are read for grey, RGB and CMYK samples (with
    // extra samples), not for palette indices or JPEG data.
    const bool separate = fieldSeparatePlanes(*r);
    if (Present(r, kSlotPlanarConfiguration) && samples > 1) {
        const uint16_t planar = fieldShort(*r, kSlotPlanarConfiguration);
        if (planar != 1 && planar != 2) return kCheckPlanar;
        if (separate && (jpeg || (photometric != 0 && photometric != 1 && photometric != 2 &&
                                  photometric != 5)))
            return kCheckPlanar;
    }

    // 8. YCbCr samples outside JPEG are read in strips of 8-bit data units
    // with a subsampling TIFF allows (default 2 x 2), chunky.
    if (photometric != 0 && photometric != 1 && photometric != 2 && photometric != 3 &&
        photometric != 5 && photometric != 6)
        return kCheckPhotometric;
    if (!Present(r, kSlotPhotometric)) WARN(0, kWarnNoPhotometric);
    if (photometric == 6 && !jpeg) {
        uint32_t h = fieldValue(*r, kSlotYCbCrSubSampling, 0);
        uint32_t v = fieldValue(*r, kSlotYCbCrSubSampling, 1);
        if (h == 0) h = 2;
        if (v == 0) v = 2;
        const bool allowed = (h == 1 || h == 2 || h == 4) && (v == 1 || v == 2 || v == 4) && v <= h;
        if (tiled || separate || samples != 3 || bits != 8 || !allowed) return kCheckYCbCrNotJpeg;
    }

    // 9. A compression without a decoder is refused here.
    if (compression == 1) WARN(0, kWarnUncompressed);
    if (compression != 1 && compression != 2 && compression != 3 && compression != 4 &&
        compression != 5 && !jpeg && compression != 8 && compression != 32773 &&
        compression != 32946)
        return kCheckCompression;

    // 10.
    if (compression == 32773 && bits != 1) WARN(0, kWarnPackBitsDepth);

    // 11.
    if (jpeg || photometric == 6) {
        TField& sub = r->fields[kSlotYCbCrSubSampling];
        uint16_t v[2];
        std::memcpy(v, sub.inlineValues, 4);
        for (uint16_t& s : v)
            if (s == 0) s = 2;
        std::memcpy(sub.inlineValues, v, 4);
        if (sub.allocated && sub.valueBlock != nullptr && sub.count >= 2)
            std::memcpy(sub.valueBlock, v, 4);
    }

    // 12.
    const uint16_t predictor = fieldShort(*r, kSlotPredictor);
    if (predictor == 2) {
        // Every integer depth, in units of the sample; not over YCbCr
        // data units, whose samples are no row of pixels.
        if (photometric == 6 && !jpeg) return kCheckPredictorBits;
    } else if (predictor != 1) {
        return kCheckPredictor;
    }

    // 13.
    const uint16_t rps = fieldShort(*r, kSlotRowsPerStrip);
    if (rps > length || rps == 0 || r->stripCount == 1)
        SetFirstShort(&r->fields[kSlotRowsPerStrip], length);

    // 14. Byte counts are cut where the data ends, for every strip: a list
    // claiming more than the file holds would size the strip buffers.
    uint32_t dataEnd = 0;
    if (TiffDataEnd(file, tiffStart, &dataEnd) != kStatusOk) return kStatusFailed;
    TField& counts = r->fields[countsSlot];
    if (tiled && !counts.present) return kCheckStripCounts;
    if ((strips || tiled) && counts.present) {
        if (counts.count < r->stripCount) return kCheckStripCounts;
        for (uint32_t i = 0; i < r->stripCount; ++i) {
            const uint32_t available = Available(dataEnd, fieldValue(*r, offsetsSlot, i));
            if (fieldValue(*r, countsSlot, i) > available) {
                SetListValue(&counts, i, available);
                WARN(0, kWarnStripPastEnd);
            }
        }
    }

    // 15.
    uint32_t pieceRows = 0;
    // (Not for YCbCr data units, whose coded rows cover several image rows.)
    if (strips && !separate && r->fields[kSlotStripOffsets].count == 1 && compression == 32773 &&
        photometric != 6) {
        const int16_t split = SplitPackBitsStrip(r, dataEnd, &pieceRows);
        if (split != kStatusOk) {
            r->stripTablesComplete = 0;
            return split;
        }
    }

    // 16. Rows are 16-bit quantities everywhere downstream.
    const uint64_t rowBytes =
        (static_cast<uint64_t>(width) * bits * samples + 7) / 8;
    if (rowBytes == 0 || rowBytes > 65535) return kCheckRowSize;
    // Samples delivered at 8 bits make rows of a byte a sample.
    if (bits < 8 && bits != 1 && bits != 4 && bits != 6 && uint64_t{width} * samples > 65535)
        return kCheckRowSize;
    if (bits < 8 && samples >= 3 && uint64_t{width} * 3 > 65535) return kCheckRowSize;
    r->bytesPerRow = static_cast<uint16_t>(rowBytes);

    // 17.
    const uint32_t stripRows = pieceRows != 0 ? pieceRows : fieldShort(*r, kSlotRowsPerStrip);
    if (static_cast<uint64_t>(stripRows) * r->bytesPerRow > kLargeStripBytes)
        WARN(0, kWarnLargeStrip);

    // 18.
    const bool twoDimensional =
        compression == 4 ||
        (compression == 3 && Present(r, kSlotT4Options) && (fieldLong(*r, kSlotT4Options) & 1u));
    if (twoDimensional && r->bytesPerRow > kMaxCcitt2dRowBytes) return kCheckWidth;

    // Tiles: a tile row is a 16-bit quantity like an image row, and every
    // tile column starts on a byte (TIFF asks for widths that are multiples
    // of 16).
    if (tiled) {
        const uint32_t tileWidth = fieldShort(*r, kSlotTileWidth);
        const uint32_t tileLength = fieldShort(*r, kSlotTileLength);
        if (!Present(r, kSlotTileWidth) || !Present(r, kSlotTileLength) || tileWidth == 0 ||
            tileLength == 0)
            return kCheckTileSize;
        const uint64_t pixelBits = static_cast<uint64_t>(bits) * (separate ? 1 : samples);
        const uint64_t tileRowBytes = (tileWidth * pixelBits + 7) / 8;
        if (tileRowBytes > 65535 || (tileWidth < width && (tileWidth * pixelBits) % 8 != 0))
            return kCheckTileSize;
        if (twoDimensional && tileRowBytes > kMaxCcitt2dRowBytes) return kCheckWidth;
    }

    // 19.
    if (counts.present || !strips) return kStatusOk;
    const uint32_t stripTotal = r->fields[kSlotStripOffsets].count;
    void* handle = nullptr;
    uint8_t* block = nullptr;
    if (GetItLockIt(4 * stripTotal, &handle, &block) != kStatusOk) {
        // The slot stays absent, so nothing can read a list that is not there.
        r->stripTablesComplete = 0;
        return kStatusNoBlock;
    }
    for (uint32_t i = 0; i < stripTotal; ++i) {
        const uint32_t start = GetTagValue(r, kSlotStripOffsets, static_cast<uint16_t>(i));
        const uint32_t next = i + 1 < stripTotal
                                  ? GetTagValue(r, kSlotStripOffsets, static_cast<uint16_t>(i + 1))
                                  : dataEnd;
        uint32_t byteCount;
        if (next > start) {
            byteCount = next - start;
        } else {
            const uint32_t rest = dataEnd - start;  // unsigned, as the rule has it
            byteCount = rest < kMaxStripBytesWithoutEnd ? rest : kMaxStripBytesWithoutEnd;
        }
        // Never more than the data behind the strip holds.
        const uint32_t available = Available(dataEnd, start);
        if (byteCount > available) byteCount = available;
        std::memcpy(block + 4 * i, &byteCount, 4);
    }
    InstallList(&counts, kTagStripByteCounts, kTypeLong, stripTotal, block);
    return kStatusOk;
}
