/*
 * Row conversion of the strip reader (see row_conversion.h). What a kind
 * needs is decided from the directory fields once; the tables (sample
 * values to bytes, YCbCr codes to RGB terms) are built at set-up.
 */
#include "strips/row_conversion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/cmyk.h"
#include "base/status.h"
#include "codecs/float_samples.h"
#include "codecs/sample_select.h"
#include "codecs/sgilog.h"
#include "strips/strip_reader.h"
#include "tiff/fields.h"
#include "tiff/plan.h"

namespace {

// Spare zeroed bytes past the end of both row buffers; they also keep every calloc request above
// zero bytes, so a null result there can only mean that memory ran out.
constexpr uint32_t kRowSlack = 16;

bool IsJpeg(uint16_t compression) { return compression == 6 || compression == 7; }

// Without a SampleFormat field the samples count as unsigned; 2 is TIFF's code for two's
// complement integers.
bool Signed(const Imag& m) {
    return FieldPresent(m, kSlotSampleFormat) && FieldShort(m, kSlotSampleFormat) == 2;
}

// Asked for gray and palette images only; RowConversionOf tests the RGB and CMYK depths itself.
bool StoredAsDelivered(uint16_t bits) { return bits == 1 || bits == 4 || bits == 6 || bits == 8; }

// The rational values of a field kept as RATIONAL (YCbCrCoefficients), or
// the integer values of one kept as LONG (ReferenceBlackWhite); the
// defaults stay where the field has fewer values.
void FieldNumbers(const Imag& m, uint16_t slot, double* values, uint32_t n) {
    const TField& f = m.fields[slot];
    if (!f.present) return;
    const uint8_t* base = f.allocated ? f.valueBlock : f.inlineValues;
    if (base == nullptr) return;
    if (f.type == 5) {
        if (!f.allocated) return;  // RATIONALs never fit the entry
        for (uint32_t i = 0; i < n && i < f.count; ++i) {
            uint32_t num, den;
            std::memcpy(&num, base + 8 * size_t{i}, 4);
            std::memcpy(&den, base + 8 * size_t{i} + 4, 4);
            // A zero denominator leaves the default of that one value in place; 299/1000 gives
            // 0.299.
            if (den != 0) values[i] = static_cast<double>(num) / den;
        }
        return;
    }
    for (uint32_t i = 0; i < n && i < f.count; ++i) values[i] = FieldValue(m, slot, i);
}

}  // namespace

bool YCbCrFieldsOf(const Imag& m, double coefficients[3], double referenceBlackWhite[6]) {
    std::memcpy(coefficients, kYCbCrDefaultCoefficients, sizeof kYCbCrDefaultCoefficients);
    std::memcpy(referenceBlackWhite, kYCbCrDefaultReferenceBlackWhite,
                sizeof kYCbCrDefaultReferenceBlackWhite);
    FieldNumbers(m, kSlotYCbCrCoefficients, coefficients, 3);
    FieldNumbers(m, kSlotReferenceBlackWhite, referenceBlackWhite, 6);
    bool differ = false;
    for (int i = 0; i < 3; ++i) differ |= coefficients[i] != kYCbCrDefaultCoefficients[i];
    for (int i = 0; i < 6; ++i) differ |= referenceBlackWhite[i] != kYCbCrDefaultReferenceBlackWhite[i];
    return differ;
}

RowConversionKind RowConversionOf(const Imag& m) {
    const uint16_t compression = FieldShort(m, kSlotCompression);
    if (IsJpeg(compression)) return kRowAsDecoded;
    const uint16_t photometric = FieldShort(m, kSlotPhotometric);
    const uint16_t bits = FieldShort(m, kSlotBitsPerSample);
    const uint16_t spp = FieldShort(m, kSlotSamplesPerPixel);
    if (photometric == 6) return kRowYCbCr;
    if (FloatSamples(m)) return kRowFloat;
    if (LabSamples(m)) return kRowLab;
    if (SgiLogSamples(m)) return photometric == 32844 ? kRowLogL : kRowLogLuv;
    if (PaletteAsRgb(m)) return kRowPaletteRgb;
    const bool isSigned = Signed(m) && photometric != 3;
    if (photometric == 0 || photometric == 1 || photometric == 3) {
        if (!StoredAsDelivered(bits)) return kRowTo8;
        return isSigned ? kRowSignedOffset : kRowAsDecoded;
    }
    // RGB and CMYK: 8-bit samples, and 1-bit RGB (widened on delivery).
    if (bits == 8) return isSigned ? kRowSignedOffset : kRowAsDecoded;
    if (bits == 1 && spp == 3 && photometric == 2 && !isSigned) return kRowAsDecoded;
    return kRowTo8;
}

uint16_t DeliveredBits(const Imag& m) {
    const RowConversionKind kind = RowConversionOf(m);
    return kind == kRowAsDecoded || kind == kRowSignedOffset ? FieldShort(m, kSlotBitsPerSample) : 8;
}

uint32_t DeliveredRowBytes(const Imag& m) {
    // (Saturated: a refused directory may name any width.)
    const uint64_t width = FieldLong(m, kSlotImageWidth);
    uint64_t bytes = m.bytesPerRow;
    switch (RowConversionOf(m)) {
        case kRowTo8:
        case kRowFloat: bytes = width * FieldShort(m, kSlotSamplesPerPixel); break;
        case kRowYCbCr:
        case kRowPaletteRgb:
        case kRowLab:
        case kRowLogLuv: bytes = width * 3u; break;
        case kRowLogL: bytes = width; break;
        default: break;
    }
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

uint32_t StoredGroupRows(const Imag& m) {
    if (RowConversionOf(m) != kRowYCbCr) return 1;
    const uint32_t v = FieldValue(m, kSlotYCbCrSubSampling, 1);
    // Zero is read as 2, TIFF's default subsampling. StoredGroupBytes and OpenRowConversion use
    // the same fallback and must keep agreeing, since the strip buffer is sized by one and its
    // rows are converted by the other.
    return v == 0 ? 2 : v;
}

uint32_t StoredGroupBytes(const Imag& m) {
    if (RowConversionOf(m) != kRowYCbCr) return m.bytesPerRow;
    uint32_t h = FieldValue(m, kSlotYCbCrSubSampling, 0);
    if (h == 0) h = 2;
    const uint64_t bytes = YCbCrUnitRowBytes(FieldLong(m, kSlotImageWidth), h, StoredGroupRows(m));
    return bytes > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(bytes);
}

int16_t OpenRowConversion(StripReader* reader, const Imag& image) {
    const Imag* r = &image;
    CloseRowConversion(reader);
    const RowConversionKind kind = RowConversionOf(*r);
    if (kind == kRowAsDecoded) return 0;
    auto* c = static_cast<RowConversion*>(GatedCalloc(reader->gate, 1, sizeof(RowConversion)));
    if (c == nullptr) return kStatusNoMemory;
    reader->rowConversion = c;
    c->kind = kind;
    const uint16_t bits = FieldShort(*r, kSlotBitsPerSample);
    c->bits = bits;
    c->width = FieldLong(*r, kSlotImageWidth);
    c->storedBytes = r->bytesPerRow;
    c->sampleCount = uint32_t{FieldLong(*r, kSlotImageWidth)} * FieldShort(*r, kSlotSamplesPerPixel);
    if (kind == kRowTo8 &&
        !SampleConversionInit(&c->samples, bits, r->byteOrder == 0x4D4D, Signed(*r),
                              FieldShort(*r, kSlotPhotometric) == 3))
        return kStatusNoMemory;  // never for a validated image
    c->samplesPerPixel = FieldShort(*r, kSlotSamplesPerPixel);
    c->bigEndian = r->byteOrder == 0x4D4D;
    if (kind == kRowLab) LabConverterInit(&c->lab, FieldShort(*r, kSlotPhotometric), bits, c->bigEndian);
    if (kind == kRowPaletteRgb) {
        // The map's three tables of 16-bit values, each as many entries as
        // a third of the map: their high bytes. Entries it leaves out are black.
        const TField& map = r->fields[kSlotColorMap];
        const uint32_t n = map.present ? map.count / 3 : 0;
        c->colourCount = std::min<uint32_t>(n, 1u << bits);
        c->colours = static_cast<uint8_t*>(GatedCalloc(reader->gate, size_t{c->colourCount} * 3 + 3, 1));
        if (c->colours == nullptr) return kStatusNoMemory;
        for (uint32_t i = 0; i < c->colourCount; ++i)
            for (uint32_t k = 0; k < 3; ++k)
                c->colours[3 * i + k] = static_cast<uint8_t>(FieldValue(*r, kSlotColorMap, k * n + i) >> 8);
        if (c->samplesPerPixel > 1 &&
            (c->indices = static_cast<uint8_t*>(GatedCalloc(reader->gate, uint64_t{r->bytesPerRow} + kRowSlack, 1))) == nullptr)
            return kStatusNoMemory;
    }
    if (kind == kRowYCbCr) {
        c->h = FieldValue(*r, kSlotYCbCrSubSampling, 0);
        c->v = StoredGroupRows(*r);
        if (c->h == 0) c->h = 2;
        double coefficients[3], rbw[6];
        YCbCrFieldsOf(*r, coefficients, rbw);
        YCbCrConverterInit(&c->ycbcr, coefficients, rbw);
    }
    const uint64_t rowBytes = uint64_t{DeliveredRowBytes(*r)} + kRowSlack;
    const uint64_t storedBytes = uint64_t{r->bytesPerRow} + kRowSlack;
    c->row = static_cast<uint8_t*>(GatedCalloc(reader->gate, rowBytes, 1));
    c->stored = static_cast<uint8_t*>(GatedCalloc(reader->gate, storedBytes, 1));
    return c->row != nullptr && c->stored != nullptr ? 0 : kStatusNoMemory;
}

void CloseRowConversion(StripReader* reader) {
    RowConversion* c = reader->rowConversion;
    if (c == nullptr) return;
    std::free(c->row);
    std::free(c->stored);
    std::free(c->colours);
    std::free(c->indices);
    std::free(c);
    reader->rowConversion = nullptr;
}

namespace {

// Whether the n bytes at p are all zero (the first nonzero byte ends the look).
bool AllZero(const uint8_t* p, uint32_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

}  // namespace

const uint8_t* ConvertStoredRow(RowConversion& c, const uint8_t* stored, uint32_t line) {
    // A row of zero bytes (rows the data do not reach) converts as the one
    // before it did: its conversion is kept (not for YCbCr data units,
    // whose rows differ by line).
    const bool blank = c.kind != kRowYCbCr && c.kind != kRowAsDecoded && AllZero(stored, c.storedBytes);
    if (blank && c.blankHeld) return c.row;
    c.blankHeld = 0;
    switch (c.kind) {
        case kRowTo8:
            SamplesTo8(c.samples, stored, c.sampleCount, c.row);
            break;
        case kRowSignedOffset:
            std::memcpy(c.row, stored, c.storedBytes);
            OffsetSignedSamples(c.bits, c.row, c.sampleCount);
            break;
        case kRowYCbCr:
            YCbCrUnitRowToRgb(c.ycbcr, stored, c.width, c.h, c.v, line, c.row);
            break;
        case kRowFloat:
            FloatSamplesTo8(stored, c.sampleCount, c.bits, c.bigEndian, c.row);
            break;
        case kRowLab:
            LabRowToRgb(c.lab, stored, c.width, c.samplesPerPixel, c.row);
            break;
        case kRowLogL:
            LogLRowToGrey(stored, c.width, c.row);
            break;
        case kRowLogLuv:
            LogLuvRowToRgb(stored, c.width, c.bits / 8u * c.samplesPerPixel, c.row);
            break;
        case kRowPaletteRgb: {
            // A pixel is its first sample: extra samples are dropped.
            const uint8_t* indices = stored;
            if (c.indices != nullptr) {
                KeepFirstSamples(stored, c.indices, c.width, c.bits, c.samplesPerPixel, 1, true);
                indices = c.indices;
            }
            PaletteIndicesToRgb(indices, c.width, c.bits, c.bigEndian, c.colours, c.colourCount, c.row);
            break;
        }
        default:
            return stored;
    }
    c.blankHeld = blank ? 1 : 0;
    return c.row;
}

void ExpandRow1to8(uint32_t bytesPerRow, const uint8_t* source, uint8_t* destination,
                   InstanceRecord* /*rec*/) {
    // (A count of 16 bits for rows of at most 65535 bytes; wider rows are
    // counted whole.)
    const uint32_t n = bytesPerRow <= 0xFFFFu ? uint16_t(bytesPerRow * 8u) : bytesPerRow * 8u;
    for (uint32_t i = 0; i < n; ++i)
        destination[i] = ((source[i >> 3] >> (7 - (i & 7))) & 1) ? 0xFF : 0x00;
}

const uint8_t* ShapeDeliveredRow(const ImagePlan& p, StripReader& s) {
    const uint32_t bytesPerRow = p.deliveredRowBytes;
    if (p.expandBits) {
        ExpandRow1to8(bytesPerRow, s.hostRow, s.expandRow, nullptr);
        return s.expandRow;
    }
    uint8_t* row = s.hostRow;
    if (p.invert)
        for (uint32_t i = 0; i < bytesPerRow; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    // Only 8-bit samples reach the RGB narrowing: other depths arrive
    // converted.
    if (p.keepRgb) KeepFirstSamples(row, row, p.width, 8, p.samplesPerPixel, 3, false);
    if (p.cmykToRgb) CmykRowToRgb(row, bytesPerRow, p.samplesPerPixel);
    if (p.firstSample) KeepFirstSamples(row, row, p.width, p.deliveredBits, p.samplesPerPixel, 1, true);
    if (p.keepWithAlpha) KeepFirstSamples(row, row, p.width, 8, p.samplesPerPixel, p.keepWithAlpha, false);
    return row;
}
