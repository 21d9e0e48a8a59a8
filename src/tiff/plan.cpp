/*
 * Deciding an image's plan from its directory: the row source (strips,
 * bands of tiles or planes, one of the JPEG routes), the compression,
 * photometric and fax kinds, the row layout and what delivery does to each
 * row, and the strip geometry.
 */
#include "tiff/plan.h"

#include "base/codec_libraries.h"

#include "tiff/fields.h"
#include "tiff/image_record.h"
#include "tiff/validate.h"

namespace {

Compression CompressionOf(uint16_t code) {
    switch (code) {
        case 1: return Compression::None;
        case 2: return Compression::ModifiedHuffman;
        case 3: return Compression::T4;
        case 4: return Compression::T6;
        case 5: return Compression::Lzw;
        case 6: return Compression::OldJpeg;
        case 7: return Compression::Jpeg;
        case 8: case 32946: return Compression::Deflate;
        case 32773: return Compression::PackBits;
        case 32766: case 32809: case 34676: return Compression::RowCoded;
        default: return LibraryCodecPresent(code) ? Compression::Library : Compression::Other;
    }
}

Photometric PhotometricOf(uint16_t code) {
    switch (code) {
        case 0: return Photometric::WhiteIsZero;
        case 1: return Photometric::BlackIsZero;
        case 2: return Photometric::Rgb;
        case 3: return Photometric::Palette;
        case 5: return Photometric::Cmyk;
        case 6: return Photometric::YCbCr;
        default: return Photometric::Other;
    }
}

FaxKind FaxKindOf(const Imag& m, Compression c) {
    switch (c) {
        case Compression::ModifiedHuffman: return FaxKind::ModifiedHuffman;
        case Compression::T6: return FaxKind::T6;
        case Compression::T4:
            return FieldPresent(m, kSlotT4Options) && (FieldLong(m, kSlotT4Options) & 1u)
                       ? FaxKind::T4TwoDimensional
                       : FaxKind::T4OneDimensional;
        default: return FaxKind::None;
    }
}

RowSource SourceOf(const Imag& m, Compression c) {
    if (c == Compression::OldJpeg || c == Compression::Jpeg) {
        // The interchange stream is only taken for JPEG-compressed images: an
        // image of another compression is read from its strips. A tiled
        // image that holds one is read from it too.
        if (InterchangeStream(m)) return RowSource::JpegInterchange;
        // JPEG tiles, and JPEG strips of separate planes, are read by the
        // band reader, each chunk decoded into the band; an old-style JPEG
        // image in one tile that covers it is one strip.
        if (c == Compression::Jpeg && FieldSeparatePlanes(m)) return RowSource::Bands;
        if (FieldTiled(m) && (c == Compression::Jpeg || !SingleJpegTile(&m))) return RowSource::Bands;
        return c == Compression::Jpeg ? RowSource::JpegStripStreams : RowSource::JpegFields;
    }
    return FieldTiled(m) || FieldSeparatePlanes(m) ? RowSource::Bands : RowSource::Strips;
}

}  // namespace

void PlanAlpha(const Imag& m, ImagePlan* p) {
    if (p->jpegPath || p->deliveredBits != 8 || !FieldPresent(m, kSlotExtraSamples)) return;
    const uint32_t extra = FieldValue(m, kSlotExtraSamples, 0);
    if (extra != 1 && extra != 2) return;
    const uint16_t spp = p->samplesPerPixel;
    uint8_t kept;
    if (p->photometric == Photometric::Rgb && spp >= 4)
        kept = 4;
    else if ((p->photometric == Photometric::WhiteIsZero || p->photometric == Photometric::BlackIsZero) &&
             spp >= 2)
        kept = 2;
    else
        return;
    p->alpha = static_cast<uint8_t>(extra);
    p->keepWithAlpha = spp > kept ? kept : 0;
    p->keepRgb = 0;
    p->firstSample = 0;
    p->asDecoded = !p->invert && !p->expandBits && !p->cmykToRgb && !p->keepWithAlpha;
}

ImagePlan PlanImage(const Imag& m, bool readable, uint16_t deliveredBits,
                    uint32_t deliveredRowBytes, bool faxByPhotometric) {
    ImagePlan p{};
    p.compressionCode = FieldShort(m, kSlotCompression);
    p.compression = CompressionOf(p.compressionCode);
    p.photometric = PhotometricOf(FieldShort(m, kSlotPhotometric));
    p.fax = FaxKindOf(m, p.compression);
    const RowSource source = SourceOf(m, p.compression);
    p.source = readable ? source : RowSource::Refused;
    p.jpegPath = source == RowSource::JpegInterchange || source == RowSource::JpegStripStreams ||
                 source == RowSource::JpegFields;

    p.width = FieldLong(m, kSlotImageWidth);
    p.length = FieldLong(m, kSlotImageLength);
    p.bitsPerSample = FieldShort(m, kSlotBitsPerSample);
    p.samplesPerPixel = FieldShort(m, kSlotSamplesPerPixel);
    p.bytesPerRow = m.bytesPerRow;
    p.deliveredBits = deliveredBits;
    p.deliveredRowBytes = deliveredRowBytes;
    p.banded = FieldTiled(m) || FieldSeparatePlanes(m);
    p.fillOrderReversed = FieldPresent(m, kSlotFillOrder) && FieldShort(m, kSlotFillOrder) == 2;
    const uint16_t predictor = FieldShort(m, kSlotPredictor);
    p.predictor = predictor == 2 || predictor == 3 ? static_cast<uint8_t>(predictor) : 0;

    // What delivery does is decided on the rows as the strip reader hands
    // them over.
    const uint16_t bits = deliveredBits, spp = p.samplesPerPixel;
    const uint16_t photometric = FieldShort(m, kSlotPhotometric);
    p.firstSample = FirstSampleOnly(photometric, spp) && !PaletteAsRgb(m);
    p.expandBits = bits == 1 && spp == 3 && !p.firstSample;
    // Fax codings write 1 for black: BlackIsZero rows of them are inverted,
    // so that a white run is white, unless the host has fax images take
    // PhotometricInterpretation as other images do.
    p.invert = !faxByPhotometric && p.photometric == Photometric::BlackIsZero && bits == 1 &&
               p.fax != FaxKind::None;
    p.keepRgb = p.photometric == Photometric::Rgb && spp >= 4;
    p.cmykToRgb = p.photometric == Photometric::Cmyk;
    p.asDecoded = !p.invert && !p.expandBits && !p.firstSample && !p.keepRgb && !p.cmykToRgb;
    p.whiteIsZero = photometric == 0;

    uint32_t rps = FieldLong(m, kSlotRowsPerStrip);
    if (rps == 0 || rps > p.length) rps = p.length;
    p.rowsPerStrip = rps == 0 ? 1 : rps;
    p.stripCount = m.stripCount;
    p.splitPackBits = p.compression == Compression::PackBits && m.stripCount == 1 &&
                      m.fields[kSlotRowsPerStrip].allocated && GetTagCount(&m, kSlotStripOffsets) > 1;
    return p;
}
