/* CCITT fax row decoding: modified Huffman, T.4 one- and two-dimensional, T.6. */
#pragma once

#include <cstdint>

#include "tiff/imag.h"

struct InstanceRecord;

int16_t OpenTiff2(InstanceRecord* inst, Imag* record);
int16_t Tiff2LineDeStrip(InstanceRecord* inst, Imag* record);
