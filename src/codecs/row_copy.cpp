/* Sample-dropping row copy for RGB images with extra samples. */
#include "frame/filter.h"

extern "C" void DoSpecialRowCopy(const Imag* /*imag*/, uint8_t* /*destination*/,
                                 const uint8_t* /*source*/) {}
