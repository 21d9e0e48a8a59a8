/*
 * Every status value of the filter, one name per value, grouped by the
 * family that returns it, and StatusText, what a value means (tjconvert and
 * the host layer print it). 0 is success everywhere. Values from different
 * families never collide; where two steps return the same value, they
 * return it for the same kind of reason and share its name.
 */
#pragma once

#include <cstdint>

// The stream: what open, section and read return for a whole stream.
constexpr int16_t kStatusOk = 0;
// A read or seek of the file failed (or its last piece came back empty),
// the file's size could not be learned, or a directory is refused outright
// (tag 32934 in a JPEG image of two or more than three samples); the fax
// row decoder: no EOL left in the strip.
constexpr int16_t kStatusFailed = -1;
constexpr int16_t kStatusBadStream = -2;        // not of the announced type, or damaged
constexpr int16_t kStatusJpegNoMemory = -6;     // the JPEG decoder's memory could not be had
constexpr int16_t kStatusJpegUnsupported = -7;  // a JPEG kind the decoder does not handle

// The TIFF container: value lists, memory blocks and field conversion.
// A value this step does not handle: a field not of type LONG (GtMaxTLong), a type that cannot be converted (or whose storage
// contradicts its size), a compression the strip reader does not decode, a
// sample depth the predictor does not undo.
constexpr int16_t kStatusNotHandled = 1;
constexpr int16_t kStatusNoBlock = 2;           // no memory block for the size (lists, strip tables)
constexpr int16_t kStatusNoPointer = 3;         // a block without pointer, or no block where needed
// A JPEG-compressed image past 65535 pixels that is not read from tiles of
// at most that (JPEG frames are 16-bit), or a RATIONAL ImageWidth or
// ImageLength above 65535.
constexpr int16_t kStatusDimensionTooLarge = 19;
constexpr int16_t kStatusLongAbsent = 24;       // GtMaxTLong: the field is not present
// A value list reaches past the end of the data, or its byte size does
// not fit 32 bits.
constexpr int16_t kStatusValuesBeyondFile = 25;
// BigTIFF: an offset, count or length at or above 4 GiB, which the host's
// 32-bit file routines cannot address (a host that installs SOFileSeek64
// reads offsets past it; counts and JPEG data past it stay refused).
constexpr int16_t kStatusBeyond4GiB = 26;
// A two-dimensional fax image of rows of more than 4016 bytes in a stream
// whose directories lie past 4 GiB: a position could not keep both its
// reference row and the directories' offsets.
constexpr int16_t kStatusFarFaxRows = 27;
// A position taken at another reduction (host option 273251) than the one
// asked for now: the seek and the reads after it return it and deliver no
// row until a position taken at this reduction is sought.
constexpr int16_t kStatusReductionMismatch = 28;

// Image validation (CheckTiff): the first check an image fails.
constexpr int16_t kCheckNoWidth = 4;
constexpr int16_t kCheckNoLength = 5;
constexpr int16_t kCheckNoStrips = 6;
constexpr int16_t kCheckTilesOnly = 7;          // a tiled image whose tiles are listed nowhere
// A compression the filter does not decode (SGILog24 (34677), SGILog of
// other than LogL or LogLuv, JPEG 2000, LERC and every other but 1 to 8, 32773, 32946 and the ones
// decoded through libraries: LZMA, ZSTD, WebP, JBIG; and NeXT, ThunderScan).
constexpr int16_t kCheckCompression = 8;
constexpr int16_t kCheckPhotometric = 9;
constexpr int16_t kCheckPredictor = 10;
// A PlanarConfiguration other than 1 and 2, or separate planes of old-style
// JPEG (Compression 6) or of samples other than bilevel, grey, RGB and CMYK.
constexpr int16_t kCheckPlanar = 11;
constexpr int16_t kCheckBitsPerSample = 12;
// YCbCr samples outside JPEG that are not 8-bit chunky strips with a
// subsampling TIFF allows.
constexpr int16_t kCheckYCbCrNotJpeg = 13;
constexpr int16_t kCheckRowSize = 14;           // rows of 0 or more than kMaxRowBytes (8 MiB)
constexpr int16_t kCheckStripCounts = 15;       // StripByteCounts with fewer values than strips
constexpr int16_t kCheckWidth = 16;             // width 0, or rows too wide for 2-D CCITT
constexpr int16_t kCheckZeroLength = 17;
constexpr int16_t kCheckPredictorBits = 18;
// TileWidth or TileLength missing or 0, a tile row of more than 8 MiB, or
// tile columns that do not start on a byte.
constexpr int16_t kCheckTileSize = 20;
// Complex samples, floating-point ones of palette or YCbCr images, or a
// SampleFormat list that mixes floating-point with integer samples.
constexpr int16_t kCheckSampleFormat = 21;
// A compression whose library this build of the filter lacks, one status
// for each: LZMA (liblzma), ZSTD (libzstd), WebP (libwebp), JBIG (libjbig).
constexpr int16_t kCheckNoLzmaLibrary = 40;
constexpr int16_t kCheckNoZstdLibrary = 41;
constexpr int16_t kCheckNoWebpLibrary = 42;
constexpr int16_t kCheckNoJbigLibrary = 43;
// WebP data of samples other than 8-bit RGB or RGBA chunky pixels, or JBIG
// data of samples other than one bit a pixel.
constexpr int16_t kCheckLibrarySamples = 44;
// NeXT data of samples other than 2-bit grey, ThunderScan data of samples
// other than 4-bit grey.
constexpr int16_t kCheckRowCodingSamples = 45;
// Fax data (Compression 2, 3, 4) of other than one 1-bit sample a pixel:
// T.4 and T.6 code bilevel rows of one bit a pixel.
constexpr int16_t kCheckFaxSamples = 6000;

// The fax row decoders.
constexpr int16_t kFaxNoCode = 34;              // the coded bits begin no code of the colour
constexpr int16_t kFaxRunTooLong = 35;          // a run goes past the row's end

// The strip reader.
constexpr int16_t kStatusNoMemory = 1001;       // a decoder buffer could not be had
// The row lies in a strip that StripOffsets or StripByteCounts does not list
// (a RowsPerStrip inconsistent with the strip fields).
constexpr int16_t kStatusStripMissing = 1002;
// The record's row size does not match its fields (rows of 0 or more than
// 8 MiB).
constexpr int16_t kStatusBadRowSize = 1003;
// The row lies in a strip or tile whose data the end of the file cuts
// short (its byte count reaches past the file): its rows are delivered as
// far as the data go, the status is returned once, at the chunk's first row
// read.
constexpr int16_t kStatusChunkCut = 1004;
// The JPEG data end (the end of the file) before the image's last row: the
// rows before the cut are delivered exactly, the rest as the decoder leaves
// them; the read that reaches the first row of the row set the cut falls in
// returns it once, before that row.
constexpr int16_t kStatusJpegCut = 1005;

// LZW.
constexpr int16_t kLzwCorrupt = 2001;           // a code names an undefined entry, or output overflows
constexpr int16_t kLzwNoClear = 2002;           // the strip does not begin with Clear

// Deflate.
constexpr int16_t kDeflateCorrupt = 2101;       // the stream is damaged before the output is complete

// The compressions decoded through libraries: the chunk's data are damaged
// or end before its rows are complete.
constexpr int16_t kLzmaCorrupt = 2201;
constexpr int16_t kZstdCorrupt = 2202;
constexpr int16_t kWebpCorrupt = 2203;          // also a WebP image not of the chunk's size
constexpr int16_t kJbigCorrupt = 2204;          // also a JBIG image not of the chunk's size
// NeXT and ThunderScan rows: the data end inside a row, or a NeXT span
// lies outside its row.
constexpr int16_t kNextCorrupt = 2205;
constexpr int16_t kThunderCorrupt = 2206;
constexpr int16_t kSgiLogCorrupt = 2207;         // LogL or LogLuv data ending inside a row

// The JPEG decoder: processes it does not handle, each named by its
// status, and what progressive images meet.
constexpr int16_t kStatusJpegArithmetic = 4001;    // arithmetic coding (SOF9 to SOF11)
constexpr int16_t kStatusJpegLossless = 4002;      // the lossless process (SOF3)
constexpr int16_t kStatusJpegHierarchical = 4003;  // differential frames (SOF5 to SOF7, SOF13 to SOF15)
// A progressive image whose coefficients would need more memory than
// kJpegCoefficientLimit (jpeg/progressive.h) allows: refused at its open.
constexpr int16_t kStatusJpegTooLarge = 4004;
// A progressive image whose scans are damaged or end early: its rows are
// what the scans decoded so far give (a read returns it once).
constexpr int16_t kStatusJpegDamagedScans = 4005;
// A JPEG position (save area) whose mark names no place in the file: the
// seek refuses it, and reads deliver no row until a readable one is sought.
constexpr int16_t kStatusJpegPositionUnreadable = 4006;

// Section set-up: the image's rows would not fill the layout its header
// announces (for example 4-bit samples announced as 24-bit RGB).
constexpr int16_t kStatusRowLayout = 3001;

// What a status means, in a few words; null for a value no step returns.
constexpr const char* StatusText(int16_t status) {
    switch (status) {
        case kStatusOk: return "success";
        case kStatusFailed: return "a read of the file failed, or the directory is refused";
        case kStatusBadStream: return "not of the announced type, or damaged";
        case kStatusJpegNoMemory: return "no memory for the JPEG decoder";
        case kStatusJpegUnsupported:
            return "a JPEG kind not decoded (two or more than four components, or no Huffman table)";
        case kStatusNotHandled: return "a field or value of a kind not handled";
        case kStatusNoBlock: return "no memory for a value list or strip table";
        case kStatusNoPointer: return "a value list without its memory";
        case kCheckNoWidth: return "ImageWidth missing";
        case kCheckNoLength: return "ImageLength missing";
        case kCheckNoStrips: return "no strips";
        case kCheckTilesOnly: return "a tiled image whose tiles are listed nowhere";
        case kCheckCompression: return "a compression not read (such as JPEG 2000, LERC or SGILog24)";
        case kCheckPhotometric: return "a photometric interpretation not read";
        case kCheckPredictor:
        case kCheckPredictorBits: return "a predictor not read";
        case kCheckPlanar:
            return "a planar configuration not read (other than 1 and 2, or separate planes of old-style JPEG "
                   "or of samples other than bilevel, grey, RGB and CMYK)";
        case kCheckBitsPerSample:
            return "bits per sample not read (integers of 1 to 32 or 64, floating point of 16, 24, 32 or 64; "
                   "palette up to 16)";
        case kCheckYCbCrNotJpeg:
            return "YCbCr samples outside JPEG other than 8-bit chunky ones with a subsampling read";
        case kCheckSampleFormat: return "complex samples, or floating-point samples of a kind not read";
        case kCheckRowSize: return "rows of no bytes or of more than 8 MiB";
        case kCheckStripCounts: return "fewer strip byte counts than strips";
        case kCheckWidth: return "width 0, or fax rows wider than 4096 bytes";
        case kCheckZeroLength: return "no rows";
        case kCheckTileSize: return "tile sizes missing or 0, tile rows past 8 MiB, or tile columns not on a byte";
        case kStatusDimensionTooLarge: return "a JPEG image past 65535 pixels outside tiles, or a fractional dimension past it";
        case kStatusLongAbsent: return "a field of strip values missing";
        case kStatusValuesBeyondFile: return "values lie beyond the end of the file";
        case kStatusBeyond4GiB: return "a BigTIFF offset or length at or above 4 GiB";
        case kStatusReductionMismatch: return "a position taken at another reduction than the one asked for";
        case kStatusFarFaxRows:
            return "two-dimensional fax rows of more than 4016 bytes in a BigTIFF with directories past 4 GiB";
        case kFaxNoCode: return "damaged fax data (no code)";
        case kFaxRunTooLong: return "damaged fax data (a run past the row's end)";
        case kStatusNoMemory: return "no memory for the strip reader";
        case kStatusStripMissing: return "a row in a strip the strip fields do not list";
        case kStatusBadRowSize: return "a row size that does not match the image's fields";
        case kStatusJpegCut: return "JPEG data cut short by the end of the file (the rows show what it holds)";
        case kStatusChunkCut: return "a strip or tile cut short by the end of the file (the rows show what it holds)";
        case kLzwCorrupt:
        case kLzwNoClear: return "damaged LZW data";
        case kDeflateCorrupt: return "damaged Deflate data";
        case kLzmaCorrupt: return "damaged LZMA data";
        case kZstdCorrupt: return "damaged ZSTD data";
        case kWebpCorrupt: return "damaged WebP data, or a WebP image not of the strip's or tile's size";
        case kJbigCorrupt: return "damaged JBIG data, or a JBIG image not of the strip's size";
        case kCheckNoLzmaLibrary: return "LZMA data, and the filter was built without liblzma";
        case kCheckNoZstdLibrary: return "ZSTD data, and the filter was built without libzstd";
        case kCheckNoWebpLibrary: return "WebP data, and the filter was built without libwebp";
        case kCheckNoJbigLibrary: return "JBIG data, and the filter was built without libjbig";
        case kCheckLibrarySamples: return "WebP other than 8-bit RGB or RGBA, or JBIG other than bilevel";
        case kCheckRowCodingSamples: return "NeXT other than 2-bit grey, or ThunderScan other than 4-bit grey";
        case kCheckFaxSamples: return "fax data (Compression 2, 3 or 4) of other than one 1-bit sample a pixel";
        case kNextCorrupt: return "damaged NeXT data (a row cut short, or a span outside its row)";
        case kThunderCorrupt: return "damaged ThunderScan data (a row cut short)";
        case kSgiLogCorrupt: return "damaged LogL or LogLuv data (a row cut short)";
        case kStatusJpegArithmetic: return "arithmetic coding (JPEG SOF9 to SOF11) is not decoded";
        case kStatusJpegLossless: return "the lossless process (JPEG SOF3) is not decoded";
        case kStatusJpegHierarchical: return "hierarchical JPEG (differential frames) is not decoded";
        case kStatusJpegTooLarge: return "a progressive JPEG whose coefficients need more than 256 MiB";
        case kStatusJpegDamagedScans: return "damaged or truncated progressive JPEG scans (the rows show what they hold)";
        case kStatusJpegPositionUnreadable: return "a JPEG position that names no place in the file";
        case kStatusRowLayout: return "rows that do not fill the announced layout";
        default: return nullptr;
    }
}
