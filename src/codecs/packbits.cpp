/*
 * PackBits: a header byte h (signed) starts each run. 0..127: the next h + 1
 * bytes are literal; -1..-127: the next byte is repeated 1 - h times; -128
 * does nothing. No run carries from one row into the next.
 */
#include "codecs/packbits.h"

#include <cstring>

int16_t sUnpackBits(const uint8_t** source, uint8_t** destination, uint32_t rowBytes,
                    uint32_t available) {
    if (rowBytes < 1 || available == 0) return 0;
    const uint8_t* src = *source;
    uint8_t* dst = *destination;
    uint32_t produced = 0;
    uint32_t consumed = 0;
    do {
        const auto h = static_cast<int8_t>(*src++);
        ++consumed;
        if (h < 0 && h != -128) {
            uint32_t count = 1u - static_cast<int32_t>(h);
            produced += count;
            if (produced > rowBytes) {
                count -= produced - rowBytes;  // cut at the row end
                produced = rowBytes;
            }
            if (consumed < available) {
                std::memset(dst, *src++, count);
                ++consumed;
            }
            // A repeat header as the last coded byte writes nothing, yet
            // the row still advances by the run.
            dst += count;
        } else if (h >= 0) {
            uint32_t count = static_cast<uint32_t>(h) + 1u;
            produced += count;
            if (produced > rowBytes) {
                count -= produced - rowBytes;
                produced = rowBytes;
            }
            if (count > available - consumed) count = available - consumed;
            std::memcpy(dst, src, count);
            src += count;
            dst += count;
            consumed += count;
        }
    } while (produced < rowBytes && consumed < available);
    *source = src;
    *destination = dst;
    return 0;
}

int16_t PbDeStrip(const uint8_t* codedStrip, uint8_t* destination, uint16_t rowBytes,
                  uint16_t rows, uint32_t codedBytes, uint16_t* rowsDone, uint32_t* bytesUsed) {
    *rowsDone = 0;
    *bytesUsed = 0;
    const uint8_t* src = codedStrip;
    uint8_t* dst = destination;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* rowStart = src;
        int16_t status = sUnpackBits(&src, &dst, rowBytes, codedBytes - *bytesUsed);
        if (status != 0) return status;
        if (static_cast<uint32_t>(src - codedStrip) >= codedBytes) break;
        ++*rowsDone;
        *bytesUsed += static_cast<uint32_t>(src - rowStart);
    }
    return 0;
}
