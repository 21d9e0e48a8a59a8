/*
 * The TIFF compressions the tests and tools write themselves, from TIFF 6.0
 * (sections 9 and 13): PackBits and LZW.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tjtest {

// PackBits, one row at a time: runs of 3 or more equal bytes as repeats,
// everything else as literals of up to 128 bytes.
inline std::vector<uint8_t> packBits(const uint8_t* row, size_t n) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 3) {
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        size_t lit = 0;
        while (i + lit < n && lit < 128) {
            if (i + lit + 2 < n && row[i + lit] == row[i + lit + 1] &&
                row[i + lit] == row[i + lit + 2])
                break;
            ++lit;
        }
        out.push_back(static_cast<uint8_t>(lit - 1));
        out.insert(out.end(), row + i, row + i + lit);
        i += lit;
    }
    return out;
}

// TIFF LZW: codes most significant bit first, Clear first, EOI last; the
// width grows one code early (when the decoder's next code reaches 512,
// 1024, 2048) and a Clear comes before the table fills. With oldStyle, the
// LZW of files written before TIFF 5.0: codes least significant bit first,
// the width growing one code later (when the next code exceeds 512, ...).
inline std::vector<uint8_t> lzwEncode(const std::vector<uint8_t>& in, bool oldStyle = false) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t code, int width) {
        if (oldStyle) {
            acc |= code << bits;
            bits += width;
            while (bits >= 8) {
                out.push_back(static_cast<uint8_t>(acc));
                acc >>= 8;
                bits -= 8;
            }
            return;
        }
        acc = (acc << width) | code;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
            bits -= 8;
        }
        acc &= (1u << bits) - 1;
    };
    int width = 9;
    uint32_t next = 258;
    const uint32_t late = oldStyle ? 1 : 0;
    auto grow = [&] {
        ++next;
        if (next == 512 + late) width = 10;
        else if (next == 1024 + late) width = 11;
        else if (next == 2048 + late) width = 12;
    };
    std::unordered_map<uint32_t, uint32_t> table;
    put(256, width);
    if (!in.empty()) {
        uint32_t w = in[0];
        for (size_t i = 1; i < in.size(); ++i) {
            const uint32_t key = (w << 8) | in[i];
            auto it = table.find(key);
            if (it != table.end()) {
                w = it->second;
                continue;
            }
            put(w, width);
            table[key] = next;
            grow();
            if (next == 4094) {
                put(256, width);
                table.clear();
                next = 258;
                width = 9;
            }
            w = in[i];
        }
        put(w, width);
        grow();
    }
    put(257, width);
    if (bits) out.push_back(static_cast<uint8_t>(oldStyle ? acc : acc << (8 - bits)));
    return out;
}

// Horizontal differencing of 8-bit samples, in place, row by row.

}  // namespace tjtest
