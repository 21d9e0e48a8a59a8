/*
 * JPEG inside TIFF: a complete JPEG stream at JPEGInterchangeFormat, a
 * Compression 7 image whose strips are JPEG streams sharing the JPEGTables
 * stream, and a Compression 6 image whose tables lie in TIFF fields.
 */
#pragma once

#include <cstdint>

#include "base/imag.h"

struct InstanceRecord;

// Opens the JPEG stream of an image whose plan reads it from a complete
// stream (JpegInterchange) or from a stream per strip (JpegStripStreams),
// up to its first scan (nothing is sent to the host): 0, -2 or -7.
int16_t OpenTiffJpegStream(InstanceRecord* rec);

// Compression 7 tiles: attaches the JPEG tile decoder to the band reader
// (after OpenBC).
void AttachJpegTiles(InstanceRecord* rec);

// Sets the JPEG decoder up from the TIFF fields of a Compression 6 image.
// Failures go to the host's error routine; the result is 0 when the image
// can be decoded.
int16_t InitializeJTIF(InstanceRecord* rec);
int16_t GetQuantTbl(const TField& offsets, InstanceRecord* rec);
int16_t GetHuffTbls(int tableClass, const TField& offsets, InstanceRecord* rec);

// Where the compressed data of a Compression 6 image start: the first strip,
// or the single tile of an image stored as one tile. False when neither.
bool JpegDataStart(const Imag& m, uint32_t* offset);

// Compression 7: reads the JPEGTables stream (SOI, tables, EOI) into the
// decoder. 0, or -2 when the stream is not of that form.
int16_t ReadJpegTables(InstanceRecord* rec);

// Compression 7 with several strips, each its own JPEG stream: prepares the
// decoder (opened on the first strip) to move to each following strip.
// 0, or a nonzero status when the strips cannot be decoded as one image.
int16_t PrepareJpegStrips(InstanceRecord* rec);

// Moves the decoder's source to the stream of strip `strip` (the decoder's
// hook at a strip's first MCU row).
void EnterJpegStrip(uint32_t strip, InstanceRecord* rec);
