/*
 * LZW at image level: the strip reader's decoder handle for its image,
 * sized once per image, and the decoding of the coded strip the strip
 * reader loaded.
 */
#pragma once

#include <cstdint>

struct StripReader;

// ImLzwDeOpen sizes the code list for strips of up to maxCodedBytes bytes.
int16_t ImLzwDeOpen(StripReader* reader, uint32_t stripBytes, uint32_t maxCodedBytes);
// Decodes the reader's coded strip. produced (optional) receives the number
// of output bytes decoded; bytes after them hold nothing decoded (and may be
// overwritten by the decoder).
int16_t ImLzwDeStrip(StripReader* reader, uint32_t codedBytes, uint32_t decodedBytes, uint8_t* output,
                     uint32_t* produced = nullptr);
// Releases the tables (the handle itself goes with the strip reader).
int16_t ImLzwDeClose(StripReader* reader);
