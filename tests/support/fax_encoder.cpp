/* A small fax encoder for test fixtures (see fax_encoder.h). */
#include "support/fax_encoder.h"

namespace faxenc {

namespace {

// Terminating codes for runs 0..63, make-up codes 64..1728, then the extended
// make-up codes 1792..2560 shared by both colours (ITU-T T.4 tables 2 and 3).
const char* const kWhite[104] = {
    "00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111",
    "10011", "10100", "00111", "01000", "001000", "000011", "110100", "110101",
    "101010", "101011", "0100111", "0001100", "0001000", "0010111", "0000011", "0000100",
    "0101000", "0101011", "0010011", "0100100", "0011000", "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
    "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100", "01100101",
    "01101000", "01100111", "011001100", "011001101", "011010010", "011010011", "011010100", "011010101",
    "011010110", "011010111", "011011000", "011011001", "011011010", "011011011", "010011000", "010011001",
    "010011010", "011000", "010011011", "00000001000", "00000001100", "00000001101", "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100", "000000011101", "000000011110", "000000011111",
};
// Laid out index for index like kWhite, with entries 91..103 repeated here, so putRun picks a
// table by colour and then uses one index formula for both.
const char* const kBlack[104] = {
    "0000110111", "010", "11", "10", "011", "0011", "0010", "00011",
    "000101", "000100", "0000100", "0000101", "0000111", "00000100", "00000111", "000011000",
    "0000010111", "0000011000", "0000001000", "00001100111", "00001101000", "00001101100", "00000110111", "00000101000",
    "00000010111", "00000011000", "000011001010", "000011001011", "000011001100", "000011001101", "000001101000", "000001101001",
    "000001101010", "000001101011", "000011010010", "000011010011", "000011010100", "000011010101", "000011010110", "000011010111",
    "000001101100", "000001101101", "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111", "000000111000", "000000100111",
    "000000101000", "000001011000", "000001011001", "000000101011", "000000101100", "000001011010", "000001100110", "000001100111",
    "0000001111", "000011001000", "000011001001", "000001011011", "000000110011", "000000110100", "000000110101", "0000001101100",
    "0000001101101", "0000001001010", "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011", "0000001110100",
    "0000001110101", "0000001110110", "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101", "00000001000", "00000001100", "00000001101", "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100", "000000011101", "000000011110", "000000011111",
};

// from may be -1, the imaginary white pixel before the row, so a row that starts black has its
// first white-to-black change at 0. With row 0 0 1 1 0, from -1 and colour 0 the result is 2; from
// 2 and colour 1 it is 4.
uint32_t changeAfter(const Pixels& row, int64_t from, uint8_t colour) {
    // First x > from (x >= 0) whose pixel is not colour, where the pixel before
    // it is colour (the pixel before pixel 0 counts as white).
    for (int64_t x = from + 1; x < int64_t(row.size()); ++x) {
        if (x < 0) continue;
        const uint8_t before = x == 0 ? 0 : row[size_t(x - 1)];
        if (row[size_t(x)] != colour && before == colour) return uint32_t(x);
    }
    // No further change counts as one just past the last pixel, which lets put2dRow treat the row
    // end like any other change.
    return uint32_t(row.size());
}

}  // namespace

// The index is not range-checked here or in blackCode; it has to lie in 0..103.
const char* whiteCode(int index) { return kWhite[index]; }
const char* blackCode(int index) { return kBlack[index]; }

void BitWriter::put(const std::string& bits) {
    for (char ch : bits) putBits(ch == '1', 1);
}

void BitWriter::putBits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        // A new byte starts as zero, so only one bits need writing and the padding of the last
        // byte is already zero.
        if ((bits_ & 7) == 0) bytes_.push_back(0);
        if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (bits_ & 7));
        ++bits_;
    }
}

void BitWriter::align() {
    while (bits_ & 7) putBits(0, 1);
}

void putRun(BitWriter& w, bool black, uint32_t run) {
    const char* const* codes = black ? kBlack : kWhite;
    // One make-up code and one terminating code reach at most 2560 + 63 = 2623. A run of 5200
    // sends 2560 twice, leaving 80: entry 64 for 64 pixels, then entry 16.
    while (run >= 2624) {  // 2560 make-up code while a terminating code cannot follow
        w.put(codes[103]);
        run -= 2560;
    }
    if (run >= 64) {
        w.put(codes[63 + run / 64]);
        run %= 64;
    }
    // Sent even when run is 0, since a make-up code must be followed by a terminating code.
    w.put(codes[run]);
}

// Runs alternate from white, so a row that starts black opens with a white run of 0: pixels 1 1 0
// give white 0, black 2, white 1. Pixels must be exactly 0 or 1, as another value matches neither
// colour and x would stop advancing.
void putMhRow(BitWriter& w, const Pixels& row) {
    size_t x = 0;
    bool black = false;
    while (x < row.size() || x == 0) {
        size_t end = x;
        while (end < row.size() && row[end] == (black ? 1 : 0)) ++end;
        putRun(w, black, uint32_t(end - x));
        x = end;
        black = !black;
        // An empty row gets a single white run of 0; without this exit x would stay 0 and the loop
        // would not end.
        if (row.empty()) break;
    }
}

void put2dRow(BitWriter& w, const Pixels& row, const Pixels& ref, uint32_t uncompressedUpTo) {
    const uint32_t width = uint32_t(row.size());
    // Starting at -1 rather than 0 lets a change at pixel 0 be found in either row.
    int64_t a0 = -1;
    uint8_t colour = 0;
    if (uncompressedUpTo > 0) {
        w.put("0000001111");
        uint32_t whites = 0;
        for (uint32_t x = 0; x < uncompressedUpTo; ++x) {
            if (row[x] == 0) {
                if (++whites == 5) {
                    // Five whites have a code of their own with no black pixel in it, so whites
                    // restarts at 0 and stays below 5.
                    w.put("000001");
                    whites = 0;
                }
            } else {
                w.put(std::string(whites, '0') + "1");
                whites = 0;
            }
        }
        colour = uncompressedUpTo < width ? row[uncompressedUpTo] : 0;
        // The exit code also carries whites not yet sent, as extra zeros, and its last bit gives
        // the colour of the next run. Two pending whites before a black pixel give eight zeros,
        // then 1 and 1.
        w.put(std::string(6 + whites, '0') + "1" + (colour ? "1" : "0"));
        a0 = uncompressedUpTo;
    }
    while (a0 < int64_t(width)) {
        const uint32_t a1 = changeAfter(row, a0, colour);
        const uint32_t a2 = changeAfter(row, a1, uint8_t(colour ^ 1));
        const uint32_t b1 = changeAfter(ref, a0, colour);
        const uint32_t b2 = changeAfter(ref, b1, uint8_t(colour ^ 1));
        // Pass mode: the reference run b1..b2 ends before the coded row changes, so a0 moves on to
        // b2 and the colour stays.
        if (b2 < a1) {
            w.put("0001");
            a0 = b2;
        } else if (int64_t(a1) - int64_t(b1) <= 3 && int64_t(b1) - int64_t(a1) <= 3) {
            static const char* const kVertical[7] = {"0000010", "000010", "010", "1",
                                                     "011",     "000011", "0000011"};
            // The index runs 0..6 from a1 three left of b1 to three right; a1 = 10 with b1 = 9
            // gives index 4, "011".
            w.put(kVertical[int64_t(a1) - int64_t(b1) + 3]);
            a0 = a1;
            colour ^= 1;
        } else {
            w.put("001");
            // The first run is counted from pixel 0, not from the imaginary pixel at -1, which
            // would make it one too long.
            const uint32_t start = a0 < 0 ? 0 : uint32_t(a0);
            putRun(w, colour != 0, a1 - start);
            putRun(w, colour == 0, a2 - a1);
            // Two runs were sent, so the colour at a2 is the one held at a0 and is not flipped.
            a0 = a2;
        }
    }
}

void putEol(BitWriter& w, bool fill) {
    if (fill) {
        while ((w.bitCount() + 12) % 8 != 0) w.putBits(0, 1);
    }
    w.put("000000000001");
}

std::vector<uint8_t> encodeStrip(const std::vector<Pixels>& rows, Coding coding,
                                 const EncodeOptions& options) {
    BitWriter w;
    // The first row is coded against an all-white line. changeAfter reports the row end by size,
    // so rows of a strip need equal widths.
    Pixels ref(rows.empty() ? 0 : rows[0].size(), 0);
    for (size_t r = 0; r < rows.size(); ++r) {
        switch (coding) {
            case Coding::Mh:
                putMhRow(w, rows[r]);
                w.align();
                break;
            case Coding::T4OneD:
                putEol(w, options.fill);
                putMhRow(w, rows[r]);
                break;
            case Coding::T4TwoD:
                putEol(w, options.fill);
                // Row 0 is one-dimensional whatever k is, and k must not be 0. With k = 2, rows 0,
                // 2 and 4 get tag bit 1.
                if (r % size_t(options.k) == 0) {
                    w.putBits(1, 1);
                    putMhRow(w, rows[r]);
                } else {
                    w.putBits(0, 1);
                    put2dRow(w, rows[r], ref);
                }
                break;
            case Coding::T6:
                put2dRow(w, rows[r], ref);
                break;
        }
        // Updated after one-dimensional rows too, because the next row may be coded against them.
        ref = rows[r];
    }
    if (coding == Coding::T6 && options.endOfBlock) {
        putEol(w, false);
        putEol(w, false);
    }
    w.align();
    return w.bytes();
}

std::vector<uint8_t> packRow(const Pixels& row) {
    // Rounded up to whole bytes: 10 pixels take 2 bytes, pixel 9 is mask 0x40 of the second, and
    // the 6 spare bits stay 0.
    std::vector<uint8_t> packed((row.size() + 7) / 8, 0);
    for (size_t x = 0; x < row.size(); ++x)
        if (row[x]) packed[x / 8] |= uint8_t(0x80 >> (x % 8));
    return packed;
}

// Reverses packRow; packed must hold at least (width + 7) / 8 bytes, and padding bits past width
// are ignored.
Pixels unpackRow(const uint8_t* packed, size_t width) {
    Pixels row(width);
    for (size_t x = 0; x < width; ++x) row[x] = (packed[x / 8] >> (7 - x % 8)) & 1;
    return row;
}

}  // namespace faxenc
