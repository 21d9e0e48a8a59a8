/*
 * Previews from the JPEG decoder: rows at 1/2, 1/4 or 1/8 of the image's
 * size in each direction, made a row set at a time by the reduced inverse
 * DCT (jpeg/idct_reduced.h), with upsampling and colour conversion at the
 * reduced size. The reduced image is ceil(width / N) x ceil(height / N);
 * a row set is max_v_sampling x 8 / N rows. At 1/8 the AC coefficients of
 * a sequential scan are passed over, not decoded, except in the blocks at
 * the right and bottom edges whose groups reach past the image (there the
 * full transform gives the mean of the samples within it). Positions are
 * the pipeline's (jpeg_mark): the mark at a set's start, the set's MCU row
 * and the rows of it taken.
 */
#pragma once

#include <cstdint>

#include "jpeg/decoder.h"

// The reduction the decoder applies from now on: 2, 4 or 8, or 1 (none)
// for anything else.
void jpeg_set_reduction(JpegDecoder* dec, uint32_t factor);
// The image's size at the decoder's reduction.
uint32_t jpeg_output_width(const JpegDecoder& js);
uint32_t jpeg_output_height(const JpegDecoder& js);

// jpeg_decode_row_set (jpeg/pipeline.h) while a reduction is applied;
// `rows` counts reduced rows.
int jpeg_decode_reduced_set(uint32_t rows, JpegDecoder* dec);
// The end of jpeg_resume while a reduction is applied: the decoder holds
// the position's place (published, mark_row, saved_mcu_row, emit_rows),
// its pipeline made; the set the position lies in is made again.
int16_t jpeg_resume_reduced(JpegDecoder* dec);
