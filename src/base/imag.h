/*
 * The image description record: one IFD's understood fields, each in its
 * fixed slot, followed by the strip reader's working fields.
 */
#pragma once

#include <cstdint>

// One directory entry with its values (machine byte order).
struct TField {
    uint16_t present;    // filled from an entry, or built by validation
    uint16_t allocated;  // values live in valueBlock
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint8_t* valueBlock;       // count x element size bytes, owned while allocated
    uint8_t inlineValues[4];   // values when they fit; else a copy of the first 4 bytes
    uint32_t entryOffset;      // offset of the entry, relative to the TIFF start
};

// Field slots of the record.
enum TiffSlot : uint16_t {
    kSlotNewSubfileType = 0,
    kSlotImageWidth = 1,
    kSlotImageLength = 2,
    kSlotBitsPerSample = 3,
    kSlotCompression = 4,
    kSlotPhotometric = 5,
    kSlotFillOrder = 6,
    kSlotStripOffsets = 7,
    kSlotSamplesPerPixel = 8,
    kSlotRowsPerStrip = 9,
    kSlotStripByteCounts = 10,
    kSlotXResolution = 11,
    kSlotYResolution = 12,
    kSlotPlanarConfiguration = 13,
    kSlotGrayResponseUnit = 14,
    kSlotGrayResponseCurve = 15,
    kSlotResolutionUnit = 16,
    kSlotTileLength = 17,
    kSlotPredictor = 18,
    kSlotSubIFDs = 19,
    kSlotColorMap = 20,
    kSlotT4Options = 21,
    kSlotJPEGProc = 22,
    kSlotJPEGInterchangeFormat = 23,
    kSlotJPEGInterchangeFormatLength = 24,
    kSlotJPEGRestartInterval = 25,
    kSlotJPEGQTables = 26,
    kSlotJPEGDCTables = 27,
    kSlotJPEGACTables = 28,
    kSlotYCbCrCoefficients = 29,
    kSlotYCbCrSubSampling = 30,
    kSlotYCbCrPositioning = 31,
    kSlotReferenceBlackWhite = 32,
    kSlotTileWidth = 33,
    kSlotTileOffsets = 34,
    kSlotTileByteCounts = 35,
    kSlotOrientation = 36,
    kSlotJPEGTables = 37,
    kSlotSampleFormat = 38,
    kFieldSlotCount = 39
};

struct LzwDecoder;
struct InstanceRecord;
struct DeflateDecoder;
struct RowConversion;

// The rows of a tiled image, or of an image in separate planes, come from a
// band: the decoded chunks (tiles, or one plane's strip) of one row of
// chunks, each plane's samples in its own part of bandData. A row's band is
// its number divided by chunkLength, so a position (the row number) names
// the band and the row in it.
struct BandReader {
    uint16_t active;         // the image is read through bands
    uint16_t tiled;          // chunks are tiles (else strips)
    uint16_t offsetsSlot;    // slots listing the chunks
    uint16_t countsSlot;
    uint32_t planes;         // 1, or SamplesPerPixel for separate planes
    uint32_t chunkWidth;     // pixels of a chunk row (tiles: TileWidth)
    uint32_t chunkLength;    // rows of a chunk (tiles: TileLength; strips: RowsPerStrip)
    uint32_t across;         // chunks side by side
    uint32_t down;           // rows of chunks in a plane
    uint32_t chunkRowBytes;  // bytes of a chunk row (one plane's samples)
    uint32_t planeRowBytes;  // bytes of an image row of one plane
    uint32_t bandRows;       // rows a band holds: chunkLength, or fewer when no
                             // chunk can decode to more; later rows are white
    uint32_t loadedBand;     // band held in bandData, kNoBandLoaded for none
    uint8_t* bandData;       // planes x bandRows x planeRowBytes
    uint32_t chunkDataRows;  // rows chunkData holds: a whole tile, or fewer when
                             // no chunk can decode to more
    uint8_t* chunkData;      // one decoded chunk, chunkDataRows x chunkRowBytes
    uint8_t* predictorRow;   // a chunk row with the predictor undone
    uint8_t* predictorScratch;
    // Chunks no codec of the reader decodes (JPEG tiles): decoded by the
    // JPEG path, which the section's set-up attaches here. `rows` rows of
    // chunkRowBytes bytes into destination; rows it cannot decode are white.
    int16_t (*decodeChunk)(InstanceRecord* inst, uint32_t offset, uint32_t rows,
                           uint8_t* destination);
};

struct Imag {
    uint16_t byteOrder;
    uint16_t version;
    TField fields[kFieldSlotCount];
    uint16_t stripTablesComplete;
    uint16_t bytesPerRow;
    uint8_t* hostRow;
    uint8_t* expandRow;
    uint8_t* stripData;
    uint8_t* referenceRow;
    uint8_t* codedStrip;
    uint32_t codedStripBytes;
    uint8_t* stagingBuffer;
    uint16_t loadedStrip;
    uint8_t* predictorScratch;
    uint8_t* predictorRow;
    uint16_t stripCount;
    LzwDecoder* lzwState;
    const uint8_t* whiteCodeLengths;
    const uint8_t* blackCodeLengths;
    uint16_t* whiteLookup;
    uint16_t* blackLookup;
    // Strip reader: bytes codedStrip holds before its 16 spare bytes, and
    // whole rows stripData holds before its 128 spare bytes (set by OpenBC).
    uint32_t codedStripCapacity;
    uint32_t stripDataRows;
    // Uncompressed images: stripData, when allocated, is a read-ahead window
    // of whole rows of one strip (stripDataRows rows at most); it holds the
    // windowRows rows of the image from row windowFirstRow on.
    uint32_t windowFirstRow;
    uint32_t windowRows;
    // Strip reader: end of the TIFF data (file size - tiffStart) at set-up;
    // strip reads stop there.
    uint32_t dataEnd;
    // Strip reader, single PackBits strip divided into pieces: the pieces
    // decoded so far, in order (their row counts are known).
    uint32_t piecesDecoded;
    // Tiles and separate planes are read through bands (see BandReader).
    BandReader band;
    // Strip reader: the Deflate decoder (Compression 8 and 32946), and the
    // conversion of rows not delivered as stored (null when none).
    DeflateDecoder* deflateState;
    RowConversion* rowConversion;
};
