/*
 * The JPEG memory manager: every block is threaded on one of three lists in
 * the JPEG state and released in one sweep at stream close (free_all), with
 * the few blocks taken straight from the plain allocator. It also supplies
 * the row-array utilities of the pipeline.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/jpeg_state.h"

struct InstanceRecord;

// The plain allocator as the decoder uses it (honours the test budget).
void* jpeg_malloc(size_t size, InstanceRecord* rec);

void* alloc_small(size_t size, InstanceRecord* rec);
void free_small(void* object, InstanceRecord* rec);
JSAMPARRAY alloc_small_sarray(uint32_t samples_per_row, int32_t rows, InstanceRecord* rec);
void free_small_sarray(JSAMPARRAY rows, InstanceRecord* rec);
JBLOCKARRAY alloc_small_barray(uint32_t blocks_per_row, int32_t rows, InstanceRecord* rec);
void free_small_barray(JBLOCKARRAY rows, InstanceRecord* rec);
// Null when the table or any component's array cannot be obtained.
JSAMPIMAGE alloc_sampimage(int components, int32_t rows, uint32_t samples_per_row,
                           InstanceRecord* rec);

// A zeroed block from the plain allocator (honours the test budget), for
// the coefficient rows of a progressive image, which free_all releases
// through coef_rows.
void* jpeg_calloc(size_t count, size_t size, InstanceRecord* rec);

void free_all(InstanceRecord* rec);

int32_t jround_up(int32_t a, int32_t b);
void jcopy_sample_rows(JSAMPARRAY input, int first_in, JSAMPARRAY output, int first_out,
                       int rows, uint32_t samples_per_row);
