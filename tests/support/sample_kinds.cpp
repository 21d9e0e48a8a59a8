/* Fixtures of the sample kinds beyond 8-bit samples (see sample_kinds.h). */
#include "support/sample_kinds.h"

#include <tiffio.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "support/tiff_coders.h"
#include "support/tiff_writer.h"
#include "support/tiffcp.h"

namespace tjtest {

namespace {

// Depths whose single-sample grey or palette rows are delivered packed rather than widened to a
// byte. 2 bits is not among them, so such samples go through ruleTo8 or, for a palette, one byte
// per index.
bool keptDepth(uint16_t bits) { return bits == 1 || bits == 4 || bits == 6 || bits == 8; }

// Samples packed as the file stores them: 16-, 24-, 32- and 64-bit items in
// the byte order, other depths from the most significant bit; each row ends
// on a byte.
std::vector<uint8_t> packRow(const std::vector<uint64_t>& samples, uint16_t bits, bool bigEndian) {
    std::vector<uint8_t> out;
    // Whole-byte items are the ones byte order applies to. The 24-bit value 0x123456 gives 12 34
    // 56 when bigEndian and 56 34 12 otherwise. 8-bit items take the bit path below, which yields
    // the same single byte.
    if (bits == 16 || bits == 24 || bits == 32 || bits == 64) {
        const int size = bits / 8;
        for (uint64_t v : samples)
            for (int k = 0; k < size; ++k)
                out.push_back(static_cast<uint8_t>(v >> (8 * (bigEndian ? size - 1 - k : k))));
        return out;
    }
    // Starting from zeroes leaves the padding bits clear, since the loop only ever sets bits. 29
    // samples of 12 bits are 348 bits, hence 44 bytes with four zero bits at the end.
    out.assign((samples.size() * bits + 7) / 8, 0);
    uint64_t pos = 0;
    for (uint64_t v : samples)
        for (int b = bits - 1; b >= 0; --b, ++pos)
            if ((v >> b) & 1u) out[pos >> 3] |= static_cast<uint8_t>(0x80u >> (pos & 7));
    return out;
}

// Only the PackBits case uses rowBytes, which must then be non-zero and divide raw.size() exactly.
// A compression not listed leaves the bytes uncompressed.
std::vector<uint8_t> compressStrip(const std::vector<uint8_t>& raw, size_t rowBytes,
                                   const KindSpec& k) {
    switch (k.compression) {
        case 5: return lzwEncode(raw, k.oldStyleLzw);
        case 8:
        case 32946: return zlibEncode(raw);
        case 32773: {
            std::vector<uint8_t> out;
            // Each row is packed by itself because TIFF does not let a PackBits run cross from one
            // row into the next.
            for (size_t at = 0; at < raw.size(); at += rowBytes) {
                auto p = packBits(raw.data() + at, rowBytes);
                out.insert(out.end(), p.begin(), p.end());
            }
            return out;
        }
        default: return raw;
    }
}

}  // namespace

// The defaults give "16bit_spp1_ph1_II_c1". Size, rowsPerStrip and seed are left out, so specs
// that differ only in those share a name.
std::string KindSpec::name() const {
    std::string n = std::to_string(bits) + "bit_spp" + std::to_string(spp) + "_ph" +
                    std::to_string(photometric) + (bigEndian ? "_MM" : "_II") + "_c" +
                    std::to_string(compression);
    if (isSigned) n += "_signed";
    if (floating) n += "_float";
    if (predictor) n += "_predictor";
    if (oldStyleLzw) n += "_oldstyle";
    return n;
}

uint8_t ruleTo8(uint64_t value, uint16_t bits, bool isSigned) {
    // A shift by 64 is undefined for a 64-bit type, so the full mask is written out for that
    // depth.
    const uint64_t max = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1u;
    uint64_t v = value & max;
    // Flipping the top bit of a two's complement value adds half the range: at 16 bits -32768
    // becomes 0, and 0 becomes 0x8000, which is delivered as 128.
    if (isSigned) v ^= uint64_t{1} << (bits - 1);
    // Adding max / 2 rounds to nearest: the 4-bit value 7 gives (1785 + 7) / 15 = 119. Deeper
    // samples are truncated instead, so 12-bit 0xABC gives 0xAB.
    if (bits < 8) return static_cast<uint8_t>((v * 255u + max / 2u) / max);
    return static_cast<uint8_t>(v >> (bits - 8));
}

uint8_t floatRuleTo8(double v) {
    // NaN must be caught here, since it fails both comparisons and converting it to an integer is
    // undefined. The infinities are settled by the comparisons.
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 1) return 255;
    return static_cast<uint8_t>(std::floor(v * 255 + 0.5));
}

uint64_t floatItem(double v, uint16_t bits) {
    if (bits == 32) {
        const float f = static_cast<float>(v);
        uint32_t w;
        std::memcpy(&w, &f, 4);
        return w;
    }
    if (bits == 64) {
        uint64_t w;
        std::memcpy(&w, &v, 8);
        return w;
    }
    // The 16-bit format has 5 exponent and 10 fraction bits, the 24-bit one 7 and 16, with biases
    // of 15 and 63. No subnormal items are built, so v must be zero, non-finite or within the
    // format's normal range.
    const int expBits = bits == 16 ? 5 : 7, fracBits = bits == 16 ? 10 : 16;
    const int bias = (1 << (expBits - 1)) - 1;
    const uint64_t sign = std::signbit(v) ? uint64_t{1} << (bits - 1) : 0;
    const uint64_t allOnes = (uint64_t{1} << expBits) - 1u;
    if (std::isnan(v)) return (allOnes << fracBits) | (uint64_t{1} << (fracBits - 1));
    if (std::isinf(v)) return sign | (allOnes << fracBits);
    // Zero has no leading one bit to normalise; without this return frexp's exponent of 0 would
    // encode it as 0.5.
    if (v == 0) return sign;
    int e = 0;
    const double m = std::frexp(std::fabs(v), &e);  // m in [0.5, 1)
    // The scaling puts the leading one at bit fracBits, and the mask removes it because the format
    // implies it. For 1.25 at 16 bits, m = 0.625 and e = 1, so 1280 is masked to 256, the exponent
    // field is 15 and the item is 0x3D00.
    const uint64_t fraction = static_cast<uint64_t>(std::ldexp(m, fracBits + 1)) & ((uint64_t{1} << fracBits) - 1u);
    return sign | (static_cast<uint64_t>(e - 1 + bias) << fracBits) | fraction;
}

double floatValue(uint64_t item, uint16_t bits) {
    if (bits == 32) {
        const uint32_t w = static_cast<uint32_t>(item);
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    if (bits == 64) {
        double d;
        std::memcpy(&d, &item, 8);
        return d;
    }
    const int expBits = bits == 16 ? 5 : 7, fracBits = bits == 16 ? 10 : 16;
    const int bias = (1 << (expBits - 1)) - 1;
    const uint64_t fraction = item & ((uint64_t{1} << fracBits) - 1u);
    const int e = static_cast<int>((item >> fracBits) & ((1u << expBits) - 1u));
    const double sign = (item >> (bits - 1)) & 1u ? -1.0 : 1.0;
    if (e == (1 << expBits) - 1)
        return fraction ? std::numeric_limits<double>::quiet_NaN() : sign * std::numeric_limits<double>::infinity();
    // A zero exponent field means no implied leading one, which covers subnormals and also both
    // zeroes, the sign being kept.
    if (e == 0) return sign * std::ldexp(static_cast<double>(fraction), 1 - bias - fracBits);
    // The implied one is put back before scaling: 0x3D00 has e = 15 and fraction 256, so 1280 x
    // 2^-10 = 1.25.
    return sign * std::ldexp(static_cast<double>(fraction + (uint64_t{1} << fracBits)), e - bias - fracBits);
}

std::vector<uint8_t> zlibEncode(const std::vector<uint8_t>& bytes, int level) {
    // compressBound gives the worst-case size. compress2 then overwrites size with the length
    // really used, to which the buffer is cut. Even empty input makes a non-empty stream, so an
    // empty result means failure.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), level) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

namespace {

// The floating-point predictor's coding of a row of items: their
// big-endian bytes in planes, most significant first, each byte less the
// byte a pixel before it.
std::vector<uint8_t> floatPredictorRow(const std::vector<uint64_t>& items, uint16_t bits, uint16_t spp) {
    const size_t size = bits / 8, count = items.size();
    std::vector<uint8_t> planes(count * size), out(count * size);
    for (size_t i = 0; i < count; ++i)
        for (size_t k = 0; k < size; ++k) planes[k * count + i] = static_cast<uint8_t>(items[i] >> (8 * (size - 1 - k)));
    // Differences are taken from the untouched planes and run on across plane boundaries. Items
    // 0x1234 and 0x5678 with one sample per pixel form 12 56 34 78 and are coded as 12 44 DE 44.
    for (size_t i = 0; i < planes.size(); ++i)
        out[i] = static_cast<uint8_t>(planes[i] - (i >= spp ? planes[i - spp] : 0));
    return out;
}

}  // namespace

KindSpec kindOf(uint16_t bits, uint16_t spp, uint16_t photometric, uint16_t compression, bool predictor,
                bool floating) {
    KindSpec k;
    k.bits = bits;
    k.spp = spp;
    k.photometric = photometric;
    k.compression = compression;
    k.predictor = predictor;
    k.floating = floating;
    return k;
}

// Each row's samples are generated once and used three ways: packed as they are for stored, with
// the predictor applied for the strips of the file, and converted by the rules for delivered. The
// ramps divide by width - 1, so width must be at least 2.
KindFixture makeKind(const KindSpec& k) {
    KindFixture f;
    const uint64_t max = k.bits == 64 ? ~uint64_t{0} : (uint64_t{1} << k.bits) - 1u;
    // The seed depends on k.seed and the depth alone, so integer specs that differ only in
    // compression, predictor or byte order carry the same sample values.
    std::mt19937 rng(k.seed * 7919u + k.bits);
    const bool palette = k.photometric == 3;
    const bool paletteRgb = palette && k.bits > 8;
    const bool grey = k.photometric <= 1;
    const bool kept = keptDepth(k.bits) && (grey || palette) && k.spp == 1 && !k.floating;
    std::vector<std::vector<uint8_t>> stored;
    // Palette images: a colour map of 3 x 2^bits entries.
    std::vector<uint32_t> map;
    if (palette) {
        // The map holds all reds, then greens, then blues. Multiplying by 257 repeats a byte in
        // both halves, so the high byte gives it back exactly. The i >> 8 term is needed because i
        // * 53 repeats modulo 256 every 256 entries.
        const uint32_t n = 1u << k.bits;
        for (uint32_t c = 0; c < 3; ++c)
            for (uint32_t i = 0; i < n; ++i) map.push_back(((i * 53u + c * 97u + (i >> 8) * 31u) % 256u) * 257u);
        for (uint32_t v : map) f.colorMap.push_back(static_cast<uint16_t>(v));
    }
    // Floating-point values: multiples of 1/64 from -0.25 to 1.25 (exact in
    // every format), with NaN and the infinities among them.
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 0.5, 1.0, -1.0, 2.0, 0.0};
    for (uint32_t y = 0; y < k.height; ++y) {
        std::vector<uint64_t> samples, differenced;
        std::vector<double> values;
        for (uint32_t x = 0; x < k.width; ++x)
            for (uint32_t c = 0; c < k.spp; ++c) {
                if (k.floating) {
                    // The division is an integer one, which keeps v a multiple of 1/64. With 29
                    // columns, x = 14 gives 48 - 16 = 32, plus noise of 0 to 3, so 0.5 to
                    // 0.546875.
                    double v = (static_cast<double>(x * 96 / (k.width - 1)) - 16 + (rng() & 3)) / 64.0;
                    // The first column steps through the specials by row and component, so a
                    // one-sample image needs eight rows to show them all.
                    if (x == 0) v = specials[(y + c) % 8];
                    values.push_back(v);
                    samples.push_back(floatItem(v, k.bits));
                    continue;
                }
                // A ramp over the whole range with noise, and the extremes.
                const uint64_t step = max / 64 + 1;
                // At 64 bits x * max would overflow, so the division comes first and the sum wraps
                // by itself. Other depths multiply first, since max / (width - 1) would be 0 for
                // shallow samples, and are masked to wrap.
                uint64_t v = k.bits == 64 ? (uint64_t{x} * (max / (k.width - 1))) + (rng() & 7u) * step
                                          : (uint64_t{x} * max / (k.width - 1) + (rng() & 7u) * step) & max;
                if (x == 0) v = y % 2 ? max : 0;
                samples.push_back(v);
            }
        // Integer kinds add an empty row here, so values always has one entry per image row.
        f.values.push_back(values);
        f.stored.push_back(packRow(samples, k.bits, k.bigEndian));
        differenced = samples;
        // Differences wrap modulo 2^bits: at 4 bits, 2 - 5 is stored as 13. The first pixel's
        // samples stay whole, and every difference reads from samples, not from values already
        // changed.
        if (k.predictor && !k.floating)
            for (size_t i = differenced.size(); i-- > k.spp;)
                differenced[i] = (samples[i] - samples[i - k.spp]) & max;
        // The floating-point predictor yields finished bytes in its own plane order, so bigEndian
        // has no effect on such rows.
        stored.push_back(k.predictor && k.floating ? floatPredictorRow(samples, k.bits, k.spp)
                                                   : packRow(differenced, k.bits, k.bigEndian));

        std::vector<uint8_t> out;
        if (kept) {
            // Palette indices are exempt from the sign flip because it would point them at other
            // colours.
            std::vector<uint64_t> shown = samples;
            if (k.isSigned && !palette)
                for (auto& v : shown) v = v ^ (uint64_t{1} << (k.bits - 1));
            out = packRow(shown, k.bits, true);
        } else {
            for (uint32_t x = 0; x < k.width; ++x) {
                // The delivered byte of component c of this pixel. A palette index is cast
                // unscaled, which loses nothing because indices above 8 bits take the paletteRgb
                // branch.
                auto s = [&](uint32_t c) {
                    const size_t i = size_t{x} * k.spp + c;
                    if (k.floating) return floatRuleTo8(values[i]);
                    return palette ? static_cast<uint8_t>(samples[i]) : ruleTo8(samples[i], k.bits, k.isSigned);
                };
                if (paletteRgb) {
                    const size_t n = map.size() / 3, i = samples[size_t{x} * k.spp];
                    for (uint32_t c = 0; c < 3; ++c) out.push_back(static_cast<uint8_t>(map[c * n + i] >> 8));
                } else if (grey || palette) {
                    out.push_back(s(0));
                } else if (k.photometric == 2) {
                    out.insert(out.end(), {s(0), s(1), s(2)});
                } else {  // CMYK
                    // Any photometric above 3 lands here and needs at least four samples. With no
                    // ink at all the result is (255 * 255 + 127) >> 8 = 254, not 255; full black
                    // gives 0.
                    const uint32_t w = 255u - s(3);
                    for (uint32_t c = 0; c < 3; ++c)
                        out.push_back(static_cast<uint8_t>((w * (255u - s(c)) + 127u) >> 8));
                }
            }
        }
        f.delivered.push_back(out);
    }
    f.deliveredBitsPerPixel = kept ? k.bits : paletteRgb ? 24 : (grey || palette) ? 8 : 24;

    TiffWriter w(k.bigEndian);
    auto& ifd = w.addIfd();
    ifd.set(256, kShort, {k.width});
    ifd.set(257, kShort, {k.height});
    ifd.set(258, kShort, std::vector<uint32_t>(k.spp, k.bits));
    ifd.set(259, kShort, {k.compression});
    ifd.set(262, kShort, {k.photometric});
    ifd.set(277, kShort, {k.spp});
    ifd.set(278, kShort, {k.rowsPerStrip});
    ifd.set(284, kShort, {1});
    if (k.predictor) ifd.set(317, kShort, {k.floating ? 3u : 2u});
    if (k.isSigned) ifd.set(339, kShort, std::vector<uint32_t>(k.spp, 2));
    if (k.floating) ifd.set(339, kShort, std::vector<uint32_t>(k.spp, 3));
    // The fourth RGB sample is declared as unassociated alpha, and the delivered rows drop it.
    if (k.photometric == 2 && k.spp == 4) ifd.set(338, kShort, {2});
    if (palette) ifd.set(320, kShort, map);
    std::vector<std::vector<uint8_t>> strips;
    // The last strip may be short: 11 rows at 4 per strip make 4, 4 and 3. Prediction restarts on
    // each row, so strips can be cut at any row.
    for (uint32_t y = 0; y < k.height; y += k.rowsPerStrip) {
        std::vector<uint8_t> raw;
        for (uint32_t r = y; r < k.height && r < y + k.rowsPerStrip; ++r)
            raw.insert(raw.end(), stored[r].begin(), stored[r].end());
        strips.push_back(compressStrip(raw, stored[0].size(), k));
    }
    ifd.setStrips(strips);
    f.file = w.finish();
    return f;
}

std::vector<uint8_t> makeYCbCr(const YCbCrSpec& s) {
    // A data unit covers h x v pixels and holds h * v luma bytes, then one Cb and one Cr. Partial
    // units count whole: width 21 at 2 x 2 needs 11 units of 6 bytes, 66 bytes per unit row.
    const uint32_t unitsAcross = (s.width + s.h - 1) / s.h;
    const size_t unitRowBytes = size_t{unitsAcross} * (s.h * s.v + 2);
    std::mt19937 rng(s.seed);
    KindSpec coding;
    coding.compression = s.compression;
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t y = 0; y < s.height; y += s.rowsPerStrip) {
        const uint32_t rows = std::min(s.rowsPerStrip, s.height - y);
        // Unit rows are rounded up within each strip, so a last strip of one row at v = 2 still
        // holds a full unit row.
        std::vector<uint8_t> raw(size_t{(rows + s.v - 1) / s.v} * unitRowBytes);
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = static_cast<uint8_t>((i * 37 + (rng() & 63)) & 0xFF);
        strips.push_back(compressStrip(raw, unitRowBytes, coding));
    }
    TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, kShort, {s.width});
    ifd.set(257, kShort, {s.height});
    ifd.set(258, kShort, {8, 8, 8});
    ifd.set(259, kShort, {s.compression});
    ifd.set(262, kShort, {6});
    ifd.set(277, kShort, {3});
    ifd.set(278, kShort, {s.rowsPerStrip});
    ifd.set(284, kShort, {1});
    ifd.set(530, kShort, {s.h, s.v});
    // Empty vectors leave the tag out, and a reader then falls back on the TIFF defaults.
    if (!s.coefficients.empty()) ifd.set(529, kRational, s.coefficients);
    if (!s.referenceBlackWhite.empty()) ifd.set(532, kRational, s.referenceBlackWhite);
    ifd.setStrips(strips);
    return w.finish();
}

bool libtiffRgbRows(const std::vector<uint8_t>& file, std::vector<std::vector<uint8_t>>* rows,
                    uint16_t directory) {
    rows->clear();
    const std::string path = scratchPath(".tif");
    if (!writeFile(path, file)) return false;
    // These handlers are process-wide and are not restored, so libtiff stays silent for later
    // callers too.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    bool ok = false;
    if (t != nullptr && (directory == 0 || TIFFSetDirectory(t, directory) == 1)) {
        uint32_t width = 0, height = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
        std::vector<uint32_t> raster(size_t{width} * height);
        // Top-left orientation makes raster row 0 the top of the image; libtiff's plain RGBA call
        // starts at the bottom. The final 0 lets it carry on past read errors.
        ok = TIFFReadRGBAImageOriented(t, width, height, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
        // Testing ok here keeps rows empty when the rendering failed.
        for (uint32_t y = 0; ok && y < height; ++y) {
            std::vector<uint8_t> row;
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t p = raster[size_t{y} * width + x];
                row.insert(row.end(), {static_cast<uint8_t>(TIFFGetR(p)), static_cast<uint8_t>(TIFFGetG(p)),
                                       static_cast<uint8_t>(TIFFGetB(p))});
            }
            rows->push_back(row);
        }
    }
    // The scratch file is closed and then removed on success and failure alike.
    if (t != nullptr) TIFFClose(t);
    std::remove(path.c_str());
    return ok;
}

}  // namespace tjtest
