/*
 * FillOrder 2 stores the first pixel of each byte in its low bit: the bytes
 * are brought to the usual order by reversing their bits, through a table
 * made when the filter is built.
 */
#include "codecs/fill_order.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<uint8_t, 256> MakeReverseTable() {
    std::array<uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b)
            if (v & (1u << b)) r |= 0x80u >> b;
        t[v] = static_cast<uint8_t>(r);
    }
    return t;
}
constexpr std::array<uint8_t, 256> kReverseTable = MakeReverseTable();

}  // namespace

int16_t MyReverseBits(uint8_t* buffer, uint32_t byteCount) {
    for (uint32_t i = 0; i < byteCount; ++i) buffer[i] = kReverseTable[buffer[i]];
    return 0;
}
