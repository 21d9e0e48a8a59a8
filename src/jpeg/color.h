/*
 * Colour conversion and upsampling: the converter and upsampler method slots.
 */
#pragma once

#include <cstdint>

#include "jpeg/decoder.h"
#include "jpeg/simd.h"

void ycc_rgb_init(JpegDecoder* dec);
void grayscale_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, JpegDecoder* dec);
void null_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, JpegDecoder* dec);
void ycc_rgb_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, JpegDecoder* dec);
void rgbplanes_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, JpegDecoder* dec);
void fullsize_upsample(int component, uint32_t in_width, int in_rows, uint32_t out_width, int out_rows,
                       JSAMPARRAY above, JSAMPARRAY current, JSAMPARRAY below, JSAMPARRAY output,
                       JpegDecoder* dec);
// Four components to red, green, blue by the CMYK rule of base/cmyk.h, the
// one TIFF CMYK rows use. cmyk_rgb_convert takes the inks as stored (or, with cmyk_inverted,
// as 255 - the stored value); ycck_rgb_convert first turns Y, Cb, Cr into
// the three inverted inks with the YCbCr tables (ycc_rgb_init), K being
// stored inverted.
void cmyk_rgb_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, JpegDecoder* dec);
void ycck_rgb_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, JpegDecoder* dec);
void gen_upsample(int component, uint32_t in_width, int in_rows, uint32_t out_width, int out_rows,
                  JSAMPARRAY above, JSAMPARRAY current, JSAMPARRAY below, JSAMPARRAY output,
                  JpegDecoder* dec);

// One row of YCbCr samples to interleaved R G B through the tables' own
// arithmetic. Every form gives the same bytes and writes exactly 3 x columns
// bytes; ycc_row_kernel returns the one asked for, or the widest below it
// that this build and processor have.
using YccRowFn = void (*)(const JSAMPLE* y, const JSAMPLE* cb, const JSAMPLE* cr, JSAMPLE* out, uint32_t columns,
                          const JpegDecoder& js);
YccRowFn ycc_row_kernel(JpegSimd simd);

// Two rows of a 4:2:0 image to interleaved R G B: Y rows y0 and y1, and the
// chroma row under both, each sample under two pixels of each row. The
// bytes are those ycc_rgb_convert gives for the chroma samples replicated;
// the chroma terms are taken once per chroma sample. Every form writes
// exactly 3 x columns bytes to each row.
using Ycc420RowsFn = void (*)(const JSAMPLE* y0, const JSAMPLE* y1, const JSAMPLE* cb, const JSAMPLE* cr,
                              JSAMPLE* o0, JSAMPLE* o1, uint32_t columns, const JpegDecoder& js);
Ycc420RowsFn ycc420_rows_kernel(JpegSimd simd);
