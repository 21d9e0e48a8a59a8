/*
 * The JPEG memory manager: every block is threaded on one of three lists in
 * the JPEG state and released in one sweep at stream close (free_all), with
 * the few blocks taken straight from the plain allocator. It also supplies
 * the row-array utilities of the pipeline.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "jpeg/decoder.h"


// The plain allocator as the decoder uses it (honours the test budget).
void* jpeg_malloc(size_t size, JpegDecoder* dec);

void* alloc_small(size_t size, JpegDecoder* dec);
void free_small(void* object, JpegDecoder* dec);
JSAMPARRAY alloc_small_sarray(uint32_t samples_per_row, int32_t rows, JpegDecoder* dec);
void free_small_sarray(JSAMPARRAY rows, JpegDecoder* dec);
JBLOCKARRAY alloc_small_barray(uint32_t blocks_per_row, int32_t rows, JpegDecoder* dec);
void free_small_barray(JBLOCKARRAY rows, JpegDecoder* dec);
// Null when the table or any component's array cannot be obtained.
JSAMPIMAGE alloc_sampimage(int components, int32_t rows, uint32_t samples_per_row,
                           JpegDecoder* dec);

// A zeroed block from the plain allocator (honours the test budget), for
// the coefficient rows of a progressive image, which free_all releases
// through coef_rows.
void* jpeg_calloc(size_t count, size_t size, JpegDecoder* dec);

void free_all(JpegDecoder* dec);

int32_t jround_up(int32_t a, int32_t b);
void jcopy_sample_rows(JSAMPARRAY input, int first_in, JSAMPARRAY output, int first_out,
                       int rows, uint32_t samples_per_row);
