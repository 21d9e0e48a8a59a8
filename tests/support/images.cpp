/*
 * Synthetic test images (gradients, noise, edges, photograph-like scenes,
 * document pages) and the difference measures used by the codec tests.
 */
#include "support/images.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tjtest {
namespace {

// A small deterministic generator (xorshift32); never zero-seeded.
struct Rng {
    uint32_t s;
    // Xorshift maps a state of 0 to 0 for good, so a zero seed is swapped for a fixed non-zero
    // constant.
    explicit Rng(uint32_t seed) : s(seed ? seed : 0x9E3779B9u) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // A bound of 0 returns 0 without a division and without advancing the state. Other bounds take
    // one draw, so the number of calls made decides what later calls return.
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

// The range tests come before the rounding, so the cast gets only 0 to 255. Halves round up here:
// 127.5 gives 128.
uint8_t clamp8(double v) {
    if (v <= 0) return 0;
    if (v >= 255) return 255;
    return uint8_t(std::lround(v));
}

// The divisor that maps positions 0..n-1 onto 0..1. With n = 5 the last position gives 4 / 4 = 1;
// a single row or column divides by 1 instead of 0.
double span(uint32_t n) { return n > 1 ? double(n - 1) : 1.0; }

}  // namespace

// Changes one bit and keeps the other seven pixels of the byte. For x = 10 that is byte 1 and mask
// 0x80 >> 2 = 0x20. The coordinates are not checked, so callers clip to the page first.
void Bilevel::set(uint32_t x, uint32_t y, bool isBlack) {
    uint8_t& b = bits[size_t(y) * rowBytes() + x / 8];
    const uint8_t m = uint8_t(0x80u >> (x % 8));
    b = isBlack ? uint8_t(b | m) : uint8_t(b & ~m);
}

Image gradient(uint32_t width, uint32_t height, uint32_t components) {
    Image img(width, height, components);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < components; ++c) {
                const double fx = x / span(width), fy = y / span(height);
                double v;
                switch (c % 3) {
                case 0: v = 255.0 * fx; break;
                case 1: v = 255.0 * fy; break;
                default: v = 127.5 * (fx + fy); break;
                }
                // A fourth component took case 0 above (3 % 3), the horizontal ramp. Reversing it,
                // 255 at the left down to 0 at the right, keeps it different from the first.
                if (c == 3) v = 255.0 - v;
                img.at(x, y, c) = clamp8(v);
            }
    return img;
}

Image noise(uint32_t width, uint32_t height, uint32_t components, uint32_t seed) {
    Image img(width, height, components);
    Rng rng(seed);
    // One draw per sample in storage order, so the components of a pixel are independent of each
    // other. The sample is the top byte of the 32-bit state.
    for (auto& s : img.samples) s = uint8_t(rng.next() >> 24);
    return img;
}

Image edges(uint32_t width, uint32_t height, uint32_t components) {
    Image img(width, height, components);
    // The disc scales with the image: at 100 x 50 its centre is (60, 20) and its radius 15.
    const double cx = width * 0.6, cy = height * 0.4;
    const double r = std::min(width, height) * 0.3;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const bool checker = ((x / 5) + (y / 5)) % 2 == 0;
            const double dx = x - cx, dy = y - cy;
            const bool disc = dx * dx + dy * dy <= r * r;
            // Slanted stripes 3 pixels wide in every 11; the factor 2 on y moves them two pixels
            // left with each row down.
            const bool stripe = (x + 2 * y) % 11 < 3;
            for (uint32_t c = 0; c < components; ++c) {
                uint8_t v = checker ? 230 : 20;
                // The disc covers the stripes, and the stripes replace the checkerboard in the
                // right half only. Components differ inside the disc and the stripes but are equal
                // on the checkerboard.
                if (disc) v = uint8_t(c == 0 ? 255 : c == 1 ? 0 : 128);
                else if (stripe && x > width / 2) v = uint8_t(c == 2 ? 255 : 60);
                img.at(x, y, c) = v;
            }
        }
    return img;
}

Image photoRgb(uint32_t width, uint32_t height, uint32_t seed) {
    Image img(width, height, 3);
    // One generator serves the blobs first and then the grain, pixel by pixel. Adding, removing or
    // moving a draw changes all that follows it, and so the picture that a seed stands for.
    Rng rng(seed);
    // A few soft blobs of random colour over a sky-to-ground shading.
    struct Blob {
        double x, y, r, col[3];
    };
    Blob blobs[6];
    for (auto& b : blobs) {
        b.x = rng.below(1000) / 1000.0 * width;
        b.y = rng.below(1000) / 1000.0 * height;
        // The radius is 0.1 to 0.399 of the shorter side.
        b.r = (0.1 + rng.below(300) / 1000.0) * std::max<uint32_t>(std::min(width, height), 1);
        for (double& c : b.col) c = 40 + rng.below(200);
    }
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const double fy = y / span(height), fx = x / span(width);
            // The background before any blob: from about (190, 190, 200) at the top to (90, 130,
            // 80) at the bottom, with green rising by 20 from left to right.
            double c[3] = {90 + 100 * (1 - fy), 130 + 60 * (1 - fy) + 20 * fx, 200 - 120 * fy};
            // Blobs are blended in array order. Inside its radius a blob has weight 1 and hides
            // what was there, so later blobs cover earlier ones.
            for (const auto& b : blobs) {
                const double dx = x - b.x, dy = y - b.y;
                const double d = std::sqrt(dx * dx + dy * dy);
                // Sharp-ish rim with a soft inside, like a lit object.
                double w = d < b.r ? 1.0 : std::exp(-(d - b.r) * 0.5);
                // Full colour at the centre, falling to 0.75 of it towards the rim. Outside, the
                // weight fades by distance instead: two pixels beyond the rim it is exp(-1), about
                // 0.37.
                const double shade = d < b.r ? 0.75 + 0.25 * (1 - d / b.r) : 1.0;
                for (int k = 0; k < 3; ++k) c[k] = c[k] * (1 - w) + b.col[k] * shade * w;
            }
            for (int k = 0; k < 3; ++k) {
                // Grain of -4 to 4, drawn for each sample. The cast to int comes before the
                // subtraction, which would wrap in unsigned arithmetic.
                const double grain = int(rng.below(9)) - 4;
                img.at(x, y, uint32_t(k)) = clamp8(c[k] + grain);
            }
        }
    return img;
}

Image greyImage(uint32_t width, uint32_t height, uint32_t seed) {
    return luminance(photoRgb(width, height, seed));
}

Image flat(uint32_t width, uint32_t height, uint32_t components, uint8_t value) {
    Image img(width, height, components);
    std::fill(img.samples.begin(), img.samples.end(), value);
    return img;
}

Bilevel documentPage(uint32_t width, uint32_t height, uint32_t seed) {
    Bilevel page;
    page.width = width;
    page.height = height;
    page.bits.assign(page.rowBytes() * height, 0);
    Rng rng(seed);
    // Blackens a half-open rectangle (x1 and y1 excluded) clipped to the page. The signed 64-bit
    // coordinates let glyphs, rules and boxes run over an edge without the callers testing for it.
    auto fill = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        for (int64_t y = std::max<int64_t>(y0, 0); y < std::min<int64_t>(y1, height); ++y)
            for (int64_t x = std::max<int64_t>(x0, 0); x < std::min<int64_t>(x1, width); ++x)
                page.set(uint32_t(x), uint32_t(y), true);
    };
    const int64_t margin = std::max<int64_t>(width / 12, 2);
    const int64_t lineHeight = 24, xHeight = 10, stroke = 2;
    int64_t y = std::min<int64_t>(margin, height / 8);
    int64_t lineNo = 0;
    // A line is started only if its 24 rows fit with some to spare, so a page of 26 rows or fewer
    // stays white. The signed cast keeps a height below 2 from wrapping.
    while (y + lineHeight < int64_t(height) - 2) {
        ++lineNo;
        if (lineNo % 9 == 0) {
            // A ruled line across the text width.
            fill(margin, y + 10, int64_t(width) - margin, y + 12);
            y += lineHeight;
            continue;
        }
        if (lineNo % 13 == 0) {
            // A filled box (a logo or a photo area printed black).
            fill(margin, y, margin + int64_t(width) / 4, y + 3 * lineHeight);
            y += 4 * lineHeight;
            continue;
        }
        int64_t x = margin + (lineNo % 5 == 1 ? 40 : 0);  // paragraph indent
        // With the baseline at y + 18 a line stays in its own 24 rows: x-height letters start at y
        // + 8, ascenders at y + 1, and descenders end before y + 24.
        const int64_t base = y + 18;                       // baseline
        // The right edge is ragged by up to 199 pixels. On a narrow page it can fall left of x,
        // and the line then stays empty.
        const int64_t right = int64_t(width) - margin - int64_t(rng.below(200));
        while (x < right) {
            const int64_t letters = 1 + rng.below(8);
            for (int64_t l = 0; l < letters && x < right; ++l) {
                const int64_t w = 5 + rng.below(5);
                const uint32_t shape = rng.below(6);
                const int64_t top = base - xHeight;
                switch (shape) {
                case 0:  // 'o'-like ring
                    fill(x, top, x + w, top + stroke);
                    fill(x, base - stroke, x + w, base);
                    fill(x, top, x + stroke, base);
                    fill(x + w - stroke, top, x + w, base);
                    break;
                case 1:  // 'l'-like ascender
                    fill(x + w / 2 - 1, top - 7, x + w / 2 + 1, base);
                    break;
                case 2:  // 'n'-like arch
                    fill(x, top, x + stroke, base);
                    fill(x, top, x + w, top + stroke);
                    fill(x + w - stroke, top, x + w, base);
                    break;
                case 3:  // 'p'-like descender
                    fill(x, top, x + stroke, base + 6);
                    fill(x, top, x + w, top + stroke);
                    fill(x + w - stroke, top, x + w, base - 4);
                    fill(x, base - 5, x + w, base - 3);
                    break;
                case 4:  // 'e'-like with a bar
                    fill(x, top, x + w, top + stroke);
                    fill(x, top + 4, x + w, top + 4 + stroke);
                    fill(x, top, x + stroke, base);
                    fill(x, base - stroke, x + w, base);
                    break;
                default:  // 'i'-like with a dot
                    fill(x + 1, top, x + 3, base);
                    fill(x + 1, top - 5, x + 3, top - 3);
                    break;
                }
                x += w + 2;
            }
            // This adds to the 2 pixels already left after the last letter, so words stand 9 to 14
            // pixels apart.
            x += 7 + rng.below(6);  // word gap
        }
        y += lineHeight;
    }
    return page;
}

namespace {

// A value in [0, 1) fixed by a pixel and a seed: scanner noise that does not
// depend on the order pixels are drawn in.
double PixelNoise(uint32_t x, uint32_t y, uint32_t seed) {
    // The products wrap modulo 2^32, which is well defined for unsigned values. The shifts and
    // multiplications after them spread each input over the whole word, so neighbouring pixels get
    // unrelated values.
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    // The upper 24 bits divided by 2^24: the largest result is (2^24 - 1) / 2^24, just below 1.
    return double(h >> 8) / double(1u << 24);
}

// How far (in stroke widths, 0 on the stroke's middle) a point (u, v) of a
// glyph box lies from glyph `shape`'s strokes; u across, v down, both 0 to 1.
double GlyphDistance(uint32_t shape, double u, double v, double aspect, double stroke) {
    // Distance to an ellipse outline, measured in glyph heights: the scaled radius less 1, times
    // the shorter half-axis. This is exact for a circle and approximate otherwise. Multiplying by
    // aspect turns box widths into heights.
    auto ring = [&](double cx, double cy, double rx, double ry) {
        const double dx = (u - cx) / rx, dy = (v - cy) / ry;
        return std::fabs(std::sqrt(dx * dx + dy * dy) - 1.0) * std::min(rx * aspect, ry);
    };
    auto line = [&](double u0, double v0, double u1, double v1) {  // a segment
        const double ax = (u1 - u0) * aspect, ay = v1 - v0;
        const double px = (u - u0) * aspect, py = v - v0;
        // The nearest point of the segment, as a fraction from its start. Clamping to 0..1
        // measures from the end points beyond the ends, which rounds off the strokes. The two ends
        // must differ, or the division is by zero.
        const double t = std::clamp((px * ax + py * ay) / (ax * ax + ay * ay), 0.0, 1.0);
        return std::hypot(px - t * ax, py - t * ay);
    };
    double d;
    switch (shape) {
    case 0: d = ring(0.5, 0.6, 0.42, 0.36); break;  // o
    // v is 0 at the x-height and 1 at the baseline. The ascender starts at -0.25, the top of the
    // box that scannedPage scans.
    case 1: d = line(0.5, -0.25, 0.5, 1.0); break;  // l
    case 2:                                          // n
        d = std::min(line(0.12, 0.3, 0.12, 1.0), line(0.88, 0.55, 0.88, 1.0));
        // Only the upper half of the ring counts, so it forms the arch between the two stems.
        if (v < 0.6) d = std::min(d, ring(0.5, 0.6, 0.38, 0.3));
        break;
    case 3: d = std::min(line(0.05, 0.25, 0.5, 1.0), line(0.5, 1.0, 0.95, 0.25)); break;  // v
    case 4:                                                                               // e
        d = line(0.1, 0.6, 0.9, 0.6);
        // Leaving the ring out of this small area opens the right side of the letter just below
        // the bar.
        if (!(u > 0.6 && v > 0.62 && v < 0.82)) d = std::min(d, ring(0.5, 0.6, 0.42, 0.36));
        break;
    case 5: d = std::min(line(0.1, 0.25, 0.9, 1.0), line(0.9, 0.25, 0.1, 1.0)); break;  // x
    case 6:                                                                             // d
        d = std::min(ring(0.42, 0.62, 0.34, 0.34), line(0.8, -0.25, 0.8, 1.0));
        break;
    default:  // a capital-like box with a diagonal
        d = std::min({line(0.1, -0.2, 0.1, 1.0), line(0.1, -0.2, 0.85, -0.2), line(0.1, 0.4, 0.7, 0.4),
                      line(0.1, 0.4, 0.9, 1.0)});
        break;
    }
    return d / stroke;
}

}  // namespace

Bilevel scannedPage(uint32_t width, uint32_t height, uint32_t dpi, uint32_t seed, bool photoPage) {
    Bilevel page;
    page.width = width;
    page.height = height;
    page.bits.assign(page.rowBytes() * height, 0);
    // Returns before the random draws and the divisions by the page's dimensions in the
    // photograph.
    if (width == 0 || height == 0) return page;
    Rng rng(seed);
    // The floor keeps the type at least 3.5 pixels high, so the line pitch and glyph widths
    // derived from it stay above zero and the loops below advance.
    dpi = std::max<uint32_t>(dpi, 50);
    const double xHeight = dpi * 0.07;          // about 10-point type
    // At 200 dpi the x-height is 14 pixels and the stroke 2.2, or 0.157 of the height. Below about
    // 110 dpi the 1.2 pixel minimum takes over.
    const double stroke = std::max(1.2, dpi * 0.011) / xHeight;  // in glyph heights
    const int64_t pitch = int64_t(std::lround(xHeight * 2.3));
    const int64_t margin = std::max<int64_t>(width / 14, 2);
    const int64_t textRight = int64_t(width) - margin;

    // The photograph: the left 45 % of the text width, over a quarter of the
    // page's height, from a third of the way down; on a photo page the whole
    // text width over 70 % of the height, from a sixth of the way down.
    const int64_t photoX0 = margin, photoX1 = margin + (textRight - margin) * (photoPage ? 100 : 45) / 100;
    const int64_t photoY0 = int64_t(height) / (photoPage ? 6 : 3);
    const int64_t photoY1 = photoY0 + int64_t(height) * (photoPage ? 70 : 25) / 100;
    // The rectangle lies within the page by its construction, so the pixels need no clipping. A
    // page too narrow or too low for it gets no photograph.
    if (photoX1 > photoX0 && photoY1 > photoY0) {
        const size_t w = size_t(photoX1 - photoX0);
        // Errors carried to the current and the next row. Pixel i uses cell i + 1, so the spare
        // cell at each end takes what is spread past the edges and no index needs a test.
        std::vector<double> err(w + 2, 0.0), next(w + 2, 0.0);
        for (int64_t y = photoY0; y < photoY1; ++y) {
            std::fill(next.begin(), next.end(), 0.0);
            for (size_t i = 0; i < w; ++i) {
                const double fx = double(i) / double(w), fy = double(y - photoY0) / double(photoY1 - photoY0);
                const double grey = 0.5 + 0.3 * std::sin(6.0 * fx + 2.0 * fy) * std::cos(4.0 * fy) +
                                    0.15 * std::sin(23.0 * fx * fy) + 0.05 * (PixelNoise(uint32_t(i), uint32_t(y), seed) - 0.5);
                const double want = std::clamp(grey, 0.0, 1.0) + err[i + 1];
                const bool ink = want < 0.5;
                // The error is the wanted grey less what was printed, 0 for ink and 1 for white. A
                // wanted 0.3 prints ink and passes on +0.3, making its neighbours lighter; 0.6
                // prints white and passes on -0.4.
                const double e = want - (ink ? 0.0 : 1.0);
                // Floyd-Steinberg weights: 7 to the right, then 3, 5 and 1 to the row below. They
                // add up to 16/16, so the average grey is kept except for what leaves at the
                // edges.
                err[i + 2] += e * 7 / 16;
                next[i] += e * 3 / 16;
                next[i + 1] += e * 5 / 16;
                next[i + 2] += e * 1 / 16;
                if (ink) page.set(uint32_t(photoX0 + int64_t(i)), uint32_t(y), true);
            }
            // The collected errors become the current row's; the old row is cleared at the top of
            // the loop.
            std::swap(err, next);
        }
    }

    // Text lines; beside the photograph they start right of it.
    for (int64_t top = std::min<int64_t>(margin, height / 10); top + pitch < int64_t(height); top += pitch) {
        // True when the line's band overlaps the photograph's rows. On a photo page x then starts
        // beyond the right limit and the line stays empty, though its draws are still made.
        const bool besidePhoto = top + pitch > photoY0 && top < photoY1;
        int64_t x = (besidePhoto ? photoX1 + int64_t(xHeight) : margin) + (rng.below(6) == 0 ? int64_t(3 * xHeight) : 0);
        const int64_t right = textRight - int64_t(rng.below(uint32_t(4 * xHeight) + 1));
        const int64_t base = top + int64_t(1.6 * xHeight);  // baseline
        while (x < right) {
            const uint32_t letters = 1 + rng.below(9);
            for (uint32_t l = 0; l < letters && x < right; ++l) {
                const uint32_t shape = rng.below(8);
                // Widths run from 0.65 to just under 1 x-height. At the smallest type that is
                // still 2 pixels, so the division by gw below holds.
                const int64_t gw = int64_t(xHeight * (0.65 + 0.35 * (rng.below(100) / 100.0)));
                const double aspect = double(gw) / xHeight;
                // The box runs from a quarter above the x-height to a quarter below the baseline.
                const int64_t y0 = base - int64_t(1.25 * xHeight), y1 = base + int64_t(0.25 * xHeight);
                for (int64_t y = std::max<int64_t>(y0, 0); y < std::min<int64_t>(y1, height); ++y) {
                    const double v = (double(y - base) + xHeight) / xHeight;
                    for (int64_t px = x; px < std::min<int64_t>(x + gw, width); ++px) {
                        // The half samples the pixel at its centre, keeping u strictly between 0
                        // and 1.
                        const double u = (double(px - x) + 0.5) / double(gw);
                        // A distance of 0.5 is the nominal stroke edge; the noise moves the limit
                        // between 0.325 and 0.675. It comes from the pixel's position and the
                        // seed, so it uses up no draws of rng.
                        const double d = GlyphDistance(shape, u, v, aspect, stroke);
                        // Ragged edges: the threshold wanders by pixel.
                        if (d < 0.5 + 0.35 * (PixelNoise(uint32_t(px), uint32_t(y), seed) - 0.5))
                            page.set(uint32_t(px), uint32_t(y), true);
                    }
                }
                x += gw + int64_t(xHeight * 0.12) + 1;
            }
            x += int64_t(xHeight * 0.55);
        }
    }

    // Specks, one or two pixels each.
    const uint32_t specks = uint32_t(uint64_t(width) * height / 40000);
    for (uint32_t i = 0; i < specks; ++i) {
        const uint32_t sx = rng.below(width), sy = rng.below(height);
        page.set(sx, sy, true);
        // The draw comes before the edge test, so a speck in the last column uses as many draws as
        // any other.
        if (rng.below(2) && sx + 1 < width) page.set(sx + 1, sy, true);
    }
    return page;
}

Image toGrey(const Bilevel& page) {
    Image img(page.width, page.height, 1);
    for (uint32_t y = 0; y < page.height; ++y)
        for (uint32_t x = 0; x < page.width; ++x) img.at(x, y) = page.black(x, y) ? 0 : 255;
    return img;
}

namespace {
// The sample counts are compared as well because the fields are public and can disagree with the
// vector. The loops below index b by the size of a and rely on this.
bool sameShape(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.components == b.components &&
           a.samples.size() == b.samples.size();
}
}  // namespace

double psnr(const Image& a, const Image& b) {
    if (!sameShape(a, b)) return 0.0;
    if (a.samples.empty()) return 99.0;
    double sum = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) {
        const double d = double(a.samples[i]) - double(b.samples[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.samples.size());
    // Identical images would divide by zero, so they get the fixed 99 dB, as empty ones do. For
    // scale, a difference of 1 in each sample gives a mean square of 1 and about 48.1 dB.
    if (mse <= 1e-12) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

double meanAbsDiff(const Image& a, const Image& b) {
    if (!sameShape(a, b)) return 255.0;
    if (a.samples.empty()) return 0.0;
    double sum = 0;
    for (size_t i = 0; i < a.samples.size(); ++i)
        sum += std::abs(int(a.samples[i]) - int(b.samples[i]));
    return sum / double(a.samples.size());
}

int maxAbsDiff(const Image& a, const Image& b) {
    if (!sameShape(a, b)) return 255;
    int m = 0;
    for (size_t i = 0; i < a.samples.size(); ++i)
        m = std::max(m, std::abs(int(a.samples[i]) - int(b.samples[i])));
    return m;
}

Image luminance(const Image& rgb) {
    Image g(rgb.width, rgb.height, 1);
    // With one or two components the first is taken as the grey already and copied; a second is
    // ignored.
    if (rgb.components < 3) {
        for (uint32_t y = 0; y < rgb.height; ++y)
            for (uint32_t x = 0; x < rgb.width; ++x) g.at(x, y) = rgb.at(x, y, 0);
        return g;
    }
    // The weights add up to 1, so a pixel with equal red, green and blue keeps its value. A fourth
    // component is ignored.
    for (uint32_t y = 0; y < rgb.height; ++y)
        for (uint32_t x = 0; x < rgb.width; ++x)
            g.at(x, y) = clamp8(0.299 * rgb.at(x, y, 0) + 0.587 * rgb.at(x, y, 1) +
                                0.114 * rgb.at(x, y, 2));
    return g;
}

Image fromRows(const std::vector<std::vector<uint8_t>>& rows, uint32_t width, uint32_t components) {
    Image img(width, uint32_t(rows.size()), components);
    // Each row gives at most n bytes. With width 3 and 3 components n is 9: a row of 12 bytes
    // loses its last 3, and a row of 6 leaves the last pixel at the 0 the image was made with.
    const size_t n = img.rowBytes();
    for (size_t y = 0; y < rows.size(); ++y)
        std::copy(rows[y].begin(), rows[y].begin() + long(std::min(n, rows[y].size())),
                  img.samples.begin() + long(y * n));
    return img;
}

}  // namespace tjtest
