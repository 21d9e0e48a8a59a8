/* The image description record (filled in with the TIFF container). */
#include "tiff/image_record.h"

#include <cstring>

int16_t GtIfdInfo(InstanceRecord*, uint32_t, uint16_t, uint16_t, Imag*) { return -1; }
void InitImag(Imag* record) { std::memset(record, 0, sizeof *record); }
void CloseImag(Imag*) {}
uint32_t GetTagValue(const Imag*, uint16_t, uint16_t) { return 0; }
