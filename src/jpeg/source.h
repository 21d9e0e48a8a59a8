/*
 * The JPEG data source: a 4096-byte buffer over the byte source with a
 * 4-byte put-back margin (end of file reads as an EOI marker), and the bit
 * buffer the entropy decoders draw from (stuffed zeros removed, stopping at
 * markers).
 */
#pragma once

#include <cstdint>

#include "jpeg/decoder.h"


// Places the file at offset pos and empties the buffer, so that the next
// byte taken is the file's byte at pos.
void jpeg_source_at(uint32_t pos, JpegDecoder* dec);
// The file offset of the next byte the buffer gives.
int64_t jpeg_source_offset(const JpegDecoder& js);
// The mark of the bit reader's place (file offset and bits; the entropy
// state is the caller's): the whole bytes still unread in the bit buffer go
// back to the file offsets they came from, so the mark holds fewer than 8
// bits. False when the place has no file offset (the buffer is not one the
// file gave).
bool jpeg_source_mark(const JpegDecoder& js, JpegMark* mark);
// Resumes reading at a mark's file offset with its bits in the bit buffer.
void jpeg_source_resume(const JpegMark& mark, JpegDecoder* dec);
// Loads the next buffer from the file and returns its first byte.
uint8_t read_jpeg_data(JpegDecoder* dec);
// A read or seek of the file failed: the load reads as EOI, and the
// failure is held (source_failed) for the decoder's caller to report.
void jpeg_source_failed(JpegDecoder* dec);
// The next byte of the stream.
uint8_t jpeg_next_byte(JpegDecoder* dec);
void jpeg_put_back(uint8_t byte, JpegDecoder* dec);
// Tops the bit buffer up to more than 56 bits a byte at a time, or (with
// zero bits) to `wanted` when a marker comes first.
void fill_bit_buffer(int wanted, JpegDecoder* dec);
uint16_t get_2bytes(JpegDecoder* dec);
// Reads past a marker segment by its length field.
void skip_variable(int marker, JpegDecoder* dec);
// The code of the next marker, whatever lies before it.
int next_marker(JpegDecoder* dec);
