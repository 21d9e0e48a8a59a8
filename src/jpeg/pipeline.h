/*
 * The decompression pipeline controller: the decoder's rows a row set at a
 * time, its position as a plain value, and the return to a position.
 */
#pragma once

#include <cstdint>

#include "jpeg/decoder.h"

// Decodes on to the next row set and leaves its rows, colour-converted, in
// output_rows: emit_rows of them (also the result), none taken yet
// (emit_rows_done 0; the driver counts them as it hands them over). `rows`
// is how many rows of the image the driver has delivered: 0 starts the
// image. 0 when no row is left, or the image cannot be decoded.
int jpeg_decode_row_set(uint32_t rows, JpegDecoder* dec);
// The first mark, taken at the start of the scan's data with `rows` rows
// delivered (0).
void jpeg_take_first_mark(uint32_t rows, JpegDecoder* dec);
// The decoder's position now.
JpegPosition jpeg_mark(const JpegDecoder* dec);
// Returns the decoder to a position, `rows` rows delivered: kStatusOk.
int16_t jpeg_resume(const JpegPosition& position, uint32_t rows, JpegDecoder* dec);
// The clamping table behind range_limit; 0 when it cannot be obtained.
int prepare_range_limit_table(JpegDecoder* dec);
