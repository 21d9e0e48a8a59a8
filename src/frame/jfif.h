/* The JFIF stream path: the glue between the stream entry points and the JPEG decoder. */
#pragma once

#include <cstdint>

#include "base/filter.h"
#include "jpeg/decoder.h"

int16_t DoJFIFOpen(HostFileHandle file, InstanceRecord* rec);
int16_t DoJFIFVwSection(HostFileHandle file, InstanceRecord* rec);
// The bitmap header of the stream the decoder has opened.
void FillJpegBitmapHeader(const InstanceRecord* rec, BitmapHeader* header);
int16_t DoJFIFVwRead(HostFileHandle file, InstanceRecord* rec);
int16_t DoJFIFVwSeek(HostFileHandle file, InstanceRecord* rec);
// Announces a section whose rows the decoder makes and hands over itself
// (JFIF, and JPEG inside TIFF but for its tiles): at a reduction the
// decoder makes them reduced (jpeg/reduced.h), not the box filter.
void AnnounceJpegSection(InstanceRecord* rec, const BitmapHeader& header);
// A seek's check of the position's reduction (ResumeReduction) for such a
// section; the decoder is set to it.
int16_t ResumeJpegReduction(InstanceRecord* rec, const BitmapHeader& header);

// 1 when the file carries a MacBinary header of a JPEG file whose data
// fork starts with 0xFF (the JPEG source then reads from offset 128).
int16_t CheckMacBin(InstanceRecord* rec);
// Delivers the rows of an interrupted emission; the host's last answer.
int16_t PutOutRemaining(JSAMPARRAY rows, InstanceRecord* rec);
// Decodes and delivers rows until the host's answer ends the call or the
// image ends: the host's last answer.
int32_t simple_dcontroller(InstanceRecord* rec);
// Hands rows first to emit_rows - 1 of output (the decoder's row set) to
// the host (emit_rows_done follows), until the host's answer ends the call
// or the image ends; the host's last answer.
int32_t put_rows_from(int first, JSAMPARRAY output, InstanceRecord* rec);
// The decoder's position into the save area's JPEG fields (VwStreamTell).
void SaveJpegPosition(InstanceRecord* rec);
