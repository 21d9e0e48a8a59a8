/*
 * The image description record: one IFD's understood fields, each in its
 * fixed slot, and the row figures validation computes for it.
 */
#pragma once

#include <cstdint>

// The most bytes a row (stored or delivered, of the image or of a tile) may
// have: every row buffer is sized by it, so a directory cannot ask for more
// (a stream holds a few such buffers). 8 MiB holds 2.8 million RGB pixels,
// 67 million bilevel ones.
constexpr uint32_t kMaxRowBytes = 1u << 23;

// One directory entry with its values (machine byte order).
struct TField {
    uint16_t present;    // filled from an entry, or built by validation
    uint16_t allocated;  // values live in valueBlock
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint8_t* valueBlock;       // count x element size bytes, owned while allocated
    uint8_t inlineValues[4];   // values when they fit; else a copy of the first 4 bytes
    uint64_t entryOffset;      // offset of the entry, relative to the TIFF start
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
    kSlotExtraSamples = 39,
    kFieldSlotCount = 40
};

struct Imag {
    uint16_t byteOrder;
    uint16_t version;
    TField fields[kFieldSlotCount];
    uint16_t stripTablesComplete;
    uint32_t bytesPerRow;
    uint32_t stripCount;
    // Chunks (strips or tiles) whose byte count validation cut at the end
    // of the data: how many, and the lowest offset among them.
    uint32_t cutChunks;
    uint64_t cutFrom;
    // The allocation gate of the record's stream (blocks of value lists).
    const struct AllocGate* allocGate;
};
