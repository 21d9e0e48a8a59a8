/*
 * Huffman decoding of sequential scans (ITU-T T.81 Annex F): derived
 * decoding tables with an 8-bit look-ahead, one MCU at a time with the DC
 * predictors and dequantisation folded in, and the restart markers with
 * resynchronisation when they come out of order.
 */
#include "jpeg/huffman.h"

#include <cstring>

#include "base/tables.h"
#include "jpeg/decoder.h"
#include "jpeg/bit_reader.h"
#include "jpeg/codes.h"
#include "jpeg/source.h"

void fix_huff_tbl(HuffTbl* t) {
    // Code lengths in order, then the canonical codes (T.81 C.1, C.2).
    uint8_t sizes[257];
    int32_t codes[257];
    int p = 0;
    for (int k = 1; k <= 16; ++k)
        for (int i = 0; i < t->bits[k] && p < 256; ++i) sizes[p++] = static_cast<uint8_t>(k);
    sizes[p] = 0;
    int32_t code = 0;
    int size = sizes[0];
    p = 0;
    while (sizes[p] != 0) {
        while (sizes[p] == size) codes[p++] = code++;
        code <<= 1;
        ++size;
    }
    p = 0;
    for (int k = 1; k <= 16; ++k) {
        int n = t->bits[k];
        if (p + n > 256) n = 256 - p;
        if (n > 0) {
            t->valptr[k] = static_cast<int16_t>(p);
            t->mincode[k] = codes[p];
            p += n;
            t->maxcode[k] = codes[p - 1];
        } else {
            t->valptr[k] = 0;
            t->mincode[k] = 0;
            t->maxcode[k] = -1;
        }
    }
    t->maxcode[0] = -1;
    t->maxcode[17] = 0xFFFFF;
    for (auto& n : t->look_nbits) n = 0;
    for (auto& s : t->look_sym) s = 0;
    p = 0;
    for (int k = 1; k <= 8; ++k) {
        for (int i = 0; i < t->bits[k] && p < 256; ++i, ++p) {
            int32_t c = codes[p];
            if (c >= (1 << k)) continue;  // a code that does not fit its length
            int32_t first = c << (8 - k);
            int32_t count = 1 << (8 - k);
            for (int32_t j = 0; j < count; ++j) {
                t->look_nbits[first + j] = static_cast<uint16_t>(k);
                t->look_sym[first + j] = t->huffval[p];
            }
        }
    }
    // The wide look-ahead of the codes that fit it.
    for (auto& e : t->fast_sym) e = 0;
    p = 0;
    for (int k = 1; k <= kHuffFastBits; ++k) {
        for (int i = 0; i < t->bits[k] && p < 256; ++i, ++p) {
            int32_t c = codes[p];
            if (c >= (1 << k)) continue;
            const int32_t first = c << (kHuffFastBits - k);
            const int32_t count = 1 << (kHuffFastBits - k);
            for (int32_t j = 0; j < count; ++j)
                t->fast_sym[first + j] = static_cast<uint16_t>((k << 8) | t->huffval[p]);
        }
    }
    // Run/size symbols whose value bits follow the code inside the
    // look-ahead, extended as huff_decode_mcu extends them.
    const JpegTables& tb = VwTiffInit.jpeg;
    for (unsigned look = 0; look < kHuffFastSize; ++look) {
        t->fast_ac[look] = 0;
        const int nb = t->fast_sym[look] >> 8;
        const int sym = t->fast_sym[look] & 255;
        const int s = sym & 15;
        if (nb == 0) continue;
        if (s == 0) {
            // End of block (and the symbols a sequential scan takes as
            // one); not ZRL, which goes on through the block.
            if (sym != 0xF0) t->fast_ac[look] = int32_t((uint32_t(sym >> 4) << 8) | uint32_t(nb));
            continue;
        }
        if (nb + s > kHuffFastBits) continue;
        int v = int(look >> (kHuffFastBits - nb - s)) & ((1 << s) - 1);
        if (v < tb.extend_test[s]) v += tb.extend_offset[s];
        t->fast_ac[look] = int32_t((uint32_t(uint16_t(int16_t(v))) << 16) | (uint32_t(sym >> 4) << 8) |
                                   uint32_t(nb + s));
    }
    // Pairs: the look-ahead after the first code, shifted up, begins with the
    // second; a fast_ac entry no longer than the bits known there depends on
    // those bits only.
    for (unsigned look = 0; look < kHuffFastSize; ++look) {
        const int32_t f = t->fast_ac[look];
        t->fast_pair[look] = 0;
        if (f == 0) continue;
        const int n1 = FastLength(f);
        const int v1 = FastValue(f);
        uint64_t e = uint64_t(n1) << 17 | uint64_t(FastRun(f)) << 8 | uint64_t(uint16_t(int16_t(v1))) << 32;
        int used = n1;
        int step = 0;
        int v2 = v1;
        if (v1 == 0) {
            e |= kPairEnds;
        } else if (n1 < kHuffFastBits) {
            const int32_t g = t->fast_ac[(look << n1) & (kHuffFastSize - 1)];
            if (g != 0 && n1 + FastLength(g) <= kHuffFastBits) {
                used += FastLength(g);
                if (FastValue(g) == 0) {
                    e |= kPairEnds;
                } else {
                    step = FastRun(g) + 1;
                    v2 = FastValue(g);
                }
            }
        }
        t->fast_pair[look] = e | uint64_t(used) | uint64_t(step) << 12 | uint64_t(uint16_t(int16_t(v2))) << 48;
    }
}

namespace {

inline int take_bits(int n, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    if (js.bit_count < n) fill_bit_buffer(n, dec);
    js.bit_count = static_cast<int16_t>(js.bit_count - n);
    return static_cast<int>((js.bit_buffer >> js.bit_count) & ((1u << n) - 1));
}

}  // namespace

int slow_DECODE(const HuffTbl* t, int l, JpegDecoder* dec) {
    int32_t code = take_bits(l, dec);
    while (l <= 16 && code > t->maxcode[l]) {
        code = 2 * code + take_bits(1, dec);
        ++l;
    }
    int32_t index = l > 16 ? -1 : t->valptr[l] + static_cast<int16_t>(code - t->mincode[l]);
    // No code of the table: only damaged data or a table with overfull
    // counts get here.
    if (index < 0 || index > 255) {
        dec->entropy_damage |= kEntropyBadCode;
        return 0;
    }
    return t->huffval[index];
}

void huff_decode_init(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    js.bit_count = 0;
    js.bit_pad_bytes = 0;
    for (int i = 0; i < js.scan_component_count && i < 4; ++i) {
        const ComponentInfo* c = js.scan_components[i];
        if (c == nullptr) continue;
        if (c->dc_table_no >= 0 && c->dc_table_no <= 3 && js.dc_tables[c->dc_table_no] != nullptr)
            fix_huff_tbl(js.dc_tables[c->dc_table_no]);
        if (c->ac_table_no >= 0 && c->ac_table_no <= 3 && js.ac_tables[c->ac_table_no] != nullptr)
            fix_huff_tbl(js.ac_tables[c->ac_table_no]);
        js.dc_predictor[i] = 0;
    }
    js.restarts_left = js.restart_interval;
    js.next_restart_index = 0;
    const uint16_t* natural = VwTiffInit.jpeg.natural_order;
    for (int t = 0; t < 4; ++t) {
        std::memcpy(js.quant_padded[t], js.quant_tables[t], sizeof js.quant_tables[t]);
        for (int k = 64; k < 80; ++k) js.quant_padded[t][k] = js.quant_tables[t][0];
        for (int k = 0; k < 80; ++k)
            js.quant_place[t][k] = uint32_t(js.quant_padded[t][k]) << 16 | uint32_t(natural[k] & 63);
    }
}

namespace {

void resync_to_restart(int marker, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    int d = js.next_restart_index;
    for (;;) {
        int action;
        if (marker < 0xC0) action = 2;
        else if (marker < kM_RST0 || marker > kM_RST0 + 7) action = 3;
        else if (marker == kM_RST0 + ((d + 1) & 7) || marker == kM_RST0 + ((d + 2) & 7)) action = 3;
        else if (marker == kM_RST0 + ((d - 1) & 7) || marker == kM_RST0 + ((d - 2) & 7)) action = 2;
        else action = 1;
        if (action == 1) return;
        if (action == 3) {
            jpeg_put_back(static_cast<uint8_t>(marker), dec);
            jpeg_put_back(0xFF, dec);
            return;
        }
        marker = next_marker(dec);
    }
}

}  // namespace

void process_restart(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    js.bit_count = 0;
    js.bit_pad_bytes = 0;
    int marker = next_marker(dec);
    if (marker != kM_RST0 + js.next_restart_index) resync_to_restart(marker, dec);
    for (int i = 0; i < 4; ++i) js.dc_predictor[i] = 0;
    js.restarts_left = js.restart_interval;
    js.next_restart_index = static_cast<uint16_t>((js.next_restart_index + 1) & 7);
}

namespace {

// One block: the DC difference into the component's predictor, the AC
// coefficients dequantised at their natural places (the block is cleared).
// qp: the component's quant_place.
inline __attribute__((always_inline)) void put_coefficient(JCOEF* block, const uint32_t* qp, int k, int v) {
    const uint32_t e = qp[k];
    block[e & 255] = static_cast<JCOEF>(v * int32_t(e >> 16));
}

inline __attribute__((always_inline)) void decode_block(BitReader& br, JCOEF* block, const uint32_t* qp,
                                                        const HuffTbl* dct, const HuffTbl* act,
                                                        int16_t* predictor) {
    int r = 0;
    if (dct != nullptr) {
        // The category and its value bits within the look-ahead: one
        // look-up (an entry with a run holds a category above 15, which
        // takes no value bits, so it goes the long way).
        if (br.cnt < kHuffFastBits) br.fill(0);
        const int32_t f = br.cnt >= kHuffFastBits ? dct->fast_ac[br.peek()] : 0;
        if (f != 0 && (FastValue(f) == 0 || FastRun(f) == 0)) {
            br.skip(FastLength(f));
            r = FastValue(f);
        } else {
            int s = br.decode(dct);
            // Categories above 15 exist in no table: taken as a zero
            // difference with no bits.
            if (s != 0 && s <= 15) r = extend(br.get(s), s);
        }
    }
    *predictor = static_cast<int16_t>(*predictor + r);
    block[0] = static_cast<JCOEF>(int32_t(*predictor) * int32_t(qp[0] >> 16));
    if (act == nullptr) return;
    const uint64_t* pairs = act->fast_pair;
    for (int k = 1; k < 64; ++k) {
        // The common case in one look-up: one or two codes with their value
        // bits within the look-ahead. The buffer is topped up when it holds
        // less (more than 56 bits then, unless a marker is near).
        if (br.cnt < kHuffFastBits) br.fill(0);
        if (br.cnt >= kHuffFastBits) {
            const uint64_t e = pairs[br.peek()];
            if (e != 0) {
                const int k1 = k + PairRun(e);
                if (k1 >= 63) {
                    // The first code ends the block: the code after it (if
                    // any) belongs to the next one.
                    br.skip(PairFirstLength(e));
                    const int v = PairFirst(e);
                    if (v != 0) put_coefficient(block, qp, k1, v);
                    break;
                }
                br.skip(int32_t(e & 63));
                // Without a second value the first is written twice; an end
                // of block alone writes 0 at k, a place not yet written.
                put_coefficient(block, qp, k1, PairFirst(e));
                k = k1 + PairStep(e);
                put_coefficient(block, qp, k, PairSecond(e));
                if (e & kPairEnds) break;
                continue;
            }
        }
        int rs = br.decode(act);
        int s = rs & 15;
        int run = rs >> 4;
        if (s != 0) {
            k += run;
            int v = extend(br.get(s), s);
            put_coefficient(block, qp, k, v);
        } else {
            if (run != 15) break;
            k += 15;
        }
    }
}

// The tables of an MCU's block slots.
struct McuSlots {
    int count;
    const uint32_t* q[kJpegMaxBlocksInMcu];
    const HuffTbl* dc[kJpegMaxBlocksInMcu];
    const HuffTbl* ac[kJpegMaxBlocksInMcu];
    int16_t* predictor[kJpegMaxBlocksInMcu];
    explicit McuSlots(JpegDecoder& js) {
        count = js.blocks_per_mcu > kJpegMaxBlocksInMcu ? kJpegMaxBlocksInMcu : js.blocks_per_mcu;
        for (int b = 0; b < count; ++b) {
            const int ci = js.mcu_block_component[b];
            const ComponentInfo* comp = js.scan_components[ci];
            // Zig-zag order, padded: past position 63 a value lands on
            // position 0 (the padded order table) and is scaled like the DC
            // value.
            q[b] = js.quant_place[comp->quant_table_no & 3];
            dc[b] = js.dc_tables[comp->dc_table_no];
            ac[b] = js.ac_tables[comp->ac_table_no];
            predictor[b] = &js.dc_predictor[ci];
        }
    }
};


}  // namespace

void huff_decode_mcu(JBLOCKROW* blocks, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    const McuSlots slots(js);
    BitReader br(dec);
    restart_if_due(br, dec);
    for (int b = 0; b < slots.count; ++b)
        decode_block(br, *blocks[b], slots.q[b], slots.dc[b], slots.ac[b], slots.predictor[b]);
    br.store();
}

void huff_decode_mcu_row(JBLOCKROW const* first, const uint32_t* step, uint32_t mcus, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    const McuSlots slots(js);
    BitReader br(dec);
    for (uint32_t m = 0; m < mcus; ++m) {
        restart_if_due(br, dec);
        for (int b = 0; b < slots.count; ++b)
            decode_block(br, *(first[b] + size_t(m) * step[b]), slots.q[b], slots.dc[b], slots.ac[b],
                         slots.predictor[b]);
    }
    br.store();
}

void huff_decode_block(BitReader& br, JCOEF* block, const uint32_t* qp, const HuffTbl* dct, const HuffTbl* act,
                       int16_t* predictor) {
    decode_block(br, block, qp, dct, act, predictor);
}
