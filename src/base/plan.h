/*
 * The plan of one image: what its directory says about where its rows come
 * from and how they are decoded and handed over, decided once when the
 * section is set up (and again when a position returns to another image).
 * The entry points and the strip reader follow it instead of reading
 * directory fields for every row. It is working data: never kept in the
 * save area, always rebuilt from the directory.
 */
#pragma once

#include <cstdint>

// Where the rows come from.
enum class RowSource : uint8_t {
    Refused,           // the directory did not read or validate: no row is decoded
    Strips,            // strips of whole rows, one plane
    Bands,             // tiles, or separate planes, read a band of rows at a time
    JpegInterchange,   // a complete JPEG stream at JPEGInterchangeFormat
    JpegStripStreams,  // Compression 7: JPEGTables, then a JPEG stream per strip
    JpegFields         // Compression 6 with its tables in TIFF fields
};

// The compression, as the decoders are chosen by it.
enum class Compression : uint8_t {
    None,             // 1
    ModifiedHuffman,  // 2
    T4,               // 3
    T6,               // 4
    Lzw,              // 5
    OldJpeg,          // 6
    Jpeg,             // 7
    PackBits,         // 32773
    Deflate,          // 8 and 32946
    Library,          // LZMA, ZSTD, WebP and JBIG: decoded through their libraries
    RowCoded,         // NeXT (32766), ThunderScan (32809) and SGILog (34676): rows coded one after another
    Other             // anything else: no strip decoder
};

enum class Photometric : uint8_t {
    WhiteIsZero, BlackIsZero, Rgb, Palette, Cmyk, YCbCr, Other
};

// How fax rows are coded (None for every other compression).
enum class FaxKind : uint8_t {
    None,
    ModifiedHuffman,  // Compression 2: byte-aligned rows, no EOL
    T4OneDimensional, // Compression 3 without 2-D coding
    T4TwoDimensional, // Compression 3, T4Options bit 0: a tag bit before each row
    T6                // Compression 4
};

struct ImagePlan {
    RowSource source;
    Compression compression;
    Photometric photometric;
    FaxKind fax;
    uint16_t compressionCode;  // the directory's value, as the save area keeps it
    // The directory names a JPEG stream the JPEG path reads (the source, when
    // the directory also reads and validates).
    uint8_t jpegPath;

    // Row layout: the image and its decoded rows.
    uint32_t width;
    uint32_t length;
    uint16_t bitsPerSample;
    uint16_t samplesPerPixel;
    uint32_t bytesPerRow;
    // Rows as the strip reader delivers them: samples it converts arrive at
    // 8 bits (see strips/row_conversion.h).
    uint16_t deliveredBits;
    uint32_t deliveredRowBytes;
    uint8_t banded;             // tiles, or separate planes: read through bands
    uint8_t fillOrderReversed;  // FillOrder 2: every byte's bits reversed
    uint8_t predictor;          // 2: horizontal differencing undone; 3: the floating-point
                                // predictor undone; 0: none

    // What is done to a decoded row on its way to the host (in this order;
    // a row none of them touches is handed over where the reader holds it).
    uint8_t expandBits;    // 1-bit RGB: each bit widened to a byte
    uint8_t invert;        // BlackIsZero fax rows: 0 is white on the page
    uint8_t keepRgb;       // RGB with extra samples: red, green and blue kept
    uint8_t cmykToRgb;     // CMYK converted to RGB
    // Delivered with alpha (host option kOptionDeliverAlpha): 1 associated,
    // 2 unassociated, 0 none. keepWithAlpha is the samples every pixel
    // keeps (grey 2, RGB 4) where it stores more, else 0.
    uint8_t alpha;
    uint8_t keepWithAlpha;
    uint8_t firstSample;   // grey or palette (up to 8 bits) with extra samples: the first kept
    uint8_t asDecoded;     // none of the above (nor keepWithAlpha)

    // Photometric 0: grey and bilevel rows are handed over with their
    // samples as stored (or as the JPEG data decode them) and announced with
    // 0 white, on every route.
    uint8_t whiteIsZero;

    // Strip geometry.
    uint32_t rowsPerStrip;  // never 0 and never above length
    uint32_t stripCount;
    uint8_t splitPackBits;  // one PackBits strip that validation divided into pieces
};

constexpr bool IsFax(const ImagePlan& p) { return p.fax != FaxKind::None; }
constexpr bool IsTwoDimensionalFax(const ImagePlan& p) {
    return p.fax == FaxKind::T4TwoDimensional || p.fax == FaxKind::T6;
}
// Compressions whose strips (and tiles) are decoded whole.
constexpr bool DecodesWholeStrips(const ImagePlan& p) {
    return p.compression == Compression::Lzw || p.compression == Compression::PackBits ||
           p.compression == Compression::Deflate || p.compression == Compression::Library ||
           p.compression == Compression::RowCoded;
}
constexpr bool IsJpegSource(const ImagePlan& p) {
    return p.source == RowSource::JpegInterchange || p.source == RowSource::JpegStripStreams ||
           p.source == RowSource::JpegFields;
}
