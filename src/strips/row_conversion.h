/*
 * Row conversion, the one way from a decoded row to the row the host is
 * handed, for every row source of the strip reader (strips, bands of tiles
 * and planes, fax rows, JPEG tiles), in two stages:
 *
 * 1. ConvertStoredRow: decoded rows whose samples the host does not take as
 * stored become rows of 8-bit samples. Depths other than
 * 1, 4, 6 and 8 bits (and for RGB and CMYK any depth but 8, 1-bit RGB
 * aside) are converted by the rule of codecs/sample_depth.h; palette indices
 * are widened, and those of more than 8 bits become RGB pixels through the
 * colour map; floating-point samples become 8-bit ones by the rule of
 * codecs/float_samples.h; L*a*b* samples become RGB pixels by the rule of
 * codecs/lab.h; LogL and LogLuv values become grey and RGB by the rule of
 * codecs/sgilog.h; signed samples are offset to unsigned (in place
 * at the depths delivered as stored); YCbCr data units become RGB pixels.
 * The frame announces such images at their delivered depth.
 *
 * 2. ShapeDeliveredRow: what the plan says delivery does to a row at its
 * delivered depth, in this order: 1-bit RGB widened to bytes, BlackIsZero
 * fax rows inverted, RGB narrowed to its three samples, CMYK to RGB (the
 * rule of base/cmyk.h), the first sample of grey and palette pixels kept,
 * the samples kept with alpha. A plan marked asDecoded skips it.
 */
#pragma once

#include <cstdint>

#include "codecs/lab.h"
#include "codecs/sample_depth.h"
#include "codecs/ycbcr.h"
#include "base/imag.h"
#include "base/plan.h"

enum RowConversionKind : uint16_t {
    kRowAsDecoded = 0,   // delivered as stored
    kRowSignedOffset,    // stored depth, signed samples offset to unsigned
    kRowTo8,             // every sample to 8 bits
    kRowYCbCr,           // data units to RGB
    kRowPaletteRgb,      // palette indices of 9 to 16 bits to RGB through the colour map
    kRowFloat,           // floating-point samples to 8 bits
    kRowLab,             // L*a*b* samples to RGB
    kRowLogL,            // decoded LogL values to grey
    kRowLogLuv,          // decoded LogLuv values to RGB
};

struct RowConversion {
    RowConversionKind kind;
    uint32_t sampleCount;     // samples of a row
    uint32_t h, v;            // YCbCr subsampling
    SampleConversion samples;
    YCbCrConverter ycbcr;
    uint32_t width;           // pixels of a row
    uint16_t bits;            // bits of a stored sample
    uint32_t storedBytes;     // bytes of a stored row
    uint8_t* row;             // the converted row (DeliveredRowBytes + slack)
    uint8_t* stored;          // an uncompressed stored row, read for conversion
    uint16_t samplesPerPixel;
    uint8_t bigEndian;        // the file's byte order
    uint8_t* colours;         // palette RGB: 3 bytes an entry
    uint32_t colourCount;     // entries the colour map gives
    uint8_t* indices;         // palette RGB of several samples a pixel: the first ones
    LabConverter lab;
    uint8_t blankHeld;        // row holds the conversion of a stored row of zero bytes
};

struct StripReader;

// From the image's fields alone (valid for a validated image).
RowConversionKind RowConversionOf(const Imag& m);
// Bits a sample as delivered, and the bytes of a delivered row.
uint16_t DeliveredBits(const Imag& m);
uint32_t DeliveredRowBytes(const Imag& m);
// Stored rows come in groups: YCbCr data units cover v rows; every other
// kind, one row. The bytes of one stored group.
uint32_t StoredGroupRows(const Imag& m);
uint32_t StoredGroupBytes(const Imag& m);

// The image's YCbCrCoefficients and ReferenceBlackWhite (their defaults
// where the fields are absent or short); true when they differ from the
// defaults.
bool YCbCrFieldsOf(const Imag& m, double coefficients[3], double referenceBlackWhite[6]);

// Sets up the conversion of the record's image (reader->rowConversion, null
// when rows are delivered as decoded): 0, or 1001 when memory runs out.
int16_t OpenRowConversion(StripReader* reader, const Imag& record);
void CloseRowConversion(StripReader* reader);

// Converts a stored row (for YCbCr, row `line` of the stored group) into
// the conversion's row and returns it. A row of zero bytes after another
// is not converted again: a file may declare rows far wider than its size
// (which its data never reach), and each would cost its whole width.
const uint8_t* ConvertStoredRow(RowConversion& conversion, const uint8_t* stored, uint32_t line);

// The row in the reader's hostRow (at the delivered depth) brought to the
// layout the header announced, as the plan says: the row to hand over
// (hostRow itself, changed in place, or the reader's expandRow).
const uint8_t* ShapeDeliveredRow(const ImagePlan& plan, StripReader& reader);

struct InstanceRecord;
// Widens each bit of a row to a byte: 1 to 0xFF, 0 to 0x00 (the record is
// not used).
void ExpandRow1to8(uint32_t bytesPerRow, const uint8_t* source, uint8_t* destination,
                   InstanceRecord* rec);
