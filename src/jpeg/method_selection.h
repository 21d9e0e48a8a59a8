/*
 * The JPEG state's life per image: reset, the sampling set-up, the choice
 * of colour converter, MCU disassembler and upsamplers, and the check that
 * a filled-in frame and scan can be decoded.
 */
#pragma once

#include <cstdint>

struct JpegDecoder;


// The state for a new stream (tables kept when keep_tables is set).
void initial_vars(JpegDecoder* dec);
// Sampling maxima and every component's true size; 0 for factors outside
// 1 to 4.
int initial_setup(JpegDecoder* dec);
// The colour converter for color_space; 0 when none fits the components.
int jseldcolor(JpegDecoder* dec);
int d_initial_method_selection(JpegDecoder* dec);
// The upsampler of each scan component.
void d_per_scan_method_selection(JpegDecoder* dec);
// Everything the pipeline needs of a filled-in frame and scan, checked
// before any row is decoded: dimensions, table numbers and presence,
// blocks per MCU, upsampling ratios, the scan covering every frame
// component. kStatusOk, kStatusBadStream or kStatusJpegUnsupported.
int16_t jpeg_check_decodable(JpegDecoder* dec);
