/*
 * Huffman decoding of sequential scans: the derived decoding tables and
 * one MCU at a time with the DC predictors and dequantisation folded in.
 */
#pragma once

#include "jpeg/decoder.h"

// Derives the decoding fields of a table from its counts and values.
void fix_huff_tbl(HuffTbl* table);
// The start of a scan: tables derived, predictors and restart count reset.
void huff_decode_init(JpegDecoder* dec);
// Decodes one MCU into the given blocks (cleared by the caller).
void huff_decode_mcu(JBLOCKROW* blocks, JpegDecoder* dec);
// Decodes `mcus` MCUs, as huff_decode_mcu one after another: block slot b
// of MCU m is block first[b] + m x step[b] (cleared by the caller).
void huff_decode_mcu_row(JBLOCKROW const* first, const uint32_t* step, uint32_t mcus, JpegDecoder* dec);
// One block with the reader's bits, as huff_decode_mcu decodes each (the
// block cleared by the caller; qp the component's quant_place: factors and
// places in zig-zag order, padded to 80 entries; no AC table: the DC term
// only).
template <bool kFromTop>
struct BitReaderOf;
void huff_decode_block(BitReaderOf<true>& br, JCOEF* block, const uint32_t* qp, const HuffTbl* dct,
                       const HuffTbl* act, int16_t* predictor);
// At a restart interval's end: the RSTn marker read (resynchronising when
// another comes), the bit buffer emptied, predictors and count reset.
void process_restart(JpegDecoder* dec);
// Before an MCU: the restart marker when an interval is complete, with the
// reader's bits (a BitReaderOf) given to the decoder around it; true when a
// marker was read.
template <typename Reader>
inline bool restart_if_due(Reader& bits, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    if (js.restart_interval == 0) return false;
    const bool due = js.restarts_left == 0;
    if (due) {
        bits.store();
        process_restart(dec);
        bits.load();
    }
    --js.restarts_left;
    return due;
}
