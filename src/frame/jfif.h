/* The JFIF stream path: the glue between the stream entry points and the JPEG decoder. */
#pragma once

#include <cstdint>

#include "base/filter.h"
#include "base/jpeg_state.h"

int16_t DoJFIFOpen(HostFileHandle file, InstanceRecord* rec);
int16_t DoJFIFVwSection(HostFileHandle file, InstanceRecord* rec);
// The bitmap header of the stream the decoder has opened.
void FillJpegBitmapHeader(const InstanceRecord* rec, BitmapHeader* header);
int16_t DoJFIFVwRead(HostFileHandle file, InstanceRecord* rec);
int16_t DoJFIFVwSeek(HostFileHandle file, InstanceRecord* rec);

// 1 when the file carries a MacBinary header of a JPEG file whose data
// fork starts with 0xFF (the JPEG source then reads from offset 128).
int16_t CheckMacBin(InstanceRecord* rec);
// Delivers the rows of an interrupted emission; the host's last answer.
int16_t PutOutRemaining(JSAMPARRAY rows, InstanceRecord* rec);
