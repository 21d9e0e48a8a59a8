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
    kSlotUnused17 = 17,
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
    kFieldSlotCount = 38
};

struct LzwDecoder;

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
};
