/*
 * MCU disassembly and the inverse DCT.
 */
#pragma once

#include "jpeg/decoder.h"
#include "jpeg/simd.h"

// The plain transform of one block in place (level shift not applied).
void j_rev_dct(JCOEF* block, JpegDecoder* dec);
// Every block of an MCU row into sampled rows from first_row on.
void reverse_DCT(JBLOCKIMAGE coefficient_row, JSAMPIMAGE sampled, int first_row, JpegDecoder* dec);
void disassemble_noninterleaved_MCU(JBLOCKIMAGE coefficient_row, JpegDecoder* dec);
void disassemble_interleaved_MCU(JBLOCKIMAGE coefficient_row, JpegDecoder* dec);

// The inverse DCT of a row of `count` blocks, block j into columns 8j to
// 8j + 7 of rows[0..7], level-shifted and clamped. Every form gives the same
// samples; idct_row_kernel returns the one asked for, or the widest below it
// that this build and processor have.
using IdctRowFn = void (*)(const JBLOCK* blocks, uint32_t count, JSAMPARRAY rows);
IdctRowFn idct_row_kernel(JpegSimd simd);
