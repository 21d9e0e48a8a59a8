/*
 * Deflate decoding through libdeflate (whole streams) and zlib (streaming,
 * for streams libdeflate refuses as a whole). libdeflate decodes only a
 * complete, undamaged stream that fits the output; anything else is decoded
 * again by zlib, which writes every byte it has decoded when it stops, so the
 * output is exact up to the damage or the end of the coded bytes.
 */
#include "codecs/deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <new>

uint32_t DeflateMaxDecodedBytes(uint32_t codedBytes) {
    // A length-258 match costs at least one bit for its length code and one
    // for its distance code, so 8 coded bits yield at most 4 x 258 bytes;
    // the stored-block and header bytes only lower the ratio.
    const uint64_t bound = (uint64_t{codedBytes} + 8u) * 1032u;
    return bound > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bound);
}

namespace {

// zlib's allocations through the gate (its opaque pointer).
voidpf GatedZlibAlloc(voidpf gate, uInt items, uInt size) {
    return GatedCalloc(static_cast<const AllocGate*>(gate), items, size);
}

void ZlibFree(voidpf, voidpf block) { std::free(block); }

}  // namespace

int16_t DeflateDeOpen(DeflateDecoder* decoder, const AllocGate* gate) {
    // (libdeflate does not say how much it takes: the gate is asked once.)
    decoder->whole = MayAllocate(gate, sizeof(void*)) ? libdeflate_alloc_decompressor() : nullptr;
    if (decoder->whole == nullptr) return kStatusNoMemory;
    auto* stream = static_cast<z_stream*>(GatedCalloc(gate, 1, sizeof(z_stream)));
    if (stream != nullptr) {
        stream->zalloc = &GatedZlibAlloc;
        stream->zfree = &ZlibFree;
        stream->opaque = const_cast<AllocGate*>(gate);
    }
    if (stream == nullptr || inflateInit(stream) != Z_OK) {
        std::free(stream);
        DeflateDeClose(decoder);
        return kStatusNoMemory;
    }
    decoder->stream = stream;
    return 0;
}

void DeflateDeClose(DeflateDecoder* decoder) {
    if (decoder->whole != nullptr) libdeflate_free_decompressor(decoder->whole);
    decoder->whole = nullptr;
    if (decoder->stream != nullptr) {
        inflateEnd(decoder->stream);
        std::free(decoder->stream);
    }
    decoder->stream = nullptr;
}

namespace {

int16_t StreamInflate(z_stream* s, const uint8_t* source, uint32_t codedBytes, uint8_t* output,
                      uint32_t decodedBytes, uint32_t* produced) {
    if (inflateReset(s) != Z_OK) return kDeflateCorrupt;
    s->next_in = const_cast<Bytef*>(source);
    s->avail_in = codedBytes;
    s->next_out = output;
    s->avail_out = decodedBytes;
    int result = Z_OK;
    // All input is there at once: each call either fills the output, ends
    // the stream, meets damage, or uses up the input (Z_BUF_ERROR).
    while (result == Z_OK && s->avail_out > 0) result = inflate(s, Z_NO_FLUSH);
    *produced = decodedBytes - s->avail_out;
    if (s->avail_out == 0 || result == Z_STREAM_END || result == Z_BUF_ERROR || result == Z_OK)
        return 0;
    return kDeflateCorrupt;  // Z_DATA_ERROR, Z_NEED_DICT, Z_MEM_ERROR
}

}  // namespace

int16_t DeflateDeChunk(DeflateDecoder* decoder, const uint8_t* source, uint32_t codedBytes,
                       uint8_t* output, uint32_t decodedBytes, uint32_t* produced) {
    *produced = 0;
    if (decoder->whole == nullptr || decoder->stream == nullptr) return kStatusNoMemory;
    if (decodedBytes == 0) return 0;
    // The zlib header (method 8, no preset dictionary) is checked here and
    // the raw deflate data after it inflated whole; the checksum after the
    // data is not verified, as the streaming path does not verify it
    // once the output is complete either.
    const bool plainHeader = codedBytes >= 2 && (source[0] & 0x0F) == 8 && (source[0] >> 4) <= 7 &&
                             (source[0] * 256u + source[1]) % 31u == 0 && (source[1] & 0x20) == 0;
    size_t actual = 0;
    const libdeflate_result result =
        plainHeader ? libdeflate_deflate_decompress(decoder->whole, source + 2, codedBytes - 2,
                                                    output, decodedBytes, &actual)
                    : LIBDEFLATE_BAD_DATA;
    if (result == LIBDEFLATE_SUCCESS) {
        *produced = static_cast<uint32_t>(actual);
        return 0;
    }
    return StreamInflate(decoder->stream, source, codedBytes, output, decodedBytes, produced);
}
