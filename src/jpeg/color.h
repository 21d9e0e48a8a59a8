/*
 * Colour conversion and upsampling: the converter and upsampler method slots.
 */
#pragma once

#include <cstdint>

#include "jpeg/state.h"

void ycc_rgb_init(InstanceRecord* rec);
void grayscale_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, InstanceRecord* rec);
void null_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, InstanceRecord* rec);
void ycc_rgb_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, InstanceRecord* rec);
void rgbplanes_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, InstanceRecord* rec);
void fullsize_upsample(int component, uint32_t in_width, int in_rows, uint32_t out_width, int out_rows,
                       JSAMPARRAY above, JSAMPARRAY current, JSAMPARRAY below, JSAMPARRAY output,
                       InstanceRecord* rec);
// Four components to red, green, blue by the rule TIFF CMYK images use:
// each of red, green, blue is (255 - K) x (255 - C, M or Y) / 255 of the
// inks. cmyk_rgb_convert takes the inks as stored (or, with cmyk_inverted,
// as 255 - the stored value); ycck_rgb_convert first turns Y, Cb, Cr into
// the three inverted inks with the YCbCr tables (ycc_rgb_init), K being
// stored inverted.
void cmyk_rgb_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, InstanceRecord* rec);
void ycck_rgb_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, InstanceRecord* rec);
void gen_upsample(int component, uint32_t in_width, int in_rows, uint32_t out_width, int out_rows,
                  JSAMPARRAY above, JSAMPARRAY current, JSAMPARRAY below, JSAMPARRAY output,
                  InstanceRecord* rec);
