/*
 * The marker segments up to and including the frame and scan headers:
 * tables, restart interval, JFIF and Adobe segments, comments.
 */
#pragma once

#include <cstdint>

struct JpegDecoder;


// Reads table and miscellaneous segments until a frame, scan, SOI or EOI
// marker, whose code it returns; a segment that cannot be taken returns its
// nonzero result instead.
int process_tables(JpegDecoder* dec);
// 1 when the next marker after the tables is a scan header read whole.
int read_scan_header(JpegDecoder* dec);
int get_soi(JpegDecoder* dec);
// The frame header; 0, 1 for a malformed header, kStatusJpegNoMemory.
int get_sof(int marker, JpegDecoder* dec);
// A scan header (after its marker): 0, or 1 when malformed.
int get_sos(JpegDecoder* dec);
// 1 when the counts fit the code space of their lengths and total <= 256.
int huff_counts_valid(const uint8_t bits[17]);
