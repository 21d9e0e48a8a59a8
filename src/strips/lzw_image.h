/*
 * LZW at image level: the decoder handle of the image held in the record,
 * sized once per image, and the decoding of the coded strip the strip
 * reader loaded.
 */
#pragma once

#include <cstdint>

#include "base/imag.h"

// ImLzwDeOpen sizes the code list for strips of up to maxCodedBytes bytes.
int16_t ImLzwDeOpen(Imag* record, uint32_t stripBytes, uint32_t maxCodedBytes);
// Decodes the record's coded strip. produced (optional) receives the number
// of output bytes decoded; bytes after them hold nothing decoded (and may be
// overwritten by the decoder).
int16_t ImLzwDeStrip(Imag* record, uint32_t codedBytes, uint32_t decodedBytes, uint8_t* output,
                     uint32_t* produced = nullptr);
// Releases the tables (the handle itself goes with the strip reader).
int16_t ImLzwDeClose(Imag* record);
