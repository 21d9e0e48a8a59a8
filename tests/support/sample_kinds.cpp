/* Fixtures of the sample kinds beyond 8-bit samples (see sample_kinds.h). */
#include "support/sample_kinds.h"

#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
#include <random>

#include "support/tiff_coders.h"
#include "support/tiff_writer.h"
#include "support/tiffcp.h"

namespace tjtest {

namespace {

// Builds TIFF fixtures from generated samples, together with the rows a reader should deliver for
// them. makeKind makes each row once, then derives from it the stored form, the differenced form
// that goes into the file and the expected output, so the three agree. makeYCbCr writes subsampled
// strips without expected rows, and libtiffRgbRows can render a file through libtiff for
// comparison. Both builders share compressStrip and pass their strips to a TiffWriter, and their
// random data is seeded, so a given spec gives the same samples on each run.
bool keptDepth(uint16_t bits) { return bits == 1 || bits == 4 || bits == 6 || bits == 8; }

// Samples packed as the file stores them: 16- and 32-bit items in the byte
// order, other depths from the most significant bit; each row ends on a byte.
std::vector<uint8_t> packRow(const std::vector<uint32_t>& samples, uint16_t bits, bool bigEndian) {
    std::vector<uint8_t> out;
    if (bits == 16 || bits == 32) {
        const int size = bits / 8;
        for (uint32_t v : samples)
            for (int k = 0; k < size; ++k)
                out.push_back(static_cast<uint8_t>(v >> (8 * (bigEndian ? size - 1 - k : k))));
        return out;
    }
    // The bit count is rounded up to whole bytes and zero-filled, since the loop only sets bits.
    // Three 12-bit samples make 36 bits, so 5 bytes.
    out.assign((samples.size() * bits + 7) / 8, 0);
    uint64_t pos = 0;
    for (uint32_t v : samples)
        for (int b = bits - 1; b >= 0; --b, ++pos)
            if ((v >> b) & 1u) out[pos >> 3] |= static_cast<uint8_t>(0x80u >> (pos & 7));
    return out;
}

std::vector<uint8_t> compressStrip(const std::vector<uint8_t>& raw, size_t rowBytes,
                                   const KindSpec& k) {
    switch (k.compression) {
        case 5: return lzwEncode(raw, k.oldStyleLzw);
        case 8:
        case 32946: return zlibEncode(raw);
        case 32773: {
            std::vector<uint8_t> out;
            // Packs each row separately so that no run crosses a row boundary. raw must hold whole
            // rows, or the last call would read past its end.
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

std::string KindSpec::name() const {
    // Size, strip height and seed are left out, so specs that differ only in these share a name.
    std::string n = std::to_string(bits) + "bit_spp" + std::to_string(spp) + "_ph" +
                    std::to_string(photometric) + (bigEndian ? "_MM" : "_II") + "_c" +
                    std::to_string(compression);
    if (isSigned) n += "_signed";
    if (predictor) n += "_predictor";
    if (oldStyleLzw) n += "_oldstyle";
    return n;
}

uint8_t ruleTo8(uint32_t value, uint16_t bits, bool isSigned) {
    // The shift is done in 64 bits because a 32-bit depth would overflow a 32-bit one.
    const uint64_t max = (uint64_t{1} << bits) - 1u;
    uint64_t v = value & max;
    // Flipping the top bit adds half the range: signed 16-bit 0x8000, the minimum, becomes 0, and
    // 0 becomes 0x8000, which gives 128.
    if (isSigned) v ^= uint64_t{1} << (bits - 1);
    // Scales with rounding: 4-bit 9 gives (9 * 255 + 7) / 15 = 153. Deeper samples keep their top
    // 8 bits instead, so 12-bit 0xABC gives 0xAB.
    if (bits < 8) return static_cast<uint8_t>((v * 255u + max / 2u) / max);
    return static_cast<uint8_t>(v >> (bits - 8));
}

std::vector<uint8_t> zlibEncode(const std::vector<uint8_t>& bytes, int level) {
    // compressBound is the worst case, so the buffer suffices. compress2 then replaces size with
    // the real length, to which the vector is cut.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), level) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

KindFixture makeKind(const KindSpec& k) {
    KindFixture f;
    const uint64_t max = (uint64_t{1} << k.bits) - 1u;
    std::mt19937 rng(k.seed * 7919u + k.bits);
    const bool palette = k.photometric == 3;
    const bool grey = k.photometric <= 1;
    // Kept rows stay packed at their own depth; the others are widened to 8 bits a sample.
    const bool kept = keptDepth(k.bits) && (grey || palette) && k.spp == 1;
    // Rows as they go into the file, after any differencing, unlike f.stored, which holds them
    // before it.
    std::vector<std::vector<uint8_t>> stored;
    for (uint32_t y = 0; y < k.height; ++y) {
        std::vector<uint32_t> samples, differenced;
        // The ramp divides by width - 1, so width must be at least 2. At 16 bits the noise adds 0
        // to 7 steps of 1024, and the mask wraps sums past the maximum.
        for (uint32_t x = 0; x < k.width; ++x)
            for (uint32_t c = 0; c < k.spp; ++c) {
                // A ramp over the whole range with noise, and the extremes.
                uint64_t v = (uint64_t{x} * max / (k.width - 1) + (rng() & 7u) * (max / 64 + 1)) & max;
                // The first pixel is 0 on even rows and the maximum on odd ones, so both extremes
                // occur whatever the noise.
                if (x == 0) v = y % 2 ? max : 0;
                samples.push_back(static_cast<uint32_t>(v));
            }
        f.stored.push_back(packRow(samples, k.bits, k.bigEndian));
        differenced = samples;
        if (k.predictor)
            for (size_t i = differenced.size(); i-- > k.spp;)
                differenced[i] = static_cast<uint32_t>((samples[i] - samples[i - k.spp]) & max);
        stored.push_back(packRow(differenced, k.bits, k.bigEndian));

        std::vector<uint8_t> out;
        if (kept) {
            std::vector<uint32_t> shown = samples;
            // Palette samples are indices, so the sign offset is not applied to them.
            if (k.isSigned && !palette)
                for (auto& v : shown) v = static_cast<uint32_t>(v ^ (1u << (k.bits - 1)));
            out = packRow(shown, k.bits, true);
        } else {
            for (uint32_t x = 0; x < k.width; ++x) {
                auto s = [&](uint32_t c) {
                    const uint32_t v = samples[size_t{x} * k.spp + c];
                    return palette ? static_cast<uint8_t>(v) : ruleTo8(v, k.bits, k.isSigned);
                };
                // Photometric 0 gets no inversion here: its values are expected as stored.
                if (grey || palette) {
                    out.push_back(s(0));
                } else if (k.photometric == 2) {
                    out.insert(out.end(), {s(0), s(1), s(2)});
                } else {  // CMYK
                    // Black 55 gives w = 200, and cyan 55 then gives (200 * 200 + 127) >> 8 = 156
                    // for red.
                    const uint32_t w = 255u - s(3);
                    for (uint32_t c = 0; c < 3; ++c)
                        out.push_back(static_cast<uint8_t>((w * (255u - s(c)) + 127u) >> 8));
                }
            }
        }
        f.delivered.push_back(out);
    }
    f.deliveredBitsPerPixel = kept ? k.bits : (grey || palette) ? 8 : 24;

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
    if (k.predictor) ifd.set(317, kShort, {2});
    if (k.isSigned) ifd.set(339, kShort, std::vector<uint32_t>(k.spp, 2));
    if (k.photometric == 2 && k.spp == 4) ifd.set(338, kShort, {2});
    if (palette) {
        std::vector<uint32_t> map;
        const uint32_t n = 1u << k.bits;
        // The map holds all reds, then all greens, then all blues. Multiplying by 257 repeats the
        // byte in both halves of the 16-bit entry: entry 1 of green is 150 * 257 = 38550.
        for (uint32_t c = 0; c < 3; ++c)
            for (uint32_t i = 0; i < n; ++i) map.push_back(((i * 53u + c * 97u) % 256u) * 257u);
        ifd.set(320, kShort, map);
        for (uint32_t v : map) f.colorMap.push_back(static_cast<uint16_t>(v));
    }
    std::vector<std::vector<uint8_t>> strips;
    // The last strip takes what is left: 11 rows at 4 per strip make 4, 4 and 3.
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
    const uint32_t unitsAcross = (s.width + s.h - 1) / s.h;
    // A data unit is h * v luma bytes plus one Cb and one Cr. Width 21 at 2 x 2 needs 11 units of
    // 6 bytes, 66 in all.
    const size_t unitRowBytes = size_t{unitsAcross} * (s.h * s.v + 2);
    std::mt19937 rng(s.seed);
    // Only the compression matters to compressStrip here; the other defaults keep LZW in its usual
    // form.
    KindSpec coding;
    coding.compression = s.compression;
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t y = 0; y < s.height; y += s.rowsPerStrip) {
        const uint32_t rows = std::min(s.rowsPerStrip, s.height - y);
        // A partial unit row is still stored whole, so a last strip of 1 row at v = 2 takes one
        // full unit row.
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
    if (!s.coefficients.empty()) ifd.set(529, kRational, s.coefficients);
    if (!s.referenceBlackWhite.empty()) ifd.set(532, kRational, s.referenceBlackWhite);
    ifd.setStrips(strips);
    return w.finish();
}

bool libtiffRgbRows(const std::vector<uint8_t>& file, std::vector<std::vector<uint8_t>>* rows,
                    uint16_t directory) {
    rows->clear();
    // TIFFOpen needs a path, so the bytes go through a scratch file, removed below whether or not
    // the open succeeds.
    const std::string path = scratchPath(".tif");
    if (!writeFile(path, file)) return false;
    // These handlers are global to the process and stay silenced after the return.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    bool ok = false;
    if (t != nullptr && (directory == 0 || TIFFSetDirectory(t, directory) == 1)) {
        uint32_t width = 0, height = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
        std::vector<uint32_t> raster(size_t{width} * height);
        // Asking for top-left orientation puts the top row first in the raster; libtiff's plain
        // call would start at the bottom.
        ok = TIFFReadRGBAImageOriented(t, width, height, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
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
    if (t != nullptr) TIFFClose(t);
    std::remove(path.c_str());
    return ok;
}

}  // namespace tjtest
