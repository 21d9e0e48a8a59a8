/*
 * The bit buffer of the entropy decoders held in registers over a stretch
 * of blocks, synced with the JPEG state whenever the data source has to be
 * asked, and the sign extension of coded values (ITU-T T.81 F.2.2.1).
 */
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/tables.h"
#include "jpeg/decoder.h"
#include "jpeg/source.h"

// One symbol read bit by bit from min_bits on (codes longer than the 8-bit
// look-ahead); 0, with kEntropyBadCode in entropy_damage, when the table
// holds no such code.
int slow_DECODE(const HuffTbl* table, int min_bits, JpegDecoder* dec);

// The bit buffer held in registers across one MCU; synced with the state
// whenever the data source has to be asked.
struct BitReader {
    JpegDecoder* dec;
    JpegDecoder& js;
    uint32_t buf;
    int cnt;
    explicit BitReader(JpegDecoder* r) : dec(r), js(*r), buf(js.bit_buffer), cnt(js.bit_count) {}
    void store() {
        js.bit_buffer = buf;
        js.bit_count = static_cast<int16_t>(cnt);
    }
    void load() {
        buf = js.bit_buffer;
        cnt = js.bit_count;
    }
    // Tops the buffer up to 25 bits like fill_bit_buffer, taking plain
    // bytes straight from the input buffer; a 0xFF byte (stuffing or a
    // marker) or an empty buffer goes through fill_bit_buffer itself.
    void fill(int wanted) {
        if (cnt < 25 && js.input_bytes_left >= 4) {
            // The bytes the loop below would add (up to 25 bits or more),
            // in one step when none of the next four is 0xFF.
            uint32_t next4;
            std::memcpy(&next4, js.input_next, 4);
            if (((~next4 - 0x01010101u) & next4 & 0x80808080u) == 0) {
                uint32_t v = next4;  // the first byte most significant
                if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
                const int k = (32 - cnt) >> 3;
                buf = static_cast<uint32_t>((uint64_t{buf} << (8 * k)) | (v >> (32 - 8 * k)));
                js.input_next += k;
                js.input_bytes_left = static_cast<int16_t>(js.input_bytes_left - k);
                cnt += 8 * k;
                return;
            }
        }
        while (cnt < 25) {
            if (js.input_bytes_left > 0 && *js.input_next != 0xFF) {
                --js.input_bytes_left;
                buf = (buf << 8) | *js.input_next++;
                cnt += 8;
                continue;
            }
            store();
            fill_bit_buffer(wanted, dec);
            load();
            return;
        }
    }
    int get(int n) {
        if (cnt < n) fill(n);
        cnt -= n;
        return static_cast<int>((buf >> cnt) & ((1u << n) - 1));
    }
    int decode(const HuffTbl* t) {
        if (cnt < 8) {
            fill(0);
            if (cnt < 8) return slow(t, 1);
        }
        unsigned look = (buf >> (cnt - 8)) & 255u;
        int nb = t->look_nbits[look];
        if (nb != 0) {
            cnt -= nb;
            return t->look_sym[look];
        }
        return slow(t, 9);
    }
    int slow(const HuffTbl* t, int min_bits) {
        store();
        int v = slow_DECODE(t, min_bits, dec);
        load();
        return v;
    }
};

inline int extend(int v, int s) {
    const JpegTables& tb = VwTiffInit.jpeg;
    return v < tb.extend_test[s] ? v + tb.extend_offset[s] : v;
}

