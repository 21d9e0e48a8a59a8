/*
 * PackBits decoding (Compression 32773): each row is its own sequence of
 * literal and repeat runs; a strip is decoded row after row.
 */
#pragma once

#include <cstdint>

// Decodes one row of rowBytes bytes from at most `available` coded bytes.
// Runs are cut at the row end; nothing past the coded bytes is read; a
// repeat header as the last coded byte gives a run of zeros. Both
// pointers are advanced past what was read and written. Always 0.
int16_t sUnpackBits(const uint8_t** source, uint8_t** destination, uint32_t rowBytes,
                    uint32_t available);

// Decodes up to `rows` rows of rowBytes bytes into consecutive rows of the
// destination (which holds rows x rowBytes bytes). rowsDone and bytesUsed
// count the whole rows decoded before the coded data ran out and the coded
// bytes they used; the row that consumes the last coded byte is decoded but
// not counted. produced (optional) receives the destination bytes written.
// Always 0.
int16_t PbDeStrip(const uint8_t* codedStrip, uint8_t* destination, uint32_t rowBytes,
                  uint32_t rows, uint32_t codedBytes, uint32_t* rowsDone, uint32_t* bytesUsed,
                  uint32_t* produced = nullptr);
