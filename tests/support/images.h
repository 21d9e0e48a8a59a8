/*
 * Synthetic test images and the measures used to compare decoded images
 * with their sources.
 *
 *   tjtest::Image img = tjtest::photoRgb(64, 48);     // 3 samples a pixel
 *   tjtest::Image g   = tjtest::greyImage(17, 17);     // 1 sample a pixel
 *   double db = tjtest::psnr(img, decoded);            // decoded: same size
 *
 * Every generator is deterministic (fixed seeds), so a failing test sees the
 * same pixels on every run and on every machine.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tjtest {

// An 8-bit image with 1 to 4 interleaved samples per pixel, rows top first.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t components = 1;
    std::vector<uint8_t> samples;  // width * height * components

    Image() = default;
    Image(uint32_t w, uint32_t h, uint32_t c) : width(w), height(h), components(c),
        samples(size_t(w) * h * c, 0) {}
    uint8_t& at(uint32_t x, uint32_t y, uint32_t c = 0) {
        return samples[(size_t(y) * width + x) * components + c];
    }
    uint8_t at(uint32_t x, uint32_t y, uint32_t c = 0) const {
        return samples[(size_t(y) * width + x) * components + c];
    }
    size_t rowBytes() const { return size_t(width) * components; }
    const uint8_t* row(uint32_t y) const { return samples.data() + size_t(y) * rowBytes(); }
};

// A 1-bit page: rows of (width + 7) / 8 bytes, most significant bit first,
// 1 for black (the convention of the bilevel decoders).
struct Bilevel {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bits;

    size_t rowBytes() const { return (size_t(width) + 7) / 8; }
    bool black(uint32_t x, uint32_t y) const {
        return (bits[size_t(y) * rowBytes() + x / 8] >> (7 - x % 8)) & 1;
    }
    void set(uint32_t x, uint32_t y, bool isBlack);
};

// Smooth horizontal/vertical/diagonal ramps (one ramp per component).
Image gradient(uint32_t width, uint32_t height, uint32_t components);
// Uniform noise from a fixed-seed generator; worst case for a DCT coder.
Image noise(uint32_t width, uint32_t height, uint32_t components, uint32_t seed = 1);
// Hard-edged shapes: a checkerboard of 5-pixel cells, a disc and stripes.
Image edges(uint32_t width, uint32_t height, uint32_t components);
// Something like a photograph: soft shapes, shading, a little grain, in RGB.
Image photoRgb(uint32_t width, uint32_t height, uint32_t seed = 7);
// The same kind of picture as a single grey component.
Image greyImage(uint32_t width, uint32_t height, uint32_t seed = 7);
// A constant image (all samples equal to value).
Image flat(uint32_t width, uint32_t height, uint32_t components, uint8_t value);

// A document-like page: margins, lines of word-shaped glyph blobs with
// strokes, gaps and ascenders, a ruled line and a filled box. width is
// typically 1728 (a fax line); height any value.
Bilevel documentPage(uint32_t width, uint32_t height, uint32_t seed = 3);

// A page as a scanner gives it at dpi: dense lines of text in glyphs with
// round and slanted strokes and ragged edges, a photograph printed as an
// error-diffused halftone, and specks. Many more and shorter runs a row than
// documentPage, and the edges move from row to row. A photo page holds
// mostly the halftone (a magazine page).
Bilevel scannedPage(uint32_t width, uint32_t height, uint32_t dpi, uint32_t seed = 5, bool photoPage = false);

// Bilevel page as an 8-bit grey image (0 black, 255 white), for viewing.
Image toGrey(const Bilevel& page);

// An image from delivered rows (each at least width x components bytes;
// the bytes beyond are not taken).
Image fromRows(const std::vector<std::vector<uint8_t>>& rows, uint32_t width, uint32_t components);

// Comparisons of two images of equal size and component count. A size or
// component mismatch gives psnr 0, mean and max difference of 255.
double psnr(const Image& a, const Image& b);
double meanAbsDiff(const Image& a, const Image& b);
int maxAbsDiff(const Image& a, const Image& b);

// Converts RGB to grey with the JFIF luminance weights (one component).
Image luminance(const Image& rgb);

}  // namespace tjtest
