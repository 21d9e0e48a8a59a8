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

// Packs codes of given widths, most significant bit first (TIFF LZW).
struct MsbBitWriter {
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int bits = 0;
    uint64_t total = 0;
    void put(uint32_t code, int width) {
        total += width;
        acc = (acc << width) | code;
        bits += width;
        while (bits >= 8) {
            bytes.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
            bits -= 8;
        }
        acc &= (1u << bits) - 1u;
    }
    std::vector<uint8_t> finish() {
        if (bits > 0) bytes.push_back(static_cast<uint8_t>(acc << (8 - bits)));
        bits = 0;
        acc = 0;
        return bytes;
    }
};

// How lzwEncode writes a stream; the defaults are the usual TIFF LZW.
struct LzwOptions {
    // The LZW of files written before TIFF 5.0: codes least significant bit
    // first, the width growing one code later (when the next code exceeds
    // 512, ...).
    bool oldStyle = false;
    bool clearWhenFull = true;   // Clear at 4094 entries, as common encoders do
    // Without clearWhenFull: a Clear after this many codes written with the
    // table full (4096 entries), codes 12 bits wide that make no entry (a
    // deferred clear); 0 never clears.
    uint32_t clearAfterFull = 0;
    bool writeEoi = true;
    bool eoiAtOldWidth = false;  // the EOI of a final width switch at the old width
    int leadingClears = 1;
    std::vector<uint16_t>* codes = nullptr;  // receives the codes as written
};

// TIFF LZW: codes most significant bit first, Clear first, EOI last; the
// width grows one code early (when the decoder's next code reaches 512,
// 1024, 2048) and a Clear comes before the table fills.
inline std::vector<uint8_t> lzwEncode(const std::vector<uint8_t>& in, const LzwOptions& opt) {
    MsbBitWriter msb;
    std::vector<uint8_t> lsb;
    uint32_t acc = 0;
    int bits = 0;
    int width = 9;
    auto put = [&](uint32_t code) {
        if (opt.codes) opt.codes->push_back(static_cast<uint16_t>(code));
        if (!opt.oldStyle) return msb.put(code, width);
        acc |= code << bits;
        bits += width;
        while (bits >= 8) {
            lsb.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    uint32_t next = 258;
    const uint32_t late = opt.oldStyle ? 1 : 0;
    auto grow = [&] {
        ++next;
        if (next == 512 + late) width = 10;
        else if (next == 1024 + late) width = 11;
        else if (next == 2048 + late) width = 12;
    };
    std::unordered_map<uint32_t, uint32_t> table;
    uint32_t pastFull = 0;  // codes written since the table filled
    for (int i = 0; i < opt.leadingClears; ++i) put(256);
    if (!in.empty()) {
        uint32_t w = in[0];
        for (size_t i = 1; i < in.size(); ++i) {
            const uint32_t key = (w << 8) | in[i];
            auto it = table.find(key);
            if (it != table.end()) {
                w = it->second;
                continue;
            }
            const bool wasFull = next == 4096;
            put(w);
            if (next < 4096) {
                table[key] = next;
                grow();
            }
            const bool clear = opt.clearWhenFull
                                   ? next == 4094
                                   : wasFull && opt.clearAfterFull != 0 &&
                                         ++pastFull == opt.clearAfterFull;
            if (clear) {
                put(256);
                table.clear();
                next = 258;
                width = 9;
                pastFull = 0;
            }
            w = in[i];
        }
        put(w);
        if (next < 4096) {
            if (opt.eoiAtOldWidth) ++next;
            else grow();
        }
    }
    if (opt.writeEoi) put(257);
    if (!opt.oldStyle) return msb.finish();
    if (bits) lsb.push_back(static_cast<uint8_t>(acc));
    return lsb;
}

inline std::vector<uint8_t> lzwEncode(const std::vector<uint8_t>& in, bool oldStyle = false) {
    LzwOptions opt;
    opt.oldStyle = oldStyle;
    return lzwEncode(in, opt);
}

// Horizontal differencing of 8-bit samples, in place, row by row.

}  // namespace tjtest
