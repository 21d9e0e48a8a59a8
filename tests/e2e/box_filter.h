// What the preview tests compare with: the full decode box-filtered (each
// pixel the rounded mean of its block of delivered pixels, bilevel and grey
// rows as 8-bit grey, palette rows as RGB), and the reduction asked for
// while an object lives.
#pragma once

#include <cstdint>
#include <vector>

#include "host/decode.h"
#include "host/nebo_ut.h"

namespace tjpreview {

// The reduction asked for while it lives.
class Reduction {
public:
    explicit Reduction(uint32_t factor) { UTSetGlobalOption(kOptionReduction, factor); }
    ~Reduction() { UTClearGlobalOption(kOptionReduction); }
    Reduction(const Reduction&) = delete;
    Reduction& operator=(const Reduction&) = delete;
};

// The 8-bit channels (1 grey, 3 RGB) of a delivered row; false for a layout
// a preview keeps at full size.
inline bool Channels(const tjhost::SectionResult& s, const std::vector<uint8_t>& row, std::vector<uint8_t>* out,
              uint32_t* channels) {
    const BitmapHeader& h = s.header;
    const uint32_t bits = h.bitsPerPixel;
    out->clear();
    if ((h.flags & kBitmapRgb24) && bits == 24) {
        *channels = 3;
        out->assign(row.begin(), row.begin() + 3 * size_t{h.width});
        return true;
    }
    if (!(h.flags & (kBitmapGreyScale | kBitmapBiLevel | kBitmapPaletted)) || bits < 1 || bits > 8) return false;
    const bool palette = (h.flags & kBitmapPaletted) != 0;
    *channels = palette ? 3 : 1;
    const uint32_t max = (1u << bits) - 1;
    for (uint32_t x = 0; x < h.width; ++x) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < bits; ++k) {
            const uint64_t b = uint64_t{x} * bits + k;
            v = (v << 1) | ((row[b / 8] >> (7 - b % 8)) & 1u);
        }
        if (palette) {
            const tjhost::PaletteColor c = v < s.palette.size() ? s.palette[v] : tjhost::PaletteColor{0, 0, 0};
            out->insert(out->end(), {c.red, c.green, c.blue});
        } else {
            out->push_back(static_cast<uint8_t>((v * 255 + max / 2) / max));
        }
    }
    return true;
}

// The full decode box-filtered: each pixel the rounded mean of its block.
inline std::vector<std::vector<uint8_t>> BoxFiltered(const tjhost::SectionResult& s, uint32_t factor, uint32_t* channels) {
    const uint32_t width = s.header.width, rows = static_cast<uint32_t>(s.rows.size());
    const uint32_t outWidth = (width + factor - 1) / factor;
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> px;
    for (uint32_t y0 = 0; y0 < rows; y0 += factor) {
        std::vector<uint32_t> sum, n;
        for (uint32_t y = y0; y < y0 + factor && y < rows; ++y) {
            if (!Channels(s, s.rows[y], &px, channels)) return {};
            sum.resize(size_t{outWidth} * *channels);
            n.resize(outWidth);
            for (uint32_t x = 0; x < width; ++x) {
                for (uint32_t c = 0; c < *channels; ++c) sum[size_t{x / factor} * *channels + c] += px[size_t{x} * *channels + c];
                ++n[x / factor];
            }
        }
        std::vector<uint8_t> row(size_t{outWidth} * *channels);
        for (size_t i = 0; i < row.size(); ++i) {
            const uint32_t count = n[i / *channels];
            row[i] = static_cast<uint8_t>((sum[i] + count / 2) / count);
        }
        out.push_back(row);
    }
    return out;
}

// How far delivered rows lie from the rows wanted: the mean and largest
// absolute difference over the wanted samples (each delivered row at least
// as long as its wanted row).
struct Difference {
    double mean = 0;
    int max = 0;
};

inline Difference Compare(const std::vector<std::vector<uint8_t>>& rows,
                          const std::vector<std::vector<uint8_t>>& want) {
    Difference d;
    uint64_t sum = 0, n = 0;
    for (size_t y = 0; y < want.size() && y < rows.size(); ++y)
        for (size_t i = 0; i < want[y].size() && i < rows[y].size(); ++i) {
            const int e = rows[y][i] > want[y][i] ? rows[y][i] - want[y][i] : want[y][i] - rows[y][i];
            sum += uint64_t(e);
            ++n;
            if (e > d.max) d.max = e;
        }
    d.mean = n ? double(sum) / double(n) : 0;
    return d;
}

}  // namespace tjpreview
