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
void gen_upsample(int component, uint32_t in_width, int in_rows, uint32_t out_width, int out_rows,
                  JSAMPARRAY above, JSAMPARRAY current, JSAMPARRAY below, JSAMPARRAY output,
                  InstanceRecord* rec);
