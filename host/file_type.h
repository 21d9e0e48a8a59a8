/*
 * File type detection from a stream's first bytes, shared by every host
 * (the dlopen driver, the WebAssembly module's host layer).
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace tjhost {

// Picks the file type from the first bytes: TIFF "II"/"MM", the EPS binary
// header C5 D0 D3 C6 (TIFF behind a header), JPEG FF D8 or MacBinary.
// Returns 0 when the bytes look like none of them.
uint16_t detectFileType(const uint8_t* bytes, size_t size);

}  // namespace tjhost
