/*
 * PackBits: a header byte h (signed) starts each run. 0..127: the next h + 1
 * bytes are literal; -1..-127: the next byte is repeated 1 - h times; -128
 * does nothing. No run carries from one row into the next.
 */
#include "codecs/packbits.h"

#include <algorithm>
#include <cstring>

namespace {

// Runs are at most 128 bytes. Away from the row's end (and, for literals,
// the coded data's end) they are moved in whole 16-byte pieces, which
// stay inside the row and the coded bytes; near the ends, exactly.
constexpr uint32_t kPiece = 16;

inline uint32_t RoundUp(uint32_t n) { return (n + kPiece - 1) & ~(kPiece - 1); }

inline void Fill(uint8_t* dst, uint8_t value, uint32_t count, uint32_t room) {
    if (RoundUp(count) <= room) {
        uint8_t piece[kPiece];
        std::memset(piece, value, kPiece);
        for (uint32_t k = 0; k < count; k += kPiece) std::memcpy(dst + k, piece, kPiece);
    } else {
        std::memset(dst, value, count);
    }
}

inline void Copy(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t dstRoom,
                 uint32_t srcRoom) {
    const uint32_t whole = RoundUp(count);
    if (whole <= dstRoom && whole <= srcRoom) {
        for (uint32_t k = 0; k < count; k += kPiece) std::memcpy(dst + k, src + k, kPiece);
    } else {
        std::memcpy(dst, src, count);
    }
}

}  // namespace

int16_t sUnpackBits(const uint8_t** source, uint8_t** destination, uint32_t rowBytes,
                    uint32_t available) {
    if (rowBytes < 1 || available == 0) return 0;
    const uint8_t* src = *source;
    uint8_t* dst = *destination;
    uint32_t left = rowBytes;   // row bytes not yet produced
    uint32_t avail = available;  // coded bytes not yet consumed
    do {
        const auto h = static_cast<int8_t>(*src++);
        --avail;
        if (h < 0 && h != -128) {
            // Repeat run, cut at the row end.
            const uint32_t count = std::min<uint32_t>(1u - static_cast<int32_t>(h), left);
            // A repeat header as the last coded byte has no value: its run
            // is left zero (so the row does not keep bytes of an earlier
            // strip), and the row still advances by it.
            uint8_t value = 0;
            if (avail > 0) {
                value = *src++;
                --avail;
            }
            Fill(dst, value, count, left);
            dst += count;
            left -= count;
        } else if (h >= 0) {
            // Literal run, cut at the row end and at the end of the data;
            // a run cut at the row end leaves its rest to be read as the
            // next header.
            uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(h) + 1u, left);
            const uint32_t room = left;
            left -= count;
            if (count > avail) count = avail;
            Copy(dst, src, count, room, avail);
            src += count;
            dst += count;
            avail -= count;
        }
        // -128: no operation.
    } while (left > 0 && avail > 0);
    *source = src;
    *destination = dst;
    return 0;
}

int16_t PbDeStrip(const uint8_t* codedStrip, uint8_t* destination, uint32_t rowBytes,
                  uint32_t rows, uint32_t codedBytes, uint32_t* rowsDone, uint32_t* bytesUsed,
                  uint32_t* produced) {
    *rowsDone = 0;
    *bytesUsed = 0;
    const uint8_t* src = codedStrip;
    uint8_t* dst = destination;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* rowStart = src;
        int16_t status = sUnpackBits(&src, &dst, rowBytes, codedBytes - *bytesUsed);
        if (status != 0) break;
        if (static_cast<uint32_t>(src - codedStrip) >= codedBytes) break;
        ++*rowsDone;
        *bytesUsed += static_cast<uint32_t>(src - rowStart);
    }
    if (produced != nullptr) *produced = static_cast<uint32_t>(dst - destination);
    return 0;
}
