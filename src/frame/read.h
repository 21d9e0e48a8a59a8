/* Row delivery helpers. */
#pragma once

#include <cstdint>

struct InstanceRecord;

// Widens each bit of a row to a byte: 1 to 0xFF, 0 to 0x00.
void ExpandRow1to8(uint32_t bytesPerRow, const uint8_t* source, uint8_t* destination,
                   InstanceRecord* rec);
