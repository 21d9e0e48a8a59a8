/* NeXT 2-bit and ThunderScan 4-bit rows (see row_codings.h). */
#include "codecs/row_codings.h"

#include <cstring>
#include <initializer_list>

#include "base/status.h"

namespace {

// The 2-bit pixel x of a row set to v.
void Set2(uint8_t* row, uint32_t x, uint32_t v) {
    // Pixel 0 sits in the top two bits: x = 5 gives byte 1 and shift 4. The mask leaves the
    // neighbouring pixels as they were; v must be 0 to 3.
    const uint32_t shift = 6 - 2 * (x & 3);
    row[x >> 2] = static_cast<uint8_t>((row[x >> 2] & ~(3u << shift)) | (v << shift));
}

void Set4(uint8_t* row, uint32_t x, uint32_t v) {
    // Even pixels take the high nibble, odd ones the low; a v above 15 would spill outside its
    // nibble.
    const uint32_t shift = (x & 1) ? 0 : 4;
    row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & ~(15u << shift)) | (v << shift));
}

}  // namespace

int16_t NextDeRows(const uint8_t* coded, uint32_t codedBytes, uint32_t width, uint32_t rowBytes, uint32_t rows,
                   uint8_t* output, uint32_t* produced) {
    *produced = 0;
    // Shared by all rows and never past codedBytes, so codedBytes - at cannot wrap below zero.
    uint32_t at = 0;
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = output + static_cast<uint64_t>(y) * rowBytes;
        if (at >= codedBytes) return kNextCorrupt;
        const uint8_t op = coded[at++];
        if (op == 0x00) {
            // A short stored row keeps the bytes there are, but *produced does not count it.
            if (codedBytes - at < rowBytes) {
                std::memcpy(row, coded + at, codedBytes - at);
                return kNextCorrupt;
            }
            std::memcpy(row, coded + at, rowBytes);
            at += rowBytes;
        } else if (op == 0x40) {
            std::memset(row, 0xFF, rowBytes);
            // The row is already white here, so a missing or bad span header leaves it wholly
            // white.
            if (codedBytes - at < 4) return kNextCorrupt;
            const uint32_t offset = (uint32_t{coded[at]} << 8) | coded[at + 1];
            const uint32_t count = (uint32_t{coded[at + 2]} << 8) | coded[at + 3];
            at += 4;
            // The order matters: rowBytes - offset is only meaningful once offset is known not to
            // exceed rowBytes.
            if (offset > rowBytes || count > rowBytes - offset || count > codedBytes - at) return kNextCorrupt;
            std::memcpy(row + offset, coded + at, count);
            at += count;
        } else {
            uint32_t x = 0;
            uint8_t run = op;
            // The opening byte is itself the first run. From here on 0x00 and 0x40 are plain runs
            // of no pixels, not row kinds.
            for (;;) {
                const uint32_t grey = run >> 6;
                // 0x85 gives five pixels of grey 2. What a run has left at the row's end is
                // dropped, not carried into the next row.
                for (uint32_t n = run & 0x3Fu; n > 0 && x < width; --n) Set2(row, x++, grey);
                if (x >= width) break;
                if (at >= codedBytes) return kNextCorrupt;
                run = coded[at++];
            }
        }
        *produced += rowBytes;
    }
    return 0;
}

int16_t ThunderDeRows(const uint8_t* coded, uint32_t codedBytes, uint32_t width, uint32_t rowBytes, uint32_t rows,
                      uint8_t* output, uint32_t* produced) {
    // The entries at the skip codes (2 here, 4 below) are placeholders that are never added.
    static constexpr int kTwoBitDeltas[4] = {0, 1, 0, -1};
    static constexpr int kThreeBitDeltas[8] = {0, 1, 2, 3, 0, -3, -2, -1};
    constexpr uint32_t kTwoBitSkip = 2, kThreeBitSkip = 4;
    *produced = 0;
    uint32_t at = 0;
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = output + static_cast<uint64_t>(y) * rowBytes;
        std::memset(row, 0, rowBytes);
        uint32_t x = 0, last = 0;
        // Masking after the unsigned addition gives the modulo 16: 0 plus -1 becomes 15. x
        // advances even past the width, where the pixel is dropped.
        auto put = [&](uint32_t v) {
            last = v & 15u;
            if (x < width) Set4(row, x, last);
            ++x;
        };
        while (x < width) {
            if (at >= codedBytes) return kThunderCorrupt;
            const uint32_t n = coded[at++];
            switch (n & 0xC0u) {
                case 0x00:
                    for (uint32_t count = n & 0x3Fu; count > 0 && x < width; --count) put(last);
                    break;
                case 0x40:
                    // The deltas apply from the highest bits down, each to the result of the one
                    // before; a skip yields no pixel.
                    for (uint32_t shift : {4u, 2u, 0u}) {
                        const uint32_t d = (n >> shift) & 3u;
                        if (d != kTwoBitSkip) put(last + static_cast<uint32_t>(kTwoBitDeltas[d]));
                    }
                    break;
                case 0x80:
                    for (uint32_t shift : {3u, 0u}) {
                        const uint32_t d = (n >> shift) & 7u;
                        if (d != kThreeBitSkip) put(last + static_cast<uint32_t>(kThreeBitDeltas[d]));
                    }
                    break;
                default: put(n & 15u); break;
            }
        }
        *produced += rowBytes;
    }
    return 0;
}
