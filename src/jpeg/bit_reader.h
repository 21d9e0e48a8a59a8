/*
 * The bit buffer of the entropy decoders held in registers over a stretch
 * of blocks, synced with the decoder whenever the data source has to be
 * asked, and the sign extension of coded values (ITU-T T.81 F.2.2.1). The
 * buffer is 64 bits wide and is topped up to more than 56 bits, eight bytes
 * at a time when none of them is 0xFF, so that several coefficients are
 * taken between refills.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/tables.h"
#include "jpeg/decoder.h"
#include "jpeg/source.h"

// One symbol read bit by bit from min_bits on (codes longer than the wide
// look-ahead); 0, with kEntropyBadCode in entropy_damage, when the table
// holds no such code.
int slow_DECODE(const HuffTbl* table, int min_bits, JpegDecoder* dec);

// The bit buffer held in registers across a stretch of blocks; synced with
// the decoder whenever the data source has to be asked. The decoder keeps
// the bits from the bottom (bit_buffer: the newest in the low bits), as the
// byte-at-a-time fill and the marks read them. In registers the sequential
// decoder holds them from the top (kFromTop: the next bit is bit 63) so that
// a look-ahead is one constant shift and taking bits one shift by their
// count; below the cnt valid bits then lie zeros or the bits that follow in
// the data (never anything else, so that a refill can add bytes with an
// OR). The progressive decoder, which takes single bits between stores to
// the coefficients, holds them from the bottom: taking bits then changes
// only the count.
template <bool kFromTop>
struct BitReaderOf {
    JpegDecoder* dec;
    JpegDecoder& js;
    uint64_t buf;
    int cnt;
    explicit BitReaderOf(JpegDecoder* r) : dec(r), js(*r), buf(0), cnt(0) { load(); }
    void store() {
        js.bit_buffer = !kFromTop ? buf : cnt == 0 ? 0 : buf >> (64 - cnt);
        js.bit_count = static_cast<int16_t>(cnt);
    }
    void load() {
        cnt = js.bit_count;
        buf = !kFromTop ? js.bit_buffer : cnt == 0 ? 0 : js.bit_buffer << (64 - cnt);
    }
    // Tops the buffer up to more than 56 bits like fill_bit_buffer, taking
    // plain bytes straight from the input buffer; a 0xFF byte (stuffing or
    // a marker) or an empty buffer goes through fill_bit_buffer itself.
    void fill(int wanted) {
        if (cnt <= 56 && js.input_bytes_left >= 8) {
            // The bytes the loop below would add, in one step when none of
            // the next eight is 0xFF.
            uint64_t next8;
            std::memcpy(&next8, js.input_next, 8);
            if (((~next8 - 0x0101010101010101ull) & next8 & 0x8080808080808080ull) == 0) {
                uint64_t v = next8;  // the first byte most significant
                if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
                const int k = (64 - cnt) >> 3;
                if constexpr (kFromTop) buf |= v >> cnt;  // (the bits past the k bytes follow them)
                else buf = k == 8 ? v : (buf << (8 * k)) | (v >> (64 - 8 * k));
                js.input_next += k;
                js.input_bytes_left = static_cast<int16_t>(js.input_bytes_left - k);
                cnt += 8 * k;
                return;
            }
        }
        while (cnt <= 56) {
            if (js.input_bytes_left > 0 && *js.input_next != 0xFF) {
                --js.input_bytes_left;
                if constexpr (kFromTop) buf |= uint64_t(*js.input_next++) << (56 - cnt);
                else buf = (buf << 8) | *js.input_next++;
                cnt += 8;
                continue;
            }
            store();
            fill_bit_buffer(wanted, dec);
            load();
            return;
        }
    }
    // The next kHuffFastBits bits (cnt must be at least that).
    unsigned peek() const {
        if constexpr (kFromTop) return unsigned(buf >> (64 - kHuffFastBits));
        else return unsigned(buf >> (cnt - kHuffFastBits)) & (kHuffFastSize - 1);
    }
    // Takes the bits a fast_ac or fast_sym length says (its low 6 bits: a
    // whole entry may be given).
    void skip(int32_t length) {
        if constexpr (kFromTop) buf <<= (length & 63);
        cnt -= length & 63;
    }
    int get(int n) {
        if (cnt < n) fill(n);
        cnt -= n;
        if constexpr (kFromTop) {
            const int v = static_cast<int>(buf >> (64 - n));
            buf <<= n;
            return v;
        } else {
            return static_cast<int>((buf >> cnt) & ((1u << n) - 1));
        }
    }
    int decode(const HuffTbl* t) {
        if (cnt < kHuffFastBits) {
            fill(0);
            if (cnt < kHuffFastBits) return slow(t, 1);
        }
        const unsigned e = t->fast_sym[peek()];
        if (e != 0) {
            skip(int32_t(e >> 8));
            return int(e & 255);
        }
        return slow(t, kHuffFastBits + 1);
    }
    int slow(const HuffTbl* t, int min_bits) {
        store();
        int v = slow_DECODE(t, min_bits, dec);
        load();
        return v;
    }
};

// The sequential decoder's reader.
using BitReader = BitReaderOf<true>;

inline int extend(int v, int s) {
    const JpegTables& tb = VwTiffInit.jpeg;
    return v < tb.extend_test[s] ? v + tb.extend_offset[s] : v;
}
