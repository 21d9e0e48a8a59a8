/* The strip and row reader (filled in with the strip decoders). */
#include "codecs/strip_reader.h"

int16_t OpenBC(InstanceRecord*, Imag*) { return 0; }
int16_t RdBCRow(InstanceRecord*, Imag*, uint32_t, uint16_t, uint8_t*) { return kStatusNoCompression; }
void CloseBC(Imag*) {}
