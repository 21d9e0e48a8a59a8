/*
 * The reduced inverse DCT of previews: a block becomes 8 / fx samples
 * across and 8 / fy down (fx, fy each 1, 2, 4 or 8), each the mean of its
 * fx x fy group of the block's samples. At 8 x 8 only the DC term is read:
 * the other basis functions have zero mean over the block, so the mean is
 * the DC term's level (before rounding and clamping). Otherwise the block
 * is transformed in full by the pipeline's row kernel and its groups
 * averaged: the rounded mean of the very samples the full-size rows hold.
 * Components are reduced by their own factors, so that a subsampled
 * component needs as little upsampling as its sampling leaves.
 */
#pragma once

#include <cstdint>

#include "jpeg/decoder.h"

// Blocks 0 to count - 1 of a row into columns x + (8 / fx) j onwards of
// rows[0] to rows[8 / fy - 1]. scratch: 8 rows of at least 8 x count
// samples (not read at 8 x 8).
void idct_row_reduced(const JBLOCK* blocks, uint32_t count, JSAMPARRAY rows, uint32_t x, int fx, int fy,
                      JSAMPARRAY scratch);

// A block at an edge of its component, where only the first valid_columns
// columns and valid_rows rows hold samples of the image (the rest is the
// encoder's padding): each group is the rounded mean of its samples that
// lie within the image, as the full-size rows box-filtered give it; a
// group wholly in the padding takes the whole group. Into columns x
// onwards of rows[0] to rows[8 / fy - 1].
void idct_block_reduced_edge(const JCOEF* block, JSAMPARRAY rows, uint32_t x, int fx, int fy, int valid_columns,
                             int valid_rows);
