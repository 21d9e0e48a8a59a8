/*
 * Samples of any integer depth to 8 bits (the rule is in sample_depth.h).
 * Depths up to 8 go through a table of every sample value; 16-, 24-, 32-
 * and 64-bit samples take their most significant byte where the byte order
 * puts it;
 * other depths above 8 are unpacked through a bit accumulator that reads
 * only the row's own bytes.
 */
#include "codecs/sample_depth.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The most significant byte of each 16-bit sample, `flip` applied: 16
// samples a step with SSE2 where the machine has it, straight from the row
// in the file's byte order (the rest one by one). The loads read only the
// row's own bytes.
void HighBytesOf16(const uint8_t* row, uint32_t count, bool bigEndian, uint8_t flip, uint8_t* output) {
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i flips = _mm_set1_epi8(static_cast<char>(flip));
    auto top = [&](__m128i v) { return bigEndian ? _mm_and_si128(v, low) : _mm_srli_epi16(v, 8); };
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * size_t{i}));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * size_t{i} + 16));
        const __m128i bytes = _mm_xor_si128(_mm_packus_epi16(top(a), top(b)), flips);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), bytes);
    }
#endif
    const uint8_t* p = row + 2 * size_t{i} + (bigEndian ? 0u : 1u);
    for (; i < count; ++i, p += 2) output[i] = static_cast<uint8_t>(*p ^ flip);
}

}  // namespace

bool SampleConversionInit(SampleConversion* c, uint16_t bits, bool bigEndian, bool isSigned,
                          bool index) {
    *c = SampleConversion{};
    if (!SampleDepthSupported(bits) || (index && bits > 8)) return false;
    c->bits = bits;
    c->bigEndian = bigEndian ? 1 : 0;
    c->isSigned = isSigned && !index ? 1 : 0;
    c->index = index ? 1 : 0;
    if (bits <= 8) {
        const uint32_t max = (1u << bits) - 1u;
        const uint32_t sign = c->isSigned ? 1u << (bits - 1) : 0u;
        for (uint32_t v = 0; v <= max; ++v) {
            const uint32_t u = v ^ sign;
            c->table[v] = static_cast<uint8_t>(index || bits == 8 ? u : (u * 255u + max / 2u) / max);
        }
    }
    return true;
}

void SamplesTo8(const SampleConversion& c, const uint8_t* row, uint32_t count, uint8_t* output) {
    const uint32_t bits = c.bits;
    const uint8_t flip = c.isSigned ? 0x80 : 0x00;
    if (bits == 8) {
        for (uint32_t i = 0; i < count; ++i) output[i] = c.table[row[i]];
        return;
    }
    if (bits == 16) {
        HighBytesOf16(row, count, c.bigEndian != 0, flip, output);
        return;
    }
    if (SampleIsItem(bits)) {
        const uint32_t size = bits / 8u;
        const uint32_t top = c.bigEndian ? 0u : size - 1u;
        const uint8_t* p = row + top;
        for (uint32_t i = 0; i < count; ++i, p += size) output[i] = static_cast<uint8_t>(*p ^ flip);
        return;
    }
    // Packed from the most significant bit: whole bytes enter the
    // accumulator as the samples need them.
    uint64_t acc = 0;
    uint32_t held = 0;
    const uint32_t mask = (1u << bits) - 1u;
    const uint8_t* next = row;
    for (uint32_t i = 0; i < count; ++i) {
        while (held < bits) {
            acc = (acc << 8) | *next++;
            held += 8;
        }
        held -= bits;
        const uint32_t v = static_cast<uint32_t>(acc >> held) & mask;
        output[i] = bits < 8 ? c.table[v] : static_cast<uint8_t>((v >> (bits - 8)) ^ flip);
    }
}

void PaletteIndicesToRgb(const uint8_t* row, uint32_t count, uint16_t bits, bool bigEndian,
                         const uint8_t* rgb, uint32_t entries, uint8_t* output) {
    uint32_t acc = 0, held = 0;
    const uint32_t mask = (1u << bits) - 1u;
    const uint8_t* next = row;
    for (uint32_t i = 0; i < count; ++i, output += 3) {
        uint32_t index;
        if (bits == 16) {
            index = bigEndian ? (uint32_t{next[0]} << 8) | next[1] : (uint32_t{next[1]} << 8) | next[0];
            next += 2;
        } else {
            while (held < bits) {
                acc = (acc << 8) | *next++;
                held += 8;
            }
            held -= bits;
            index = (acc >> held) & mask;
            acc &= (1u << held) - 1u;
        }
        if (index < entries) {
            output[0] = rgb[3 * index];
            output[1] = rgb[3 * index + 1];
            output[2] = rgb[3 * index + 2];
        } else {
            output[0] = output[1] = output[2] = 0;
        }
    }
}

void OffsetSignedSamples(uint16_t bits, uint8_t* row, uint32_t count) {
    if (bits == 8) {
        for (uint32_t i = 0; i < count; ++i) row[i] ^= 0x80;
        return;
    }
    if (bits == 0 || bits > 8) return;
    for (uint64_t i = 0, p = 0; i < count; ++i, p += bits)
        row[p >> 3] = static_cast<uint8_t>(row[p >> 3] ^ (0x80u >> (p & 7u)));
}
