/*
 * The frame's side of the JPEG decoder: the decoder of a stream with the
 * byte source and events the frame gives it (block I/O over the stream's
 * file handle, the host's error routine, the strips of JPEG inside TIFF),
 * made when a JPEG route first needs it and released with the stream.
 */
#pragma once

#include "base/filter.h"
#include "jpeg/decoder.h"

// The stream's decoder; made by EnsureJpeg (the routes that set a JPEG
// image up), so only code on such an image's path uses it.
JpegDecoder& Jpeg(InstanceRecord* rec);
const JpegDecoder& Jpeg(const InstanceRecord* rec);
// Makes the stream's decoder when it has none: false when its memory
// cannot be had.
bool EnsureJpeg(InstanceRecord* rec);
// Releases the decoder's memory and the decoder.
void ReleaseJpeg(InstanceRecord* rec);
