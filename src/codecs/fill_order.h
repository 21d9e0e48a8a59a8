/* Bit order reversal for FillOrder 2. */
#pragma once

#include <cstdint>

// FillOrder 2: reverses the bit order of every byte of the buffer.
int16_t MyReverseBits(uint8_t* buffer, uint32_t byteCount);
