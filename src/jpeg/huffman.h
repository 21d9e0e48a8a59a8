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
// At a restart interval's end: the RSTn marker read (resynchronising when
// another comes), the bit buffer emptied, predictors and count reset.
void process_restart(JpegDecoder* dec);
