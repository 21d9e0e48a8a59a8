// Pixels of reduced sections as the tests compute them from full decodes:
// a delivered row's 8-bit channels, the box filter of the previews, and
// the spread of one image's rows over a smaller size (a reduced-resolution
// subfile brought to the header of its page's preview).
#pragma once

#include <cstdint>
#include <vector>

#include "host/driver.h"
#include "host/nebo_ut.h"

namespace tjtest {

using PixelRows = std::vector<std::vector<uint8_t>>;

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
inline PixelRows BoxFiltered(const tjhost::SectionResult& s, uint32_t factor, uint32_t* channels) {
    const uint32_t width = s.header.width, rows = static_cast<uint32_t>(s.rows.size());
    const uint32_t outWidth = (width + factor - 1) / factor;
    PixelRows out;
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

// The section's rows spread over outWidth x outHeight: output pixel i of a
// side covers source pixels [ceil(i s / o), ceil((i + 1) s / o)), each
// output pixel the rounded mean of its source pixels; empty for a layout
// Channels does not read.
inline PixelRows Spread(const tjhost::SectionResult& s, uint32_t outWidth, uint32_t outHeight, uint32_t* channels) {
    const uint32_t width = s.header.width, height = static_cast<uint32_t>(s.rows.size());
    auto start = [](uint64_t i, uint64_t source, uint64_t out) { return static_cast<uint32_t>((i * source + out - 1) / out); };
    std::vector<std::vector<uint8_t>> px(height);
    for (uint32_t y = 0; y < height; ++y)
        if (!Channels(s, s.rows[y], &px[y], channels)) return {};
    PixelRows out;
    for (uint32_t Y = 0; Y < outHeight; ++Y) {
        std::vector<uint8_t> row(size_t{outWidth} * *channels);
        for (uint32_t X = 0; X < outWidth; ++X) {
            for (uint32_t c = 0; c < *channels; ++c) {
                uint32_t sum = 0, n = 0;
                for (uint32_t y = start(Y, height, outHeight); y < start(Y + 1, height, outHeight); ++y)
                    for (uint32_t x = start(X, width, outWidth); x < start(X + 1, width, outWidth); ++x, ++n)
                        sum += px[y][size_t{x} * *channels + c];
                row[size_t{X} * *channels + c] = static_cast<uint8_t>(n ? (sum + n / 2) / n : 0);
            }
        }
        out.push_back(row);
    }
    return out;
}

// The reduction asked for (host option 273251) while it lives.
class Reduction {
public:
    explicit Reduction(uint32_t factor) { UTSetGlobalOption(kOptionReduction, factor); }
    ~Reduction() { UTClearGlobalOption(kOptionReduction); }
    Reduction(const Reduction&) = delete;
    Reduction& operator=(const Reduction&) = delete;
};

// How far delivered rows lie from the rows wanted: the mean and largest
// absolute difference over the wanted samples (each delivered row at least
// as long as its wanted row).
struct Difference {
    double mean = 0;
    int max = 0;
};

inline Difference Compare(const PixelRows& rows, const PixelRows& want) {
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

}  // namespace tjtest
