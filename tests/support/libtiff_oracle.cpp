/* Decoding through libtiff's public API from memory, chunk by chunk. */
#include "support/libtiff_oracle.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "support/tiling.h"

namespace tjtest {

namespace {

// Decodes a TIFF held in memory with libtiff and rebuilds its image as packed rows. libtiffDecode
// opens the bytes through the callbacks here, reads the layout fields, then copies strips or tiles
// into one set of rows per plane. Separate planes are interleaved at the end, while a chunky
// image's rows are moved out as they are. readProc and seekProc share the cursor in this struct,
// and errorHandler gathers libtiff's messages in the caller's string. deliveredRows is a separate
// later step that works on the finished image.
struct Memory {
    const std::vector<uint8_t>* bytes;
    uint64_t at = 0;
    std::string* error;
};

tmsize_t readProc(thandle_t h, void* buf, tmsize_t size) {
    auto* m = static_cast<Memory*>(h);
    // A cursor at or past the end leaves 0 bytes, so the subtraction cannot wrap. With 10 bytes,
    // at 8 and size 4, the read returns 2.
    const uint64_t left = m->at < m->bytes->size() ? m->bytes->size() - m->at : 0;
    const uint64_t n = uint64_t(size) < left ? uint64_t(size) : left;
    if (n) std::memcpy(buf, m->bytes->data() + m->at, n);
    m->at += n;
    return tmsize_t(n);
}
tmsize_t writeProc(thandle_t, void*, tmsize_t) { return 0; }
toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<Memory*>(h);
    // Offsets are unsigned, so a backward seek arrives as a wrapped value and the 64-bit addition
    // wraps it back to the right position.
    if (whence == SEEK_SET) m->at = off;
    else if (whence == SEEK_CUR) m->at += off;
    else m->at = m->bytes->size() + off;
    return m->at;
}
// Nothing to release: the caller owns the bytes and libtiffDecode's stack holds the Memory.
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<Memory*>(h)->bytes->size(); }
// Returning 0 reports that no mapping exists, so libtiff goes through readProc.
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

int errorHandler(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* error = static_cast<std::string*>(user);
    if (error == nullptr) return 1;
    char text[512];
    // Longer messages are cut to 511 characters plus the terminator.
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (!error->empty()) *error += "; ";
    *error += std::string(module ? module : "") + ": " + text;
    // A nonzero result tells libtiff the message is handled, so its global handler stays quiet.
    return 1;
}
int warningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

bool libtiffDecode(const std::vector<uint8_t>& file, LibtiffImage* image, std::string* error,
                   uint16_t directory) {
    std::string ignored;
    // The handler gets a valid string even when the caller passes no error.
    std::string* err = error ? error : &ignored;
    Memory m{&file, 0, err};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, errorHandler, err);
    TIFFOpenOptionsSetWarningHandlerExtR(options, warningHandler, nullptr);
    TIFF* tif = TIFFClientOpenExt("memory", "rm", &m, readProc, writeProc, seekProc, closeProc,
                                  sizeProc, mapProc, unmapProc, options);
    TIFFOpenOptionsFree(options);
    if (tif == nullptr) return false;
    // Opening already selects directory 0, so only a later one needs the call.
    if (directory != 0 && !TIFFSetDirectory(tif, directory)) {
        TIFFClose(tif);
        return false;
    }

    LibtiffImage& img = *image;
    // Clears what an earlier decode left in the image. A failure above leaves the caller's image
    // untouched; one below leaves the fields set but rows empty.
    img = LibtiffImage{};
    uint16_t bits = 1, spp = 1, photometric = 0, planar = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &img.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &img.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    img.bitsPerSample = bits;
    img.samplesPerPixel = spp;
    img.photometric = photometric;
    img.planar = planar;
    img.tiled = TIFFIsTiled(tif) != 0;

    const uint32_t planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    // A separate plane holds one sample per pixel, a chunky one all of them. Ten pixels of three
    // 4-bit samples take 15 bytes a row chunky, or 5 bytes in each separate plane.
    const uint32_t pixelBits = uint32_t(bits) * (planes == 1 ? spp : 1);
    const size_t planeRowBytes = (size_t(img.width) * pixelBits + 7) / 8;
    std::vector<Rows> planeRows(planes, Rows(img.height, std::vector<uint8_t>(planeRowBytes, 0)));
    bool ok = true;
    if (img.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &img.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &img.tileLength);
        std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
        const size_t tileRowBytes = (size_t(img.tileWidth) * pixelBits + 7) / 8;
        for (uint32_t p = 0; p < planes && ok; ++p)
            for (uint32_t y = 0; y < img.height && ok; y += img.tileLength)
                for (uint32_t x = 0; x < img.width && ok; x += img.tileWidth) {
                    if (TIFFReadTile(tif, tile.data(), x, y, 0, uint16_t(p)) < 0) {
                        ok = false;
                        break;
                    }
                    // Edge tiles are stored full size, so the padding is dropped: width 100 with
                    // 64-wide tiles takes 36 columns from the second.
                    const uint32_t cols = img.width - x < img.tileWidth ? img.width - x : img.tileWidth;
                    for (uint32_t r = 0; r < img.tileLength && y + r < img.height; ++r)
                        copyBits(tile.data() + r * tileRowBytes, 0, planeRows[p][y + r].data(),
                                 uint64_t(x) * pixelBits, uint64_t(cols) * pixelBits);
                }
    } else {
        uint32_t rps = img.height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        // The default for an absent tag is the largest 32-bit value, meaning one strip. Clamping
        // it also keeps the rounding sum below from overflowing.
        if (rps == 0 || rps > img.height) rps = img.height;
        std::vector<uint8_t> strip(size_t(TIFFStripSize(tif)));
        const uint32_t perPlane = (img.height + rps - 1) / rps;
        for (uint32_t p = 0; p < planes && ok; ++p)
            for (uint32_t s = 0; s < perPlane; ++s) {
                // Strips are numbered plane after plane: with 3 strips per plane, plane 1 starts
                // at strip 3.
                if (TIFFReadEncodedStrip(tif, p * perPlane + s, strip.data(), tmsize_t(strip.size())) < 0) {
                    ok = false;
                    break;
                }
                // The last strip may be short: 11 rows at 4 per strip leave rows 8 to 10 for strip
                // 2.
                for (uint32_t r = 0; r < rps && s * rps + r < img.height; ++r)
                    std::memcpy(planeRows[p][s * rps + r].data(), strip.data() + r * planeRowBytes,
                                planeRowBytes);
            }
    }
    TIFFClose(tif);
    if (!ok) return false;

    if (planes == 1) {
        img.rows = std::move(planeRows[0]);
        return true;
    }
    // Sample p of pixel x lands at bit (x * spp + p) * bits, so with three 8-bit planes, pixel 2
    // of plane 1 goes to byte 7.
    const size_t rowBytes = (size_t(img.width) * bits * spp + 7) / 8;
    img.rows.assign(img.height, std::vector<uint8_t>(rowBytes, 0));
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            for (uint32_t p = 0; p < planes; ++p)
                copyBits(planeRows[p][y].data(), uint64_t(x) * bits, img.rows[y].data(),
                         (uint64_t(x) * spp + p) * bits, bits);
    return true;
}

std::vector<std::vector<uint8_t>> deliveredRows(const LibtiffImage& img) {
    if (img.bitsPerSample != 8 || (img.photometric != PHOTOMETRIC_RGB &&
                                   img.photometric != PHOTOMETRIC_SEPARATED))
        return img.rows;
    const uint32_t spp = img.samplesPerPixel;
    std::vector<std::vector<uint8_t>> out;
    for (const auto& row : img.rows) {
        std::vector<uint8_t> r;
        for (uint32_t x = 0; x < img.width; ++x) {
            const uint8_t* p = row.data() + size_t(x) * spp;
            if (img.photometric == PHOTOMETRIC_SEPARATED) {
                // Without a fourth sample black counts as 0. The shift divides by 256, not 255, so
                // an ink-free pixel gives (255 * 255 + 127) >> 8 = 254.
                const uint32_t w = 255u - (spp > 3 ? p[3] : 0);
                for (int c = 0; c < 3; ++c) r.push_back(uint8_t((w * (255u - p[c]) + 127) >> 8));
            } else {
                // Keeps the first three samples and drops any extra ones.
                r.insert(r.end(), p, p + 3);
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace tjtest
