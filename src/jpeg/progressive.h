/*
 * Progressive Huffman decoding (ITU-T T.81 Annex G): DC first and
 * refinement scans, AC first and refinement scans with end-of-band runs,
 * restart intervals, all into one buffer of quantised coefficients, from
 * which rows are made a row set at a time by the sequential path's inverse
 * DCT, upsampling and colour conversion.
 */
#pragma once

#include <cstdint>

#include "jpeg/decoder.h"

// The most a progressive image's coefficients may take, per decoder
// instance: 256 MiB, two bytes a coefficient. It holds a 4:2:0 image of 89
// million pixels (a 4:4:4 one of 44 million, grey of 134 million), so every
// camera and scanner image people open fits, while eight instances decoding
// side by side stay within 2 GiB. A larger image is refused at its open.
constexpr uint64_t kJpegCoefficientLimit = uint64_t(256) << 20;
// Scans a progressive image may have: a stream with more is taken as
// damaged after this many. Encoders write ten or so (a full
// successive-approximation script of four components has fewer than a
// hundred); a scan may cover every block of the image with a few bytes, so
// the count bounds the work a small file can ask for.
constexpr uint32_t kJpegMaxScans = 256;

// Bytes the coefficient buffer of the frame needs.
uint64_t progressive_coefficient_bytes(const JpegDecoder& js);
// At the open of a progressive frame, before anything large is allocated:
// kStatusOk, kStatusJpegTooLarge, or kStatusBadStream for a frame no sequential
// stream could have either (more than 10 blocks in an MCU of several
// components).
int16_t progressive_check_frame(JpegDecoder* dec);
// Obtains the coefficient buffer and decodes every scan from the one whose
// header was read last to the end of the image. 0 when the buffer could not
// be obtained; 1 otherwise, with scan_status saying whether the scans were
// whole (damage is reported through SOReportError and status_pending).
int progressive_decode_image(JpegDecoder* dec);
// The frame's components as the scan rows are made from, in frame order.
void progressive_output_scan(JpegDecoder* dec);
// One MCU row of dequantised coefficients from the buffer, laid out as the
// sequential path's disassembler leaves it.
void progressive_load_mcu_row(uint32_t mcu_row, JBLOCKIMAGE coefficient_row, JpegDecoder* dec);
