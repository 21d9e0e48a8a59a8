/*
 * Baseline sequential DCT JPEG encoder with Huffman coding (ITU-T T.81),
 * used to make decoder test files with chosen sampling, tables, restart
 * intervals and marker segments. Accuracy matters more than speed here: the
 * forward DCT is computed in double precision straight from its definition.
 */
#include "support/jpeg_encoder.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "support/fixture_dump.h"

namespace tjtest {

// Indexed by zig-zag position, it gives row * 8 + column: position 2 holds 8, which is row 1,
// column 0. Coefficients are stored in zig-zag order and quantisation tables in natural order, so
// this table joins the two wherever they meet.
const std::array<uint8_t, 64> kZigzagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

// Listed row by row in natural order, the order scaledQuant and Dct::encode index by. The change
// to zig-zag happens only when a table is written out.
constexpr QuantTable kLuminanceQuant = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

constexpr QuantTable kChrominanceQuant = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Pairs the counts with the values without checking them. A mismatch is found later, in
// buildEncodeTable.
HuffmanSpec makeSpec(std::array<uint8_t, 16> counts, std::vector<uint8_t> values) {
    HuffmanSpec s;
    s.counts = counts;
    s.values = std::move(values);
    return s;
}

// counts[i] is the number of codes of i + 1 bits, and the values are listed from short codes to
// long. Here symbol 0 gets 00, symbols 1 to 5 get 010 to 110, and symbol 6 gets 1110.
const HuffmanSpec kDcLuminance =
    makeSpec({0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
             {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
const HuffmanSpec kDcChrominance =
    makeSpec({0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
             {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
// An AC symbol holds the count of preceding zeros in its high four bits and the magnitude category
// in its low four. 0xF0 stands for sixteen zeros and 0x00 ends the block. The counts add up to
// 162: 16 runs times 10 categories plus those two.
const HuffmanSpec kAcLuminance = makeSpec(
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51,
     0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1,
     0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18,
     0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39,
     0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57,
     0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
     0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92,
     0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
     0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
     0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8,
     0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2,
     0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa});
const HuffmanSpec kAcChrominance = makeSpec(
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07,
     0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09,
     0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25,
     0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38,
     0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56,
     0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74,
     0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
     0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
     0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
     0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6,
     0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2,
     0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa});

uint8_t clamp8(double v) {
    if (v <= 0) return 0;
    if (v >= 255) return 255;
    return uint8_t(std::lround(v));
}

// Number of bits needed for |v| (the magnitude category of T.81 F.1.2).
int category(int v) {
    // Counts the shifts until nothing is left: 0 gives 0, 5 gives 3 and -8 gives 4. The result is
    // also the number of extra bits sent after the symbol.
    int a = v < 0 ? -v : v;
    int n = 0;
    while (a) {
        ++n;
        a >>= 1;
    }
    return n;
}

// Code lookup built from a table's counts and values (T.81 Annex C).
struct EncodeTable {
    // Indexed by symbol, with the code right-aligned and its length in the size array.
    std::array<uint16_t, 256> code{};
    std::array<uint8_t, 256> size{};  // 0: symbol has no code
};

// Codes are handed out in increasing order within a length, and the running code doubles when the
// length grows by one. On failure the text goes to error and the table may be partly filled. An
// empty specification is accepted and gives a table without codes.
bool buildEncodeTable(const HuffmanSpec& huff, EncodeTable* t, std::string* error) {
    size_t total = 0;
    for (uint8_t c : huff.counts) total += c;
    // The loop below reads as many values as the counts say, so this check keeps its index k
    // inside the vector.
    if (total > 256 || total != huff.values.size()) {
        *error = "Huffman table: counts do not match the values";
        return false;
    }
    uint32_t code = 0;
    size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < huff.counts[size_t(len - 1)]; ++i, ++k) {
            // A code of len bits must be below 2^len. Three codes of length 1 fail at the third,
            // where code is 2.
            if (code >= (1u << len)) {
                *error = "Huffman table: too many codes for their lengths";
                return false;
            }
            t->code[huff.values[k]] = uint16_t(code);
            t->size[huff.values[k]] = uint8_t(len);
            ++code;
        }
        code <<= 1;
    }
    return true;
}

// Bit writer with 0xFF byte stuffing (T.81 F.1.2.3).
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
    // Sends the low n bits, highest first; higher bits are ignored. With n = 0 nothing is written,
    // so a symbol without a code leaves no trace in the data and callers must notice it
    // themselves.
    void put(uint32_t bits, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc_ = uint8_t((acc_ << 1) | ((bits >> i) & 1));
            if (++count_ == 8) emit();
        }
    }
    // Pads the last byte with 1 bits.
    void flush() {
        while (count_ != 0) put(1, 1);
    }
    // Goes straight to the output, past the bit accumulator and the stuffing. The writer must be
    // flushed first, or the pending bits would come out after the marker.
    void marker(uint8_t code) {
        out_->push_back(0xFF);
        out_->push_back(code);
    }

private:
    void emit() {
        out_->push_back(acc_);
        // A data byte of 0xFF gets a zero after it so that a decoder does not take it for a
        // marker. This covers bytes completed by padding too.
        if (acc_ == 0xFF) out_->push_back(0);
        acc_ = 0;
        count_ = 0;
    }
    std::vector<uint8_t>* out_;
    uint8_t acc_ = 0;
    int count_ = 0;
};

// One coded block: its component and quantised coefficients in zig-zag order.
struct Block {
    // Index into the image's components, not the id written to the stream.
    uint8_t component;
    std::array<int16_t, 64> zz;
};

// The cosine factors are computed once, in the constructor, and encode only reads them, so one
// object serves all blocks.
struct Dct {
    double c[8][8];  // c[u][x] = C(u)/2 * cos((2x+1) u pi / 16)
    Dct() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                c[u][x] = (u == 0 ? std::sqrt(0.5) : 1.0) * 0.5 *
                          std::cos((2 * x + 1) * u * std::numbers::pi / 16.0);
    }
    // Forward DCT of level-shifted samples and quantisation (T.81 A.3.3, A.3.4).
    void encode(const double in[64], const QuantTable& q, std::array<int16_t, 64>* zz) const {
        // The two-dimensional transform is split in two: rows first into tmp, then columns. That
        // takes 8 + 8 products per coefficient instead of 64.
        double tmp[64];
        for (int y = 0; y < 8; ++y)
            for (int u = 0; u < 8; ++u) {
                double s = 0;
                for (int x = 0; x < 8; ++x) s += c[u][x] * in[y * 8 + x];
                tmp[y * 8 + u] = s;
            }
        for (int k = 0; k < 64; ++k) {
            const int nat = kZigzagToNatural[size_t(k)];
            // The table q is in natural order while the output is in zig-zag order, so nat picks
            // the frequency and the divisor, and k picks the slot.
            const int v = nat / 8, u = nat % 8;
            double s = 0;
            for (int y = 0; y < 8; ++y) s += c[v][y] * tmp[y * 8 + u];
            long r = std::lround(s / double(q[size_t(nat)]));
            // The AC limit of 1023 keeps the category at 10 or less, the largest the standard AC
            // tables have a code for. A block of all -128 with divisor 1 gives a DC of -1024, well
            // inside its own limit.
            const long lim = k == 0 ? 2047 : 1023;
            r = std::clamp(r, -lim, lim);
            (*zz)[size_t(k)] = int16_t(r);
        }
    }
};

void put16(std::vector<uint8_t>* o, uint32_t v) {
    o->push_back(uint8_t(v >> 8));
    o->push_back(uint8_t(v));
}

// Writes the optional fill bytes, the marker and the length; the caller appends the payload. The
// length counts its own two bytes, so a payload may have at most 65533 bytes. Nothing is checked
// here.
void writeSegmentHeader(std::vector<uint8_t>* o, uint8_t marker, size_t payload, uint8_t fill) {
    o->insert(o->end(), fill, uint8_t(0xFF));
    o->push_back(0xFF);
    o->push_back(marker);
    put16(o, uint32_t(payload + 2));
}

// One entry above 255 makes the whole table 16-bit, since the entry size is declared once per
// table.
bool tableNeeds16(const QuantTable& t, bool force) {
    if (force) return true;
    for (uint16_t v : t)
        if (v > 255) return true;
    return false;
}

// The first byte holds the entry size in its high four bits and the table number in its low four.
// With wide false the entries must fit a byte, which tableNeeds16 decides.
void writeQuantTable(std::vector<uint8_t>* o, uint8_t number, const QuantTable& t, bool wide) {
    o->push_back(uint8_t((wide ? 0x10 : 0x00) | number));
    for (int k = 0; k < 64; ++k) {
        const uint16_t v = t[kZigzagToNatural[size_t(k)]];
        if (wide) put16(o, v);
        else o->push_back(uint8_t(v));
    }
}

// classNumber is the table number, with 0x10 added for an AC table.
void writeHuffmanTable(std::vector<uint8_t>* o, uint8_t classNumber, const HuffmanSpec& s) {
    o->push_back(classNumber);
    o->insert(o->end(), s.counts.begin(), s.counts.end());
    o->insert(o->end(), s.values.begin(), s.values.end());
}

}  // namespace

const QuantTable& standardLuminanceQuant() { return kLuminanceQuant; }
const QuantTable& standardChrominanceQuant() { return kChrominanceQuant; }
const HuffmanSpec& standardDcLuminance() { return kDcLuminance; }
const HuffmanSpec& standardDcChrominance() { return kDcChrominance; }
const HuffmanSpec& standardAcLuminance() { return kAcLuminance; }
const HuffmanSpec& standardAcChrominance() { return kAcChrominance; }

// Quality 50 leaves the table as it is, 25 doubles it and 75 halves it: an entry of 16 becomes 16,
// 32 and 8. At quality 100 the scale is 0 and every entry is raised to 1, because zero could not
// be used as a divisor. The upper limit of 255 keeps scaled tables in 8-bit form.
QuantTable scaledQuant(const QuantTable& base, int quality) {
    quality = std::clamp(quality, 1, 100);
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    QuantTable t{};
    for (size_t i = 0; i < 64; ++i) {
        const int v = (base[i] * scale + 50) / 100;
        t[i] = uint16_t(std::clamp(v, 1, 255));
    }
    return t;
}

// Greys give 128 for both colour differences. Pure red gives (76, 85, 255), where the last value
// is 255.5 cut to the byte range.
void rgbToYCbCr(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    *y = clamp8(0.299 * r + 0.587 * g + 0.114 * b);
    *cb = clamp8(-0.168736 * r - 0.331264 * g + 0.5 * b + 128.0);
    *cr = clamp8(0.5 * r - 0.418688 * g - 0.081312 * b + 128.0);
}

// The bare 64 entries in zig-zag order, without the size and number byte of a DQT segment. Entries
// above 255 are stored as 255, as each has a single byte.
std::vector<uint8_t> tiffQuantTable(const QuantTable& table) {
    std::vector<uint8_t> out(64);
    for (size_t k = 0; k < 64; ++k)
        out[k] = uint8_t(std::min<uint16_t>(table[kZigzagToNatural[k]], 255));
    return out;
}

// Sixteen counts followed by the values, without the class and number byte that writeHuffmanTable
// puts first.
std::vector<uint8_t> tiffHuffmanTable(const HuffmanSpec& table) {
    std::vector<uint8_t> out(table.counts.begin(), table.counts.end());
    out.insert(out.end(), table.values.begin(), table.values.end());
    return out;
}

// Symbols with frequency 0 get no code. If all are 0 the result is an empty table; if one symbol
// occurs, it is paired with the reserved one and gets the single-bit code 0.
HuffmanSpec optimalHuffman(const std::array<uint32_t, 256>& frequencies) {
    // T.81 K.2: code sizes by repeatedly joining the two least frequent
    // branches; symbol 256 is a reserved one of frequency 1 that takes the
    // all-ones code so no real symbol gets it.
    std::array<uint64_t, 257> freq{};
    for (size_t i = 0; i < 256; ++i) freq[i] = frequencies[i];
    freq[256] = 1;
    std::array<int, 257> codesize{};
    // Links the symbols of a branch into a chain ended by -1, so that joining two branches can
    // lengthen the code of every symbol in both.
    std::array<int, 257> others;
    others.fill(-1);
    for (;;) {
        int v1 = -1, v2 = -1;
        for (int i = 0; i < 257; ++i) {
            if (freq[size_t(i)] == 0) continue;
            // The <= lets the highest index win a tie. The reserved symbol 256, with frequency 1,
            // is thus picked before any real symbol of the same frequency and ends up among the
            // longest codes.
            if (v1 < 0 || freq[size_t(i)] <= freq[size_t(v1)]) v1 = i;
        }
        for (int i = 0; i < 257; ++i) {
            if (freq[size_t(i)] == 0 || i == v1) continue;
            if (v2 < 0 || freq[size_t(i)] <= freq[size_t(v2)]) v2 = i;
        }
        // Only one branch is left, so the tree is complete.
        if (v2 < 0) break;
        freq[size_t(v1)] += freq[size_t(v2)];
        freq[size_t(v2)] = 0;
        ++codesize[size_t(v1)];
        // Each symbol of the first branch moves one level down. The walk also leaves v1 at the end
        // of the chain, where the second branch is attached.
        while (others[size_t(v1)] >= 0) {
            v1 = others[size_t(v1)];
            ++codesize[size_t(v1)];
        }
        others[size_t(v1)] = v2;
        ++codesize[size_t(v2)];
        while (others[size_t(v2)] >= 0) {
            v2 = others[size_t(v2)];
            ++codesize[size_t(v2)];
        }
    }
    // K.2 Figure K.2 / K.3: count the sizes, then limit them to 16 bits.
    std::array<int, 33> bits{};
    for (int i = 0; i < 257; ++i)
        if (codesize[size_t(i)]) ++bits[size_t(std::min(codesize[size_t(i)], 32))];
    for (int i = 32; i > 16; --i) {
        while (bits[size_t(i)] > 0) {
            // Two codes of length i go away: one of their symbols takes their shared prefix at
            // length i - 1, and the other shares a split shorter code of length j. With i = 17 and
            // j = 15, two codes of 17 bits and one of 15 become three of 16, and the code space
            // used stays the same.
            int j = i - 2;
            while (bits[size_t(j)] == 0) --j;
            bits[size_t(i)] -= 2;
            bits[size_t(i - 1)] += 1;
            bits[size_t(j + 1)] += 2;
            bits[size_t(j)] -= 1;
        }
    }
    // Remove the reserved symbol's code (one of the longest).
    int longest = 16;
    while (longest > 0 && bits[size_t(longest)] == 0) --longest;
    // The loop above stops at 0 for an empty table, which has no reserved code to take away.
    if (longest > 0) --bits[size_t(longest)];
    // K.4: values in order of code size, ties by symbol value.
    HuffmanSpec huff;
    for (int len = 1; len <= 16; ++len) huff.counts[size_t(len - 1)] = uint8_t(bits[size_t(len)]);
    std::vector<std::pair<int, int>> bySize;  // (size, symbol), real symbols only
    for (int i = 0; i < 256; ++i)
        if (codesize[size_t(i)]) bySize.push_back({codesize[size_t(i)], i});
    // Limiting the lengths changed only the counts. Sorting by the original sizes still puts
    // frequent symbols first, so they receive the shorter codes when the counts are dealt out in
    // order.
    std::stable_sort(bySize.begin(), bySize.end());
    for (const auto& p : bySize) huff.values.push_back(uint8_t(p.second));
    return huff;
}


// Gives the scans in the order they must be sent: a refinement lowers the bit position left by the
// scan before it. AC bands are always one scan per component, while DC scans may hold all
// components.
std::vector<ProgressiveScan> progressiveScript(ScanScript script, int components) {
    std::vector<ProgressiveScan> s;
    std::vector<uint8_t> all;
    for (int c = 0; c < components; ++c) all.push_back(uint8_t(c));
    // Adds one scan per component for the same band. ss and se bound the zig-zag positions; ah is
    // the previous bit position, 0 on a first scan, and al the one this scan reaches.
    auto each = [&](uint8_t ss, uint8_t se, uint8_t ah, uint8_t al) {
        for (int c = 0; c < components; ++c) s.push_back({{uint8_t(c)}, ss, se, ah, al});
    };
    switch (script) {
        case ScanScript::DcThenAc:
            s.push_back({all, 0, 0, 0, 0});
            each(1, 63, 0, 0);
            break;
        case ScanScript::SpectralBands:
            each(0, 0, 0, 0);
            each(1, 5, 0, 0);
            each(6, 20, 0, 0);
            each(21, 63, 0, 0);
            break;
        case ScanScript::Successive:
            s.push_back({all, 0, 0, 0, 1});
            each(1, 5, 0, 2);
            each(6, 63, 0, 2);
            // Refines both bands begun above in one scan. That works because both stopped at bit
            // position 2.
            each(1, 63, 2, 1);
            s.push_back({all, 0, 0, 1, 0});
            each(1, 63, 1, 0);
            break;
        case ScanScript::DcRefinements:
            s.push_back({all, 0, 0, 0, 3});
            s.push_back({all, 0, 0, 3, 2});
            // This DC refinement goes component by component while its neighbours are interleaved,
            // so both block orders occur in one stream.
            each(0, 0, 2, 1);
            s.push_back({all, 0, 0, 1, 0});
            each(1, 63, 0, 0);
            break;
    }
    return s;
}

namespace {

// The blocks of one component as a grid, for the scans that take them
// component by component.
struct BlockGrid {
    // Size in blocks, including the padding blocks that fill the last MCUs.
    uint32_t wide = 0, high = 0;
    std::vector<const Block*> at;  // row by row
};

// Symbol and bit sinks of one progressive scan (T.81 G.1.2).
struct ProgressiveCoder {
    // sym(table index in scan, dc?, symbol); bits(value, count)
    std::function<void(int, bool, int)> sym;
    // Sinks are supplied by the caller, so the same coding steps can first count symbols and then
    // write them.
    std::function<void(uint32_t, int)> bits;
    std::function<void(uint32_t)> restart;

    // AC end-of-band run and, for refinements, the correction bits of the
    // blocks it covers.
    uint32_t eobrun = 0;
    // Held back until the run's own symbol is out, since they have to follow it in the stream.
    std::vector<uint8_t> eobBits;
    int acTable = 0;

    // Must run before any other AC symbol, a restart and the end of the scan, or blocks already
    // counted would be lost. A run of 5 gives n = 2: symbol 0x20, then the two bits 01 for 5 - 4.
    // The held correction bits come last.
    void flushEobrun() {
        if (eobrun == 0) return;
        int n = 0;
        while ((eobrun >> (n + 1)) != 0) ++n;
        sym(acTable, false, n << 4);
        if (n) bits(eobrun & ((1u << n) - 1), n);
        for (uint8_t b : eobBits) bits(b, 1);
        eobBits.clear();
        eobrun = 0;
    }

    // Shifts the absolute value, so AC values round towards zero: -5 with al = 1 gives 2. DC uses
    // an arithmetic shift on the signed value instead, where -5 gives -3.
    static int magnitude(int v, int al) { return (v < 0 ? -v : v) >> al; }

    void dcFirst(int table, const Block& b, int al, int* pred) {
        const int value = b.zz[0] >> al;  // arithmetic shift
        // The prediction runs on shifted values, as the decoder knows nothing finer at this stage.
        const int diff = value - *pred;
        *pred = value;
        const int s = category(diff);
        sym(table, true, s);
        // A negative difference is sent as the low bits of diff - 1: -5 has category 3 and is sent
        // as 010, the complement of 101.
        if (s) bits(uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << s) - 1), s);
    }

    // One raw bit per block, with no symbol and no prediction. After -5 went out as -3 with al =
    // 1, the bit is 1 and the decoder gets 2 * -3 + 1 = -5.
    void dcRefine(const Block& b, int al) { bits(uint32_t(b.zz[0] >> al) & 1, 1); }

    // Sends the coefficients of the band that are nonzero after the shift. Zeros at the end of a
    // block get no symbol at once but lengthen the end-of-band run, which can span many blocks.
    void acFirst(const Block& b, int ss, int se, int al) {
        int r = 0;
        for (int k = ss; k <= se; ++k) {
            const int t = b.zz[size_t(k)];
            const int a = magnitude(t, al);
            if (a == 0) {
                ++r;
                continue;
            }
            flushEobrun();
            // A symbol has room for a run of 15, so longer ones first send 0xF0 for each sixteen
            // zeros. A run of 20 becomes 0xF0 and then a run of 4.
            while (r > 15) {
                sym(acTable, false, 0xF0);
                r -= 16;
            }
            const int s = category(a);
            sym(acTable, false, (r << 4) | s);
            bits(uint32_t(t < 0 ? ~a : a) & ((1u << s) - 1), s);
            r = 0;
        }
        // 0x7FFF is the longest run that symbol 0xE0 with its 14 extra bits can hold, so it is
        // sent at once.
        if (r > 0 && ++eobrun == 0x7FFF) flushEobrun();
    }

    // Coefficients that were nonzero before (a > 1) send only a correction bit. Those that become
    // nonzero now (a == 1) send a symbol and a sign. Only coefficients still zero count towards
    // the run.
    void acRefine(const Block& b, int ss, int se, int al) {
        int last = -1;  // the last coefficient that becomes nonzero here
        for (int k = ss; k <= se; ++k)
            if (magnitude(b.zz[size_t(k)], al) == 1) last = k;
        int r = 0;
        std::vector<uint8_t> pending;  // correction bits since the last symbol
        for (int k = ss; k <= se; ++k) {
            const int a = magnitude(b.zz[size_t(k)], al);
            if (a == 0) {
                ++r;
                continue;
            }
            // Past the last new coefficient the end-of-band run covers the zeros, so no 0xF0 is
            // spent there. The pending correction bits belong to coefficients inside these sixteen
            // zeros and have to follow the symbol.
            while (r > 15 && k <= last) {
                flushEobrun();
                sym(acTable, false, 0xF0);
                r -= 16;
                for (uint8_t x : pending) bits(x, 1);
                pending.clear();
            }
            if (a > 1) {
                pending.push_back(uint8_t(a & 1));
                continue;
            }
            flushEobrun();
            sym(acTable, false, (r << 4) | 1);
            // Sign bit, 1 for positive. The magnitude needs no bits, as a coefficient that becomes
            // nonzero here is always 1 at this position.
            bits(b.zz[size_t(k)] < 0 ? 0 : 1, 1);
            for (uint8_t x : pending) bits(x, 1);
            pending.clear();
            r = 0;
        }
        // A block with correction bits but no zeros left must join the run too, or its bits would
        // never be sent.
        if (r > 0 || !pending.empty()) {
            ++eobrun;
            eobBits.insert(eobBits.end(), pending.begin(), pending.end());
            if (eobrun == 0x7FFF) flushEobrun();
        }
    }
};

// Runs one scan through the coder, with restarts every `interval` MCUs.
void walkProgressiveScan(const ProgressiveScan& scan, const std::vector<BlockGrid>& grids,
                         const Sampling& sampling, uint32_t mcusPerRow, uint32_t mcuRows,
                         const std::vector<uint32_t>& trueW, const std::vector<uint32_t>& trueH,
                         uint16_t interval, ProgressiveCoder& coder) {
    // One DC predictor per component of the scan, indexed by place in the scan and not by
    // component number.
    std::vector<int> pred(scan.components.size(), 0);
    uint32_t mcu = 0, restarts = 0;
    // Called before every MCU, so a restart can only fall between two MCUs and never after the
    // last. The open run is sent first because it must not cross a restart, and the predictors
    // start from zero again.
    auto beforeMcu = [&]() {
        if (interval && mcu > 0 && mcu % interval == 0) {
            coder.flushEobrun();
            coder.restart(restarts++);
            std::fill(pred.begin(), pred.end(), 0);
        }
        ++mcu;
    };
    // Chooses the coder by band and by whether this is the band's first scan, which is marked by
    // ah = 0.
    auto block = [&](size_t i, const Block& b) {
        if (scan.ss == 0 && scan.ah == 0) coder.dcFirst(int(i), b, scan.al, &pred[i]);
        else if (scan.ss == 0) coder.dcRefine(b, scan.al);
        else if (scan.ah == 0) coder.acFirst(b, scan.ss, scan.se, scan.al);
        else coder.acRefine(b, scan.ss, scan.se, scan.al);
    };
    if (scan.components.size() == 1) {
        const uint8_t c = scan.components[0];
        const BlockGrid& g = grids[c];
        // A scan of one component leaves out the padding blocks. With 2x2 luminance sampling, an
        // image 17 wide has a grid 4 blocks wide, but such a scan takes only 3 per row. Each block
        // is then an MCU, so the restart interval counts blocks.
        const uint32_t wide = (trueW[c] + 7) / 8, high = (trueH[c] + 7) / 8;
        for (uint32_t by = 0; by < high; ++by)
            for (uint32_t bx = 0; bx < wide; ++bx) {
                beforeMcu();
                block(0, *g.at[size_t(by) * g.wide + bx]);
            }
    } else {
        for (uint32_t my = 0; my < mcuRows; ++my)
            for (uint32_t mx = 0; mx < mcusPerRow; ++mx) {
                beforeMcu();
                for (size_t i = 0; i < scan.components.size(); ++i) {
                    const uint8_t c = scan.components[i];
                    const BlockGrid& g = grids[c];
                    for (uint32_t v = 0; v < sampling[c].v; ++v)
                        for (uint32_t h = 0; h < sampling[c].h; ++h)
                            block(i, *g.at[size_t(my * sampling[c].v + v) * g.wide + mx * sampling[c].h + h]);
                }
            }
    }
    // Sends a run still open after the last block.
    coder.flushEobrun();
}

}  // namespace

// Builds the whole stream in memory: checks the options, converts and subsamples the planes,
// transforms them to blocks, settles the Huffman tables, codes the blocks and then writes the
// segments. It returns false with a text in error when an option does not fit. The result in out
// is cleared at the start and may be partly filled after a failure, so use it only on success.
bool encodeJpeg(const Image& img, const JpegOptions& opt, EncodedJpeg* out, std::string* error) {
    std::string scratch;
    // A null error pointer is allowed; messages then go to a local string.
    if (!error) error = &scratch;
    *out = EncodedJpeg{};
    const uint32_t nc = img.components;
    if (nc < 1 || nc > 4) return *error = "1 to 4 components", false;
    if (img.width < 1 || img.height < 1 || img.width > 65535 || img.height > 65535)
        return *error = "image size must be 1..65535", false;
    if (img.samples.size() != size_t(img.width) * img.height * nc)
        return *error = "sample count does not match the size", false;

    Sampling sampling = opt.sampling.empty() ? Sampling(nc) : opt.sampling;
    if (sampling.size() != nc) return *error = "one sampling pair per component", false;
    uint8_t maxH = 1, maxV = 1;
    for (const auto& s : sampling) {
        if (s.h < 1 || s.h > 4 || s.v < 1 || s.v > 4)
            return *error = "sampling factors must be 1..4", false;
        maxH = std::max(maxH, s.h);
        maxV = std::max(maxV, s.v);
    }
    // Table numbers per component: given, or 0 for the first and 1 for the rest.
    auto pick = [&](const std::vector<uint8_t>& given, std::vector<uint8_t>* res,
                    const char* what) {
        if (given.empty()) {
            res->assign(nc, 1);
            (*res)[0] = 0;
            return true;
        }
        if (given.size() != nc) {
            *error = std::string("one ") + what + " per component";
            return false;
        }
        *res = given;
        return true;
    };
    std::vector<uint8_t> ids, qno, dcno, acno;
    if (opt.componentIds.empty()) {
        for (uint32_t c = 0; c < nc; ++c) ids.push_back(uint8_t(c + 1));
    } else if (opt.componentIds.size() != nc) {
        return *error = "one component id per component", false;
    } else {
        ids = opt.componentIds;
    }
    if (!pick(opt.quantTableNo, &qno, "quantisation table number") ||
        !pick(opt.dcTableNo, &dcno, "DC table number") ||
        !pick(opt.acTableNo, &acno, "AC table number"))
        return false;
    for (uint32_t c = 0; c < nc; ++c)
        if (qno[c] > 3 || dcno[c] > 3 || acno[c] > 3)
            return *error = "table numbers must be 0..3", false;

    // Quantisation tables by number.
    std::vector<QuantTable> quant;
    if (!opt.quantTables.empty()) {
        quant = opt.quantTables;
    } else {
        quant = {scaledQuant(kLuminanceQuant, opt.quality),
                 scaledQuant(kChrominanceQuant, opt.quality)};
    }
    for (uint32_t c = 0; c < nc; ++c) {
        if (qno[c] >= quant.size())
            return *error = "a component names a missing quantisation table", false;
        // The transform divides by these entries.
        for (uint16_t v : quant[qno[c]])
            if (v == 0) return *error = "quantisation entries must be at least 1", false;
    }

    // Component planes at full size, after colour conversion.
    const uint32_t W = img.width, H = img.height;
    std::vector<Image> full(nc, Image(W, H, 1));
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            // The conversions for three and four components apply only when the image has that
            // many. Any other combination copies the samples as they are.
            if (nc == 3 && opt.colorTransform == ColorTransform::RgbToYCbCr) {
                rgbToYCbCr(img.at(x, y, 0), img.at(x, y, 1), img.at(x, y, 2), &full[0].at(x, y),
                           &full[1].at(x, y), &full[2].at(x, y));
            } else if (nc == 4 && opt.colorTransform == ColorTransform::CmykInverted) {
                for (uint32_t c = 0; c < nc; ++c) full[c].at(x, y) = uint8_t(255 - img.at(x, y, c));
            } else if (nc == 4 && opt.colorTransform == ColorTransform::CmykToYcck) {
                // The first three samples go through the RGB formula as they stand, and only the
                // fourth is inverted.
                rgbToYCbCr(img.at(x, y, 0), img.at(x, y, 1), img.at(x, y, 2), &full[0].at(x, y),
                           &full[1].at(x, y), &full[2].at(x, y));
                full[3].at(x, y) = uint8_t(255 - img.at(x, y, 3));
            } else {
                for (uint32_t c = 0; c < nc; ++c) full[c].at(x, y) = img.at(x, y, c);
            }
        }

    const bool interleaved = nc > 1;
    uint32_t mcusPerRow, mcuRows;
    if (interleaved) {
        // Rounded up, so a partly filled MCU at the edge counts. A width of 17 with maxH = 2 needs
        // (17 + 15) / 16 = 2 MCUs of 16 pixels.
        mcusPerRow = (W + 8u * maxH - 1) / (8u * maxH);
        mcuRows = (H + 8u * maxV - 1) / (8u * maxV);
    } else {
        // With a single component its own factor is the maximum, so the two cancel and the size is
        // the image's. An MCU is then one 8x8 block whatever sampling was asked for.
        const uint32_t cw = (W * uint32_t(sampling[0].h) + maxH - 1) / maxH;
        const uint32_t ch = (H * uint32_t(sampling[0].v) + maxV - 1) / maxV;
        mcusPerRow = (cw + 7) / 8;
        mcuRows = (ch + 7) / 8;
    }

    // Subsampled planes: each sample is the mean of the image samples it
    // stands for (which the decoder's replication then restores). Outside
    // the component's true size the plane repeats its last column and row.
    std::vector<Image> padded(nc);
    for (uint32_t c = 0; c < nc; ++c) {
        const uint32_t h = sampling[c].h, v = sampling[c].v;
        const uint32_t cw = (W * h + maxH - 1) / maxH, ch = (H * v + maxV - 1) / maxV;
        Image plane(cw, ch, 1);
        for (uint32_t cy = 0; cy < ch; ++cy)
            for (uint32_t cx = 0; cx < cw; ++cx) {
                // The image columns that sample cx stands for. With maxH = 2 and h = 1, cx = 3
                // covers columns 6 and 7. If h does not divide maxH the widths vary: for 3 and 2
                // they go 1, 2, 1, 2.
                uint32_t x0 = cx * maxH / h, x1 = (cx + 1) * maxH / h;
                uint32_t y0 = cy * maxV / v, y1 = (cy + 1) * maxV / v;
                // Cut at the image edge, where an odd width leaves a last sample with one column.
                // At least one column and row remain, so n below is never 0.
                x1 = std::min(std::max(x1, x0 + 1), W);
                y1 = std::min(std::max(y1, y0 + 1), H);
                uint32_t sum = 0, n = 0;
                for (uint32_t y = y0; y < y1; ++y)
                    for (uint32_t x = x0; x < x1; ++x) sum += full[c].at(x, y), ++n;
                plane.at(cx, cy) = uint8_t((sum + n / 2) / n);
            }
        // Padded to whole MCUs, so addBlock can read any block of the grid without a bounds check.
        const uint32_t pw = interleaved ? mcusPerRow * h * 8 : mcusPerRow * 8;
        const uint32_t ph = interleaved ? mcuRows * v * 8 : mcuRows * 8;
        padded[c] = Image(pw, ph, 1);
        for (uint32_t y = 0; y < ph; ++y)
            for (uint32_t x = 0; x < pw; ++x)
                padded[c].at(x, y) = plane.at(std::min(x, cw - 1), std::min(y, ch - 1));
        // Moved out only after the padded copy has been made. These unpadded planes also give the
        // true sizes the progressive scans use.
        out->planes.push_back(std::move(plane));
    }

    // Blocks in scan order (T.81 A.2).
    const Dct dct;
    std::vector<Block> blocks;
    // Takes one 8x8 block from the padded plane, shifts its samples from 0..255 to -128..127,
    // transforms it and appends it. Call order is scan order, which the later passes rely on.
    auto addBlock = [&](uint32_t c, uint32_t bx, uint32_t by) {
        double in[64];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                in[y * 8 + x] = double(padded[c].at(bx * 8 + uint32_t(x), by * 8 + uint32_t(y))) - 128.0;
        Block b;
        b.component = uint8_t(c);
        dct.encode(in, quant[qno[c]], &b.zz);
        blocks.push_back(b);
    };
    std::vector<uint32_t> mcuStart;  // index of each MCU's first block
    for (uint32_t my = 0; my < mcuRows; ++my)
        for (uint32_t mx = 0; mx < mcusPerRow; ++mx) {
            mcuStart.push_back(uint32_t(blocks.size()));
            if (!interleaved) {
                addBlock(0, mx, my);
                continue;
            }
            // All blocks of one component come before the next, row by row inside the MCU. With
            // 2x2, 1x1 and 1x1 sampling an MCU has 4 + 1 + 1 = 6 blocks.
            for (uint32_t c = 0; c < nc; ++c)
                for (uint32_t v = 0; v < sampling[c].v; ++v)
                    for (uint32_t h = 0; h < sampling[c].h; ++h)
                        addBlock(c, mx * sampling[c].h + h, my * sampling[c].v + v);
        }
    // An extra entry past the last MCU, so that mcuStart[m + 1] is valid for every m.
    mcuStart.push_back(uint32_t(blocks.size()));

    // Symbols of every block, passed to a sink (statistics or output).
    const uint32_t mcuCount = mcusPerRow * mcuRows;
    // Used once to count symbols, when tables are to be computed, and once to write them. Both
    // passes must see the same symbols, or a computed table could lack a code.
    auto walk = [&](auto&& dcSym, auto&& acSym, auto&& restart) {
        std::vector<int> pred(nc, 0);
        for (uint32_t m = 0; m < mcuCount; ++m) {
            for (uint32_t bi = mcuStart[m]; bi < mcuStart[m + 1]; ++bi) {
                const Block& b = blocks[bi];
                const int diff = b.zz[0] - pred[b.component];
                pred[b.component] = b.zz[0];
                dcSym(b.component, diff);
                int run = 0;
                for (int k = 1; k < 64; ++k) {
                    const int a = b.zz[size_t(k)];
                    if (a == 0) {
                        ++run;
                        continue;
                    }
                    // Zeros are sent as 0xF0 only when a nonzero coefficient follows. Trailing
                    // zeros of any length are covered by the end-of-block symbol below.
                    while (run > 15) {
                        acSym(b.component, 0xF0, 0);
                        run -= 16;
                    }
                    acSym(b.component, (run << 4) | category(a), a);
                    run = 0;
                }
                // Left out when the last coefficient is nonzero, as the block is then full.
                if (run > 0) acSym(b.component, 0x00, 0);
            }
            // No restart follows the last MCU. With an interval of 4 and 10 MCUs there are two,
            // numbered 0 and 1, after the fourth and the eighth.
            if (opt.restartInterval && (m + 1) % opt.restartInterval == 0 && m + 1 < mcuCount) {
                restart((m + 1) / opt.restartInterval - 1);
                std::fill(pred.begin(), pred.end(), 0);
            }
        }
    };

    // Huffman tables by number.
    std::vector<HuffmanSpec> dcSpecs(4), acSpecs(4);
    std::array<bool, 4> dcUsed{}, acUsed{};
    for (uint32_t c = 0; c < nc; ++c) dcUsed[dcno[c]] = acUsed[acno[c]] = true;
    if (opt.huffman == HuffmanChoice::Standard) {
        for (size_t i = 0; i < 4; ++i) {
            // Number 0 gets the luminance table and all other numbers the chrominance one.
            dcSpecs[i] = i == 0 ? kDcLuminance : kDcChrominance;
            acSpecs[i] = i == 0 ? kAcLuminance : kAcChrominance;
        }
    } else if (opt.huffman == HuffmanChoice::Given) {
        for (size_t i = 0; i < 4; ++i) {
            // Only the numbers that components refer to have to be supplied; gaps at other numbers
            // do no harm.
            if (dcUsed[i]) {
                if (i >= opt.dcTables.size()) return *error = "missing DC table", false;
                dcSpecs[i] = opt.dcTables[i];
            }
            if (acUsed[i]) {
                if (i >= opt.acTables.size()) return *error = "missing AC table", false;
                acSpecs[i] = opt.acTables[i];
            }
        }
    } else {
        std::array<std::array<uint32_t, 256>, 4> dcFreq{}, acFreq{};
        // Components that share a table number add to the same counts, so the table suits all of
        // them.
        walk([&](uint8_t c, int diff) { ++dcFreq[dcno[c]][size_t(category(diff))]; },
             [&](uint8_t c, int sym, int) { ++acFreq[acno[c]][size_t(sym)]; }, [](uint32_t) {});
        for (size_t i = 0; i < 4; ++i) {
            if (dcUsed[i]) dcSpecs[i] = optimalHuffman(dcFreq[i]);
            if (acUsed[i]) acSpecs[i] = optimalHuffman(acFreq[i]);
        }
    }
    std::array<EncodeTable, 4> dcEnc{}, acEnc{};
    for (size_t i = 0; i < 4; ++i) {
        if (dcUsed[i] && !buildEncodeTable(dcSpecs[i], &dcEnc[i], error)) return false;
        if (acUsed[i] && !buildEncodeTable(acSpecs[i], &acEnc[i], error)) return false;
    }

    // Entropy-coded data.
    bool missing = false;
    {
        BitWriter bw(&out->entropyData);
        walk(
            [&](uint8_t c, int diff) {
                const int s = category(diff);
                const EncodeTable& t = dcEnc[dcno[c]];
                // Only noted here, because the walk cannot stop half-way; the check after it turns
                // this into an error.
                if (!t.size[size_t(s)]) missing = true;
                bw.put(t.code[size_t(s)], t.size[size_t(s)]);
                if (s) bw.put(uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << s) - 1), s);
            },
            [&](uint8_t c, int sym, int a) {
                const EncodeTable& t = acEnc[acno[c]];
                if (!t.size[size_t(sym)]) missing = true;
                bw.put(t.code[size_t(sym)], t.size[size_t(sym)]);
                // The low four bits give the number of extra bits. They are 0 for both 0xF0 and
                // 0x00, so neither is followed by any.
                const int s = sym & 15;
                if (s) bw.put(uint32_t(a < 0 ? a - 1 : a) & ((1u << s) - 1), s);
            },
            [&](uint32_t k) {
                bw.flush();
                // Restart markers cycle through eight codes, so the ninth is 0xD0 again.
                bw.marker(uint8_t(0xD0 + k % 8));
            });
        bw.flush();
    }
    if (missing) return *error = "a Huffman table lacks a symbol the image needs", false;

    // Progressive scans: every scan's tables from its own symbols, then its
    // DHT, SOS and data.
    std::vector<uint8_t> scanBytes;
    const bool progressive = !opt.progressive.empty();
    if (progressive) {
        if (opt.layout != StreamLayout::Full) return *error = "progressive streams are written whole", false;
        std::vector<BlockGrid> grids(nc);
        std::vector<uint32_t> trueW(nc), trueH(nc);
        for (uint32_t c = 0; c < nc; ++c) {
            grids[c].wide = interleaved ? mcusPerRow * sampling[c].h : mcusPerRow;
            grids[c].high = interleaved ? mcuRows * sampling[c].v : mcuRows;
            grids[c].at.assign(size_t(grids[c].wide) * grids[c].high, nullptr);
            trueW[c] = out->planes[c].width;
            trueH[c] = out->planes[c].height;
        }
        size_t next = 0;
        for (uint32_t my = 0; my < mcuRows; ++my)
            for (uint32_t mx = 0; mx < mcusPerRow; ++mx) {
                if (!interleaved) {
                    // Takes the blocks in the order addBlock stored them, so these loops must
                    // match those above. The pointers stay valid because nothing is appended to
                    // blocks any more.
                    grids[0].at[size_t(my) * grids[0].wide + mx] = &blocks[next++];
                    continue;
                }
                for (uint32_t c = 0; c < nc; ++c)
                    for (uint32_t v = 0; v < sampling[c].v; ++v)
                        for (uint32_t h = 0; h < sampling[c].h; ++h)
                            grids[c].at[size_t(my * sampling[c].v + v) * grids[c].wide + mx * sampling[c].h + h] =
                                &blocks[next++];
            }
        for (const ProgressiveScan& scan : opt.progressive) {
            if (scan.components.empty() || scan.components.size() > 4)
                return *error = "a scan has 1 to 4 components", false;
            for (uint8_t c : scan.components)
                if (c >= nc) return *error = "a scan names a missing component", false;
            // A DC scan must have se = 0. An AC scan may cover part of 1..63 but only for one
            // component, which is why a single acTable per scan is enough.
            if (scan.ss == 0 ? scan.se != 0 : (scan.se < scan.ss || scan.se > 63 || scan.components.size() != 1))
                return *error = "a scan's band is not DC or one component's AC band", false;
            // Pass 1: symbol counts per table number; pass 2: the data.
            std::array<std::array<uint32_t, 256>, 4> dcFreq{}, acFreq{};
            ProgressiveCoder count;
            count.acTable = acno[scan.components[0]];
            // The index means two things: for DC it is the place in the scan, mapped to a table
            // number here; for AC it is already the table number.
            count.sym = [&](int i, bool dcSym, int s) {
                if (dcSym) ++dcFreq[dcno[scan.components[size_t(i)]]][size_t(s)];
                else ++acFreq[size_t(i)][size_t(s)];
            };
            count.bits = [](uint32_t, int) {};
            count.restart = [](uint32_t) {};
            walkProgressiveScan(scan, grids, sampling, mcusPerRow, mcuRows, trueW, trueH,
                                opt.restartInterval, count);
            std::array<bool, 4> dcHere{}, acHere{};
            std::array<EncodeTable, 4> dcT{}, acT{};
            std::vector<uint8_t> seg;
            for (uint8_t c : scan.components) {
                // Only a first DC scan needs a DC table, since refinements send raw bits. The flag
                // keeps a table shared by several components from being written twice.
                if (scan.ss == 0 && scan.ah == 0 && !dcHere[dcno[c]]) {
                    dcHere[dcno[c]] = true;
                    const HuffmanSpec desc = optimalHuffman(dcFreq[dcno[c]]);
                    if (!buildEncodeTable(desc, &dcT[dcno[c]], error)) return false;
                    writeHuffmanTable(&seg, dcno[c], desc);
                }
                if (scan.ss != 0 && !acHere[acno[c]]) {
                    acHere[acno[c]] = true;
                    const HuffmanSpec desc = optimalHuffman(acFreq[acno[c]]);
                    if (!buildEncodeTable(desc, &acT[acno[c]], error)) return false;
                    writeHuffmanTable(&seg, uint8_t(0x10 | acno[c]), desc);
                }
            }
            // A DC refinement has no tables, and an empty DHT segment is not written.
            if (!seg.empty()) {
                writeSegmentHeader(&scanBytes, 0xC4, seg.size(), opt.markerFill);
                scanBytes.insert(scanBytes.end(), seg.begin(), seg.end());
            }
            writeSegmentHeader(&scanBytes, 0xDA, 4 + 2 * scan.components.size(), opt.markerFill);
            scanBytes.push_back(uint8_t(scan.components.size()));
            for (uint8_t c : scan.components) {
                scanBytes.push_back(ids[c]);
                scanBytes.push_back(uint8_t(dcno[c] << 4 | acno[c]));
            }
            scanBytes.push_back(scan.ss);
            scanBytes.push_back(scan.se);
            scanBytes.push_back(uint8_t(scan.ah << 4 | scan.al));
            std::vector<uint8_t> data;
            BitWriter bw(&data);
            ProgressiveCoder code;
            code.acTable = acno[scan.components[0]];
            code.sym = [&](int i, bool dcSym, int s) {
                const EncodeTable& t = dcSym ? dcT[dcno[scan.components[size_t(i)]]] : acT[size_t(i)];
                if (!t.size[size_t(s)]) missing = true;
                bw.put(t.code[size_t(s)], t.size[size_t(s)]);
            };
            code.bits = [&](uint32_t v, int n) { bw.put(v, n); };
            // The coder has already sent its open run, so flushing here completes the last byte
            // before the marker.
            code.restart = [&](uint32_t k) {
                bw.flush();
                bw.marker(uint8_t(0xD0 + k % 8));
            };
            walkProgressiveScan(scan, grids, sampling, mcusPerRow, mcuRows, trueW, trueH,
                                opt.restartInterval, code);
            bw.flush();
            if (missing) return *error = "a progressive table lacks a symbol", false;
            scanBytes.insert(scanBytes.end(), data.begin(), data.end());
            out->entropyData.insert(out->entropyData.end(), data.begin(), data.end());
        }
    }

    // The tables in use, for the caller.
    out->quantTables.assign(quant.size(), QuantTable{});
    std::array<bool, 4> qUsed{};
    for (uint32_t c = 0; c < nc; ++c) qUsed[qno[c]] = true;
    for (size_t i = 0; i < quant.size(); ++i)
        if (i < 4 && qUsed[i]) out->quantTables[i] = quant[i];
    out->dcTables.assign(4, HuffmanSpec{});
    out->acTables.assign(4, HuffmanSpec{});
    for (size_t i = 0; i < 4; ++i) {
        if (dcUsed[i]) out->dcTables[i] = dcSpecs[i];
        if (acUsed[i]) out->acTables[i] = acSpecs[i];
    }
    out->mcusPerRow = mcusPerRow;
    out->mcuRows = mcuRows;
    out->maxH = maxH;
    out->maxV = maxV;

    // The stream.
    bool any16 = false;
    std::vector<uint8_t>& o = out->bytes;
    o = {0xFF, 0xD8};
    // A tables-only stream has no frame or scan, and a stream without tables has everything but
    // DQT and DHT.
    const bool image = opt.layout != StreamLayout::TablesOnly;
    const bool tables = opt.layout != StreamLayout::NoTables;
    if (image && opt.jfif) {
        writeSegmentHeader(&o, 0xE0, 14, opt.markerFill);
        const uint8_t app0[14] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
        o.insert(o.end(), app0, app0 + 14);
    }
    if (image && opt.adobe) {
        writeSegmentHeader(&o, 0xEE, 12, opt.markerFill);
        const uint8_t app14[12] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, opt.adobeTransform};
        o.insert(o.end(), app14, app14 + 12);
    }
    // 65533 is the most a segment holds, since its 16-bit length also counts its own two bytes.
    if (opt.comment.size() > 65533) return *error = "comment too long", false;
    if (image && !opt.comment.empty()) {
        writeSegmentHeader(&o, 0xFE, opt.comment.size(), opt.markerFill);
        o.insert(o.end(), opt.comment.begin(), opt.comment.end());
    }
    for (const auto& [marker, payload] : opt.extraSegments) {
        if (payload.size() > 65533) return *error = "segment payload too long", false;
        if (!image) break;
        writeSegmentHeader(&o, marker, payload.size(), opt.markerFill);
        o.insert(o.end(), payload.begin(), payload.end());
    }
    // Worked out even when the tables are left out of the stream, because the frame marker below
    // depends on it.
    for (size_t i = 0; i < 4 && i < quant.size(); ++i)
        if (qUsed[i] && tableNeeds16(quant[i], opt.quant16)) any16 = true;
    if (tables) {
        std::vector<uint8_t> seg;
        for (size_t i = 0; i < 4 && i < quant.size(); ++i) {
            if (!qUsed[i]) continue;
            const bool wide = tableNeeds16(quant[i], opt.quant16);
            writeQuantTable(&seg, uint8_t(i), quant[i], wide);
            // With separate segments the buffer is emptied after each table. Otherwise the tables
            // gather in it and are written once after the loop.
            if (!opt.tablesInOneSegment) {
                writeSegmentHeader(&o, 0xDB, seg.size(), opt.markerFill);
                o.insert(o.end(), seg.begin(), seg.end());
                seg.clear();
            }
        }
        if (!seg.empty()) {
            writeSegmentHeader(&o, 0xDB, seg.size(), opt.markerFill);
            o.insert(o.end(), seg.begin(), seg.end());
        }
    }
    // Comes before the scans it governs. The progressive scans use this same interval.
    if (image && opt.restartInterval) {
        writeSegmentHeader(&o, 0xDD, 2, opt.markerFill);
        put16(&o, opt.restartInterval);
    }
    if (image) {
        // A marker given by the caller wins. Otherwise progressive gives 0xC2, and a sequential
        // frame gives 0xC1 if it uses a 16-bit quantisation table, since baseline 0xC0 allows only
        // 8-bit ones.
        const uint8_t sof = opt.frameMarker ? opt.frameMarker : progressive ? 0xC2 : any16 ? 0xC1 : 0xC0;
        writeSegmentHeader(&o, sof, 6 + 3 * nc, opt.markerFill);
        o.push_back(opt.precision);
        put16(&o, H);
        put16(&o, W);
        o.push_back(uint8_t(nc));
        for (uint32_t c = 0; c < nc; ++c) {
            o.push_back(ids[c]);
            o.push_back(uint8_t(sampling[c].h << 4 | sampling[c].v));
            o.push_back(qno[c]);
        }
    }
    // Progressive streams carry their tables in scanBytes, just ahead of the scan that uses them.
    if (tables && !progressive) {
        std::vector<uint8_t> seg;
        auto flushSeg = [&]() {
            // Unused table numbers leave the buffer empty, and no segment is written for them.
            if (seg.empty()) return;
            writeSegmentHeader(&o, 0xC4, seg.size(), opt.markerFill);
            o.insert(o.end(), seg.begin(), seg.end());
            seg.clear();
        };
        for (size_t i = 0; i < 4; ++i) {
            if (dcUsed[i]) writeHuffmanTable(&seg, uint8_t(i), dcSpecs[i]);
            if (!opt.tablesInOneSegment) flushSeg();
            if (acUsed[i]) writeHuffmanTable(&seg, uint8_t(0x10 | i), acSpecs[i]);
            if (!opt.tablesInOneSegment) flushSeg();
        }
        flushSeg();
    }
    if (progressive) {
        o.insert(o.end(), scanBytes.begin(), scanBytes.end());
    } else if (image) {
        writeSegmentHeader(&o, 0xDA, 4 + 2 * nc, opt.markerFill);
        o.push_back(uint8_t(nc));
        for (uint32_t c = 0; c < nc; ++c) {
            o.push_back(ids[c]);
            o.push_back(uint8_t(dcno[c] << 4 | acno[c]));
        }
        // The full band 0 to 63 with no successive approximation, as a sequential scan requires.
        o.push_back(0);
        o.push_back(63);
        o.push_back(0);
        o.insert(o.end(), out->entropyData.begin(), out->entropyData.end());
    }
    // Fill bytes are put before the end marker as well, matching the other segments.
    o.insert(o.end(), opt.markerFill, uint8_t(0xFF));
    o.push_back(0xFF);
    o.push_back(0xD9);
    // Reached only on success, so failed encodings leave no fixture behind.
    keepFixture(o, "jpg");
    return true;
}

// Shorter form for callers that do not need the planes, tables or error text. A failure shows only
// as an empty vector.
std::vector<uint8_t> encodeJpeg(const Image& img, const JpegOptions& options) {
    EncodedJpeg out;
    std::string error;
    if (!encodeJpeg(img, options, &out, &error)) return {};
    return out.bytes;
}

}  // namespace tjtest
