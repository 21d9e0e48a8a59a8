/* Positioned, typed reads of TIFF data (filled in with the TIFF container). */
#include "tiff/read.h"

int16_t VRead(InstanceRecord*, uint32_t, uint32_t, uint8_t*) { return kTiffReadFailed; }
int16_t GtData(InstanceRecord*, uint16_t, uint32_t, uint16_t, uint16_t, uint8_t*) {
    return kTiffReadFailed;
}
int16_t GtHugeData(InstanceRecord*, uint16_t, uint32_t, uint32_t, uint16_t, uint8_t*, uint8_t*) {
    return kTiffReadFailed;
}
void swapb(const uint8_t*, uint8_t*, uint32_t) {}
void swapw(const uint8_t*, uint8_t*, uint32_t) {}
int16_t GtTiffSizeof(uint16_t, uint16_t* size) {
    *size = 1;
    return 0;
}
int16_t GtTiffHdr(InstanceRecord*, TiffHeader*) { return kTiffReadFailed; }
int16_t GtMaxTLong(const Imag*, uint16_t, uint32_t* maximum) {
    *maximum = 0;
    return 0;
}
