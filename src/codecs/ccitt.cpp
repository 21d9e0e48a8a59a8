/* CCITT fax row decoding (filled in with the fax decoders). */
#include "codecs/ccitt.h"

int16_t OpenTiff2(InstanceRecord*, Imag*) { return 0; }
int16_t Tiff2LineDeStrip(InstanceRecord*, Imag*) { return 0; }
