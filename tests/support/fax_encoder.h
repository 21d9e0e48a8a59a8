/*
 * A small fax encoder for test fixtures, written from the code lists of ITU-T
 * T.4: modified Huffman rows, two-dimensional rows (T.4 and T.6), EOLs with
 * optional fill bits, and T.4 uncompressed mode at the start of a
 * two-dimensional row.  Pixels are one byte each, 1 = black.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace faxenc {

using Pixels = std::vector<uint8_t>;

// The T.4 code of entry i (0..63 terminating, 64..103 make-up) as '0'/'1' text.
const char* whiteCode(int index);
const char* blackCode(int index);

class BitWriter {
public:
    void put(const std::string& bits);               // '0'/'1' text
    void putBits(uint32_t value, int count);          // most significant first
    void align();                                     // zero bits up to a byte boundary
    size_t bitCount() const { return bits_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// One run: make-up codes (2560 while longer) and a terminating code.
void putRun(BitWriter& w, bool black, uint32_t run);
void putMhRow(BitWriter& w, const Pixels& row);
// A two-dimensional row against ref.  With uncompressedUpTo > 0 the first
// uncompressedUpTo pixels are sent in uncompressed mode first.
void put2dRow(BitWriter& w, const Pixels& row, const Pixels& ref, uint32_t uncompressedUpTo = 0);
// EOL; with fill, zero bits first so that the EOL ends on a byte boundary.
void putEol(BitWriter& w, bool fill);

enum class Coding {
    Mh,      // Compression 2: modified Huffman, rows byte-aligned
    T4OneD,  // Compression 3: EOL before every row
    T4TwoD,  // Compression 3 with T4Options bit 0: EOL and tag bit, one 1D row every k
    T6       // Compression 4
};

struct EncodeOptions {
    bool fill = false;  // EOLs end on byte boundaries
    int k = 2;          // T4TwoD: every k-th row one-dimensional
    bool endOfBlock = false;  // T6: EOFB after the last row
};

std::vector<uint8_t> encodeStrip(const std::vector<Pixels>& rows, Coding coding,
                                 const EncodeOptions& options = {});

// Packed rows: most significant bit first, 1 = black.
std::vector<uint8_t> packRow(const Pixels& row);
Pixels unpackRow(const uint8_t* packed, size_t width);

}  // namespace faxenc
