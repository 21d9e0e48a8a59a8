/*
 * Deflate decoding (Compression 8 and 32946): a strip or tile is a zlib
 * stream. The whole stream is inflated at once by libdeflate; when that
 * fails (damaged or cut data, or more data than the strip holds), zlib's
 * streaming inflate decodes it again as far as it goes, so the rows before
 * the damage are still delivered.
 */
#pragma once

#include <cstdint>

#include "base/alloc_gate.h"
#include "base/status.h"

struct libdeflate_decompressor;
struct z_stream_s;


// The per-image decoder: both decompressors, allocated once per image.
struct DeflateDecoder {
    libdeflate_decompressor* whole = nullptr;
    z_stream_s* stream = nullptr;
};

// The most bytes a stream of codedBytes bytes can inflate to: a deflate
// block codes at most 258 bytes per (at least) 2 bits, about 1032 to 1.
uint32_t DeflateMaxDecodedBytes(uint32_t codedBytes);

// Every allocation, libdeflate's and zlib's too, asks the gate (null: none).
int16_t DeflateDeOpen(DeflateDecoder* decoder, const AllocGate* gate = nullptr);
void DeflateDeClose(DeflateDecoder* decoder);

// Inflates the zlib stream of codedBytes bytes into decodedBytes bytes of
// output. Returns 0 when the output is complete, or when the stream ends
// (or the coded bytes run out) before it is: *produced then counts the bytes
// decoded. kDeflateCorrupt when the data are damaged: *produced counts the
// bytes decoded before the damage, which are exact. Bytes of the output after
// *produced hold nothing decoded. Data after the output is full are ignored,
// so a stream that holds more rows than the strip gives the strip's rows.
int16_t DeflateDeChunk(DeflateDecoder* decoder, const uint8_t* source, uint32_t codedBytes,
                       uint8_t* output, uint32_t decodedBytes, uint32_t* produced);
