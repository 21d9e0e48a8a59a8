/*
 * Result codes of the TIFF container: reads, entries, conversion, the
 * directory walk and image validation. 0 is success everywhere.
 */
#pragma once

#include <cstdint>

// Reads and memory blocks.
constexpr int16_t kTiffOk = 0;
constexpr int16_t kTiffReadError = -1;        // seek failed, or the last read piece was empty
constexpr int16_t kTiffFieldAbsent = 1;       // TField2Buf: field not present
constexpr int16_t kTiffNotLong = 1;           // GtMaxTLong: field not of type LONG
constexpr int16_t kTiffNoBlock = 2;           // no heap block for the size
constexpr int16_t kTiffNoPointer = 3;         // a block without pointer, or no block where needed
constexpr int16_t kTiffLongAbsent = 24;       // GtMaxTLong: field not present
constexpr int16_t kTiffValuesBeyondFile = 25; // a value list reaches past the end of the data,
                                              // or its byte size does not fit 32 bits
// BigTIFF: an offset, count or length at or above 4 GiB, which the host's
// 32-bit file routines cannot address.
constexpr int16_t kTiffBeyond4GiB = 26;

// Conversion and normalisation.
constexpr int16_t kTiffBadConversion = 1;     // type cannot be converted, or storage contradicts size
constexpr int16_t kTiffRejectedDirectory = -1;// tag 32934 in a JPEG image of 2 or 4+ samples
constexpr int16_t kTiffDimensionTooLarge = 19;// ImageWidth or ImageLength above 65535

// Validation (CheckTiff): the number of the first rule broken.
constexpr int16_t kCheckNoWidth = 4;
constexpr int16_t kCheckNoLength = 5;
constexpr int16_t kCheckNoStrips = 6;
constexpr int16_t kCheckTilesOnly = 7;        // a tiled image whose tiles are listed nowhere
constexpr int16_t kCheckCompression = 8;      // a compression the filter does not decode
constexpr int16_t kCheckPhotometric = 9;
constexpr int16_t kCheckPredictor = 10;
constexpr int16_t kCheckPlanar = 11;
constexpr int16_t kCheckBitsPerSample = 12;
constexpr int16_t kCheckYCbCrNotJpeg = 13;    // YCbCr samples that are not JPEG-compressed
constexpr int16_t kCheckRowSize = 14;         // rows of 0 or more than 65535 bytes
constexpr int16_t kCheckStripCounts = 15;     // StripByteCounts with fewer values than strips
constexpr int16_t kCheckWidth = 16;           // width 0, or rows too wide for 2-D CCITT
constexpr int16_t kCheckZeroLength = 17;
constexpr int16_t kCheckPredictorBits = 18;
constexpr int16_t kCheckTileSize = 20;        // TileWidth or TileLength missing or 0, a tile row
                                              // of more than 65535 bytes, or tile columns that do
                                              // not start on a byte
constexpr int16_t kCheckNoFileSize = -1;      // the file's size could not be learned
constexpr int16_t kCheckNoTableMemory = 2;    // a strip table could not be built
