/*
 * The JPEG data source: a 4096-byte buffer over the host's file with a
 * 4-byte put-back margin (end of file reads as an EOI marker), and the bit
 * buffer the entropy decoders draw from (stuffed zeros removed, stopping at
 * markers).
 */
#pragma once

#include <cstdint>

struct InstanceRecord;

// Loads the next buffer from the file and returns its first byte.
uint8_t read_jpeg_data(InstanceRecord* rec);
// A read or seek of the file failed: the load reads as EOI, and the
// failure is held (source_failed) for the decoder's caller to report.
void jpeg_source_failed(InstanceRecord* rec);
// The next byte of the stream.
uint8_t jpeg_next_byte(InstanceRecord* rec);
void jpeg_put_back(uint8_t byte, InstanceRecord* rec);
// Tops the bit buffer up to 25 bits, or to `wanted` when a marker comes first.
void fill_bit_buffer(int wanted, InstanceRecord* rec);
uint16_t get_2bytes(InstanceRecord* rec);
// Reads past a marker segment by its length field.
void skip_variable(int marker, InstanceRecord* rec);
// The code of the next marker, whatever lies before it.
int next_marker(InstanceRecord* rec);
