/*
 * Whole-chunk decoders of the compressions that well-kept libraries decode
 * through their public interfaces: LZMA (34925, an .xz stream, liblzma),
 * ZSTD (50000, a Zstandard frame, libzstd), WebP (50001, a WebP image of
 * the chunk's pixels, libwebp) and JBIG (34661, a JBIG image of the chunk's
 * bilevel rows, libjbig). Each decodes one strip or tile into a buffer of
 * the chunk's rows and never writes past it; the library's own memory is
 * bounded by the chunk (the dictionary or window a stream may ask for is
 * capped, and WebP and JBIG images larger than the chunk are refused).
 * A filter built without one of the libraries refuses its compression
 * with a status that names the library.
 *
 * Memory goes through the record's allocation gate: liblzma's allocations
 * ask it one by one (the library takes an allocator); for libzstd, libwebp
 * and libjbig, which take none, the gate is asked once, before the
 * library runs, for the most the library takes for the chunk (its context
 * and window, its image planes), and JBIG's copy of the data comes through
 * the gate. A refusal gives kStatusNoMemory, the chunk's rows unread.
 */
#pragma once

#include <cstdint>

struct AllocGate;

// What a decoder is told of the chunk: its pixels across, its rows, its
// samples a pixel and the bytes of one of its rows.
struct ChunkShape {
    uint32_t width;
    uint32_t rows;
    uint32_t samples;
    uint32_t rowBytes;
};

// An output that grows as a chunk decodes: data holds capacity bytes and
// `slack` spare bytes after them; while the chunk's bytes are not all
// decoded it is made larger through the gate (std::realloc), in whole
// units, up to `needed` bytes (a multiple of the unit).
struct GrowingOutput {
    uint8_t* data;
    uint32_t capacity;
    uint32_t needed;
    uint32_t unit;
    uint32_t slack;
};

// Decodes the coded chunk into output (capacity bytes, whole rows of the
// shape): *produced receives the bytes written from the start (rows the
// data do not reach are left to the caller). 0, or the compression's
// damaged-data status when the data end early or are damaged, or
// kStatusNoMemory when the library's memory cannot be had (or the gate
// refuses it).
int16_t LibraryDeChunk(const AllocGate* gate, uint16_t compression, const uint8_t* coded, uint32_t codedBytes,
                       const ChunkShape& shape, uint8_t* output, uint32_t capacity, uint32_t* produced);
// The same into a growing output of `needed` bytes: LZMA and ZSTD make it
// larger as their data decode, so data that end early (or decode to
// little) take little memory; WebP and JBIG, whose libraries hold the
// whole image anyway, have it made `needed` bytes first. A growth the gate
// refuses gives kStatusNoMemory, with the bytes decoded so far.
int16_t LibraryDeChunkGrowing(const AllocGate* gate, uint16_t compression, const uint8_t* coded,
                              uint32_t codedBytes, const ChunkShape& shape, GrowingOutput* output,
                              uint32_t* produced);
