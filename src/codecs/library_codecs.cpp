/* Whole-chunk decoders through liblzma, libzstd, libwebp and libjbig (see library_codecs.h). */
#include "codecs/library_codecs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/alloc_gate.h"
#include "base/codec_libraries.h"
#include "base/status.h"
#include "codecs/fill_order.h"

#if defined(TJ_HAVE_LZMA)
#include <lzma.h>
#endif
#if defined(TJ_HAVE_ZSTD)
#include <zstd.h>
#include <zstd_errors.h>
#endif
#if defined(TJ_HAVE_WEBP)
#include <webp/decode.h>
#endif
#if defined(TJ_HAVE_JBIG)
extern "C" {
#include <jbig.h>
}
#endif

namespace {

// The most memory a stream's dictionary (LZMA) may take: the dictionary of
// the strongest preset (64 MiB) and the decoder's own state.
[[maybe_unused]] constexpr uint64_t kLzmaMemoryLimit = 96u << 20;
// The largest Zstandard window accepted: 2^27 bytes (128 MiB), the
// library's default for frames of unknown use.
[[maybe_unused]] constexpr int kZstdWindowLogMax = 27;
// What a library takes beside its window or planes: its context, tables
// and the buffers of a block or a few lines (a generous bound).
[[maybe_unused]] constexpr uint64_t kLibraryStateBytes = 1u << 20;
// A growing output first grows to this, then doubles.
constexpr uint64_t kFirstGrowthBytes = 1u << 20;

// Makes the output larger: double, at least kFirstGrowthBytes, in whole
// units, at most the bytes needed (or exactly `to` when given). False when
// it holds them all already or the gate refuses.
[[maybe_unused]] bool Grow(const AllocGate* gate, GrowingOutput* out, uint64_t to = 0) {
    if (out->capacity >= out->needed) return false;
    uint64_t want = to != 0 ? to : std::max<uint64_t>(uint64_t{out->capacity} * 2, kFirstGrowthBytes);
    const uint64_t unit = std::max<uint32_t>(out->unit, 1);
    want = std::min<uint64_t>((want + unit - 1) / unit * unit, out->needed);
    void* bigger = GatedRealloc(gate, out->data, static_cast<size_t>(want) + out->slack);
    if (bigger == nullptr) return false;
    out->data = static_cast<uint8_t*>(bigger);
    out->capacity = static_cast<uint32_t>(want);
    std::memset(out->data + want, 0, out->slack);  // the spare bytes read as zeros, as at the start
    return true;
}

#if defined(TJ_HAVE_LZMA)
void* LzmaAllocate(void* gate, size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return GatedMalloc(static_cast<const AllocGate*>(gate), count * size);
}

void LzmaFree(void*, void* block) { std::free(block); }

int16_t Lzma(const AllocGate* gate, const uint8_t* coded, uint32_t codedBytes, GrowingOutput* out,
             uint32_t* produced) {
    const lzma_allocator allocator{&LzmaAllocate, &LzmaFree, const_cast<AllocGate*>(gate)};
    lzma_stream z = LZMA_STREAM_INIT;
    z.allocator = &allocator;
    if (lzma_stream_decoder(&z, kLzmaMemoryLimit, 0) != LZMA_OK) {
        lzma_end(&z);
        return kStatusNoMemory;
    }
    z.next_in = coded;
    z.avail_in = codedBytes;
    z.next_out = out->data;
    z.avail_out = out->capacity;
    // All the input is there: the decoder runs until the chunk's bytes are
    // all decoded, the stream ends, or it can go no further (damaged or cut
    // data); a full output grows first.
    lzma_ret r;
    for (;;) {
        r = lzma_code(&z, LZMA_FINISH);
        if (r != LZMA_OK) break;
        if (z.avail_out > 0) continue;
        const uint32_t done = out->capacity;
        if (done >= out->needed) break;
        if (!Grow(gate, out)) {
            r = LZMA_MEM_ERROR;
            break;
        }
        z.next_out = out->data + done;
        z.avail_out = out->capacity - done;
    }
    *produced = out->capacity - static_cast<uint32_t>(z.avail_out);
    lzma_end(&z);
    if (*produced == out->needed) return 0;
    return r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR ? kStatusNoMemory : kLzmaCorrupt;
}
#endif

#if defined(TJ_HAVE_ZSTD)
// The window of the Zstandard frame the chunk starts with, by its frame
// header (magic number, frame header descriptor, then the window
// descriptor, or for a single-segment frame its content size); 0 when the
// chunk starts with no frame header.
uint64_t ZstdWindowBytes(const uint8_t* coded, uint32_t codedBytes) {
    if (codedBytes < 6 || coded[0] != 0x28 || coded[1] != 0xB5 || coded[2] != 0x2F || coded[3] != 0xFD) return 0;
    const uint8_t descriptor = coded[4];
    if (!(descriptor & 0x20)) {
        const uint32_t exponent = coded[5] >> 3, mantissa = coded[5] & 7u;
        const uint64_t base = uint64_t{1} << (10 + exponent);
        return base + base / 8 * mantissa;
    }
    // Single segment: the window is the content size, after the dictionary id.
    static constexpr uint32_t kIdBytes[] = {0, 1, 2, 4};
    static constexpr uint32_t kSizeBytes[] = {1, 2, 4, 8};
    const uint32_t at = 5 + kIdBytes[descriptor & 3u], bytes = kSizeBytes[descriptor >> 6];
    if (codedBytes < at + bytes) return 0;
    uint64_t size = 0;
    for (uint32_t i = bytes; i > 0; --i) size = size << 8 | coded[at + i - 1];
    return bytes == 2 ? size + 256 : size;
}

int16_t Zstd(const AllocGate* gate, const uint8_t* coded, uint32_t codedBytes, GrowingOutput* out,
             uint32_t* produced) {
    // The window the frame asks for (capped), never more than the chunk it
    // decodes to.
    uint64_t window = std::min<uint64_t>(out->needed, uint64_t{1} << kZstdWindowLogMax);
    if (const uint64_t asked = ZstdWindowBytes(coded, codedBytes); asked != 0) window = std::min(window, asked);
    if (!MayAllocate(gate, window + kLibraryStateBytes))
        return kStatusNoMemory;
    ZSTD_DCtx* z = ZSTD_createDCtx();
    if (z == nullptr) return kStatusNoMemory;
    ZSTD_DCtx_setParameter(z, ZSTD_d_windowLogMax, kZstdWindowLogMax);
    ZSTD_inBuffer in{coded, codedBytes, 0};
    ZSTD_outBuffer o{out->data, out->capacity, 0};
    int16_t status = 0;
    for (;;) {
        if (o.pos == o.size) {
            // Full: the chunk's bytes are all there, or the output grows.
            if (o.size >= out->needed) break;
            if (!Grow(gate, out)) {
                status = kStatusNoMemory;
                break;
            }
            o.dst = out->data;
            o.size = out->capacity;
        }
        const size_t before = o.pos + in.pos;
        const size_t r = ZSTD_decompressStream(z, &o, &in);
        if (ZSTD_isError(r)) {
            status = ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation ? kStatusNoMemory : kZstdCorrupt;
            break;
        }
        if (r == 0 && in.pos == in.size) break;     // the frame ended
        if (o.pos + in.pos == before) {             // no progress: the data end early
            status = kZstdCorrupt;
            break;
        }
    }
    *produced = static_cast<uint32_t>(o.pos);
    ZSTD_freeDCtx(z);
    if (status == 0 && *produced < out->needed) status = kZstdCorrupt;
    return status;
}
#endif

#if defined(TJ_HAVE_WEBP)
int16_t Webp(const AllocGate* gate, const uint8_t* coded, uint32_t codedBytes, const ChunkShape& shape,
             uint8_t* output, uint32_t capacity, uint32_t* produced) {
    *produced = 0;
    int width = 0, height = 0;
    if (shape.samples != 3 && shape.samples != 4) return kWebpCorrupt;
    if (!WebPGetInfo(coded, codedBytes, &width, &height) || width <= 0 || height <= 0 ||
        static_cast<uint32_t>(width) != shape.width || static_cast<uint32_t>(height) > shape.rows)
        return kWebpCorrupt;
    const uint64_t bytes = uint64_t{shape.rowBytes} * static_cast<uint32_t>(height);
    if (bytes > capacity) return kWebpCorrupt;
    // A lossless image is decoded whole in the library, 4 bytes a pixel.
    if (!MayAllocate(gate, uint64_t{shape.width} * static_cast<uint32_t>(height) * 4u + kLibraryStateBytes))
        return kStatusNoMemory;
    const uint8_t* done =
        shape.samples == 3
            ? WebPDecodeRGBInto(coded, codedBytes, output, static_cast<size_t>(bytes), static_cast<int>(shape.rowBytes))
            : WebPDecodeRGBAInto(coded, codedBytes, output, static_cast<size_t>(bytes), static_cast<int>(shape.rowBytes));
    if (done == nullptr) return kWebpCorrupt;
    *produced = static_cast<uint32_t>(bytes);
    return static_cast<uint32_t>(height) < shape.rows ? kWebpCorrupt : 0;
}
#endif

#if defined(TJ_HAVE_JBIG)
int16_t Jbig(const AllocGate* gate, const uint8_t* coded, uint32_t codedBytes, const ChunkShape& shape,
             uint8_t* output, uint32_t capacity, uint32_t* produced) {
    *produced = 0;
    // TIFF's JBIG data are stored with the first bit of each byte in its
    // low bit (as libtiff writes them, FillOrder 1 meaning the reverse of
    // the JBIG stream's own order): the stream is a bit-reversed copy.
    uint8_t* stream = static_cast<uint8_t*>(GatedMalloc(gate, size_t{codedBytes} + 1u));
    if (stream == nullptr) return kStatusNoMemory;
    std::memcpy(stream, coded, codedBytes);
    MyReverseBits(stream, codedBytes);
    // The header (20 bytes: layers, planes, then the width and height, most
    // significant byte first) is checked here, since the library sizes its
    // buffers by it: one plane no wider than the chunk, no taller than the
    // buffer given for it.
    const uint32_t fitRows = capacity / std::max<uint32_t>(shape.rowBytes, 1);
    const auto be32 = [&](uint32_t at) {
        return uint32_t{stream[at]} << 24 | uint32_t{stream[at + 1]} << 16 | uint32_t{stream[at + 2]} << 8 | stream[at + 3];
    };
    if (codedBytes < 20 || stream[2] != 1 || stream[1] > 8 || be32(4) != shape.width ||
        be32(8) > std::min<uint32_t>(shape.rows, fitRows)) {
        std::free(stream);
        return kJbigCorrupt;
    }
    // The library holds the image's plane (and one of half its size per
    // resolution layer) besides its line buffers.
    if (!MayAllocate(gate, 2u * ((uint64_t{shape.width} + 7) / 8) * be32(8) + kLibraryStateBytes)) {
        std::free(stream);
        return kStatusNoMemory;
    }
    jbg_dec_state s;
    jbg_dec_init(&s);
    // An image larger than the chunk, or than the buffer given for it, is
    // refused before its planes are allocated.
    jbg_dec_maxsize(&s, shape.width, std::min<uint32_t>(shape.rows, fitRows));
    size_t used = 0;
    const int r = jbg_dec_in(&s, stream, codedBytes, &used);
    int16_t status = 0;
    if (r == JBG_EOK || r == JBG_EOK_INTR || r == JBG_EAGAIN) {
        const unsigned long width = jbg_dec_getwidth(&s), height = jbg_dec_getheight(&s);
        const unsigned char* plane = jbg_dec_getimage(&s, 0);
        if (plane != nullptr && width == shape.width && height <= shape.rows) {
            // The library's lines are (width + 7) / 8 bytes, most significant bit first.
            const size_t lineBytes = (width + 7) / 8;
            const size_t lines = std::min<size_t>(height, capacity / std::max<uint32_t>(shape.rowBytes, 1));
            // Lines the data did not reach are not counted (an interrupted image).
            for (size_t y = 0; y < lines; ++y)
                std::memcpy(output + y * shape.rowBytes, plane + y * lineBytes, std::min<size_t>(lineBytes, shape.rowBytes));
            *produced = static_cast<uint32_t>(r == JBG_EOK ? lines * shape.rowBytes : 0);
            if (r != JBG_EOK || height < shape.rows) status = kJbigCorrupt;
        } else {
            status = kJbigCorrupt;
        }
    } else {
        status = r == JBG_ENOMEM ? kStatusNoMemory : kJbigCorrupt;
    }
    jbg_dec_free(&s);
    std::free(stream);
    return status;
}
#endif

}  // namespace

int16_t LibraryDeChunk(const AllocGate* gate, uint16_t compression, const uint8_t* coded, uint32_t codedBytes,
                       const ChunkShape& shape, uint8_t* output, uint32_t capacity, uint32_t* produced) {
    GrowingOutput fixed{output, capacity, capacity, 1, 0};
    return LibraryDeChunkGrowing(gate, compression, coded, codedBytes, shape, &fixed, produced);
}

int16_t LibraryDeChunkGrowing(const AllocGate* gate, uint16_t compression, const uint8_t* coded,
                              uint32_t codedBytes, const ChunkShape& shape, GrowingOutput* output,
                              uint32_t* produced) {
    *produced = 0;
    (void)gate;
    (void)coded;
    (void)codedBytes;
    (void)shape;
    // WebP and JBIG images are decoded whole: the output holds the chunk first.
    if ((compression == kCompressionWebp || compression == kCompressionJbig) && output->capacity < output->needed &&
        !Grow(gate, output, output->needed))
        return kStatusNoMemory;
    switch (compression) {
#if defined(TJ_HAVE_LZMA)
        case kCompressionLzma: return Lzma(gate, coded, codedBytes, output, produced);
#endif
#if defined(TJ_HAVE_ZSTD)
        case kCompressionZstd: return Zstd(gate, coded, codedBytes, output, produced);
#endif
#if defined(TJ_HAVE_WEBP)
        case kCompressionWebp:
            return Webp(gate, coded, codedBytes, shape, output->data, output->capacity, produced);
#endif
#if defined(TJ_HAVE_JBIG)
        case kCompressionJbig:
            return Jbig(gate, coded, codedBytes, shape, output->data, output->capacity, produced);
#endif
        default: return kStatusNotHandled;
    }
}
