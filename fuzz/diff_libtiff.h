/*
 * The filter against libtiff, for one TIFF file: libtiff (linked as a black
 * box, through its public interface from memory) reads the first image with
 * its RGBA reader; when it reads it without an error, the filter's first
 * section must show the same picture under the filter's own rules:
 *
 * - depths above 8 bits give their most significant 8 bits (libtiff's RGBA
 *   reader rounds: within 1), depths below 8 are scaled;
 * - fax codings (Compression 2, 3, 4) deliver the code colours: 0 white,
 *   1 black, whatever PhotometricInterpretation says, so a BlackIsZero fax
 *   image shows inverted against libtiff's;
 * - CMYK becomes RGB as (255 - K) x (255 - ink) / 255, truncated (libtiff
 *   rounds: within 1);
 * - Orientation 4 is delivered as bottom-up rows; other orientations are
 *   not applied (TIFF 6.0 leaves them to the reader), so those images are
 *   compared in stored order;
 * - extra samples are dropped: where libtiff's RGBA reader multiplies the
 *   colours by an unassociated alpha, the comparison takes the filter's
 *   colours times libtiff's alpha;
 * - JPEG data lie within the JPEG bound: 6 (mean 1) at full sampling, 32
 *   (mean 3) when the chroma is subsampled (the filter replicates chroma,
 *   libjpeg smooths it).
 * Each rule is named in `kDiffRules` below so fuzz/README.md can list them.
 */
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/diff_rows.h"

namespace tjfuzz {

// libtiff's picture of the first image and the fields the rules look at.
struct LibtiffPicture {
    bool read = false;  // read without an error
    uint32_t errors = 0, warnings = 0;
    std::string firstMessage;
    uint16_t compression = 1, photometric = 0, bits = 1, samples = 1, planar = 1;
    uint16_t orientation = 1, sampleFormat = 1, extraCount = 0, extraKind = 0;
    uint16_t subH = 2, subV = 2;  // YCbCrSubsampling
    bool photometricPresent = false;
    bool paletteEightBit = false;  // every ColorMap value below 256
    RgbPicture picture;
    std::vector<uint8_t> alpha;  // libtiff's alpha of every pixel
};

namespace detail {

struct MemoryTiff {
    const uint8_t* data;
    uint64_t size;
    uint64_t at = 0;
    LibtiffPicture* log;
};

inline tmsize_t tiffRead(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemoryTiff*>(h);
    if (n <= 0) return 0;
    const uint64_t left = m->at < m->size ? m->size - m->at : 0;
    const uint64_t k = uint64_t(n) < left ? uint64_t(n) : left;
    if (k) std::memcpy(buf, m->data + m->at, k);
    m->at += k;
    return tmsize_t(k);
}
inline tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return 0; }
inline toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemoryTiff*>(h);
    if (whence == SEEK_SET) m->at = off;
    else if (whence == SEEK_CUR) m->at += off;
    else m->at = m->size + off;
    return m->at;
}
inline int tiffClose(thandle_t) { return 0; }
inline toff_t tiffSize(thandle_t h) { return static_cast<MemoryTiff*>(h)->size; }
inline int tiffMap(thandle_t, void**, toff_t*) { return 0; }
inline void tiffUnmap(thandle_t, void*, toff_t) {}

inline void note(LibtiffPicture* p, const char* module, const char* fmt, va_list ap) {
    if (!p->firstMessage.empty()) return;
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, ap);
    p->firstMessage = std::string(module ? module : "") + ": " + text;
}
inline int tiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<MemoryTiff*>(user);
    m->log->errors++;
    note(m->log, module, fmt, ap);
    return 1;
}
inline int tiffWarning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<MemoryTiff*>(user);
    m->log->warnings++;
    note(m->log, module, fmt, ap);
    return 1;
}

}  // namespace detail

// Reads the first image with libtiff's RGBA reader, top row first for
// Orientation 1 and 4 and in stored order for the others.
inline LibtiffPicture libtiffFirstImage(const uint8_t* data, size_t size) {
    LibtiffPicture lp;
    detail::MemoryTiff mem{data, size, 0, &lp};
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, detail::tiffError, &mem);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, detail::tiffWarning, &mem);
    TIFF* tif = TIFFClientOpenExt("input", "rm", &mem, detail::tiffRead, detail::tiffWrite,
                                  detail::tiffSeek, detail::tiffClose, detail::tiffSize,
                                  detail::tiffMap, detail::tiffUnmap, opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) return lp;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &lp.compression);
    lp.photometricPresent = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &lp.photometric) != 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &lp.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &lp.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &lp.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &lp.orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &lp.sampleFormat);
    uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &lp.extraCount, &extra) && lp.extraCount && extra)
        lp.extraKind = extra[0];
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &lp.subH, &lp.subV);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (lp.photometric == PHOTOMETRIC_PALETTE && lp.bits <= 16 &&
        TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) && red && green && blue) {
        lp.paletteEightBit = true;
        for (uint32_t i = 0; i < (1u << lp.bits); ++i)
            if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256) lp.paletteEightBit = false;
    }
    char why[1024];
    if (w == 0 || h == 0 || uint64_t(w) * h > kDiffMaxPixels || lp.errors ||
        !TIFFRGBAImageOK(tif, why)) {
        TIFFClose(tif);
        return lp;
    }
    TIFFRGBAImage img;
    std::vector<uint32_t> raster(size_t(w) * h, 0);
    int ok = 0;
    if (TIFFRGBAImageBegin(&img, tif, 0, why)) {
        img.req_orientation = (lp.orientation == 1 || lp.orientation == 4 || lp.orientation > 8)
                                  ? ORIENTATION_TOPLEFT
                                  : lp.orientation;
        ok = TIFFRGBAImageGet(&img, raster.data(), w, h);
        TIFFRGBAImageEnd(&img);
    }
    TIFFClose(tif);
    if (!ok || lp.errors) return lp;
    lp.read = true;
    lp.picture.width = w;
    lp.picture.height = h;
    lp.picture.rgb.resize(size_t(w) * h * 3);
    lp.alpha.resize(size_t(w) * h);
    for (size_t i = 0; i < raster.size(); ++i) {
        lp.picture.rgb[i * 3] = uint8_t(TIFFGetR(raster[i]));
        lp.picture.rgb[i * 3 + 1] = uint8_t(TIFFGetG(raster[i]));
        lp.picture.rgb[i * 3 + 2] = uint8_t(TIFFGetB(raster[i]));
        lp.alpha[i] = uint8_t(TIFFGetA(raster[i]));
    }
    return lp;
}

// The filter's section statuses that refuse a kind on purpose (the table of
// refusals in docs/statuses.md), as against damage found in the data.
inline bool isRefusalStatus(int16_t s) {
    return (s > 0 && s < 100) || s == -7 || (s >= 4001 && s <= 4004);
}

inline bool isFax(uint16_t compression) { return compression >= 2 && compression <= 4; }
inline bool isJpeg(uint16_t compression) { return compression == 6 || compression == 7; }

inline std::string tiffKindName(const LibtiffPicture& lp) {
    const char* c;
    switch (lp.compression) {
        case 1: c = "none"; break;
        case 2: c = "mh"; break;
        case 3: c = "g3"; break;
        case 4: c = "g4"; break;
        case 5: c = "lzw"; break;
        case 6: c = "ojpeg"; break;
        case 7: c = "jpeg"; break;
        case 8: case 32946: c = "deflate"; break;
        case 32773: c = "packbits"; break;
        default: c = "other"; break;
    }
    return std::string(c) + "-p" + std::to_string(lp.photometric) + "-" +
           std::to_string(lp.samples) + "x" + std::to_string(lp.bits) +
           (lp.planar == 2 ? "-planes" : "");
}

// Judges one TIFF file: libtiff first, the filter only when libtiff read it.
inline Judgement judgeTiff(const std::shared_ptr<tjhost::Filter>& filter, const uint8_t* data,
                           size_t size) {
    Judgement j;
    const LibtiffPicture lp = libtiffFirstImage(data, size);
    if (!lp.read) return j;
    j.peerWarned = lp.warnings != 0;
    j.kind = tiffKindName(lp);
    const FilterPicture fp = filterFirstSection(filter, data, size, kFileTypeTiff);
    auto differs = [&](const std::string& what, const std::string& detail) {
        j.verdict = Verdict::Differs;
        j.what = what;
        j.detail = j.kind + ": " + detail +
                   (lp.firstMessage.empty() ? "" : " (libtiff: " + lp.firstMessage + ")");
        return j;
    };
    if (fp.openStatus != 0)
        return differs("open", "the filter's open failed with " + std::to_string(fp.openStatus));
    if (fp.sectionStatus != 0 && !isRefusalStatus(fp.sectionStatus))
        return differs("section", "section status " + std::to_string(fp.sectionStatus));
    const int16_t st = fp.status();
    if (st != 0 && isRefusalStatus(st) && fp.picture.height == 0) {
        j.verdict = Verdict::Refused;
        j.what = std::to_string(st);
        return j;
    }
    const bool raised = isJpeg(lp.compression) && fp.header.width == lp.picture.width &&
                        fp.header.height == fp.header.bandRows &&
                        lp.picture.height < fp.header.height;
    if (raised) {
        // A JPEG image lower than one row of MCUs is announced as high as
        // the row and delivers its own rows, then the end of the image.
        j.rules.push_back("low-image-header-raised-to-mcu-row");
    } else if (fp.header.width != lp.picture.width || fp.header.height != lp.picture.height)
        return differs("size", std::to_string(fp.header.width) + "x" +
                                   std::to_string(fp.header.height) + " against libtiff's " +
                                   std::to_string(lp.picture.width) + "x" +
                                   std::to_string(lp.picture.height));
    if (fp.tooLarge) return j;
    if (fp.failed())
        return differs("failed", "status " + std::to_string(st) + ", " +
                                     std::to_string(fp.errors) + " errors reported, " +
                                     std::to_string(fp.picture.height) + " rows");
    if (fp.picture.height != lp.picture.height)
        return differs("rows-missing", std::to_string(fp.picture.height) + " rows");
    if (!fp.layoutKnown)
        return differs("layout", "flags " + std::to_string(fp.header.flags) + ", " +
                                     std::to_string(fp.header.bitsPerPixel) + " bits a pixel");

    // The expected picture: libtiff's, with the filter's rules applied.
    RgbPicture want = lp.picture;
    auto invert = [&](const char* rule) {
        for (auto& v : want.rgb) v = uint8_t(255 - v);
        j.rules.push_back(rule);
    };
    auto agreeByRule = [&](const char* rule) {
        j.rules.push_back(rule);
        j.verdict = Verdict::Agrees;
        return j;
    };
    if (!lp.photometricPresent) {
        // TIFF 6.0 gives the field no default: the filter takes 0
        // (WhiteIsZero), libtiff's RGBA reader guesses BlackIsZero for one
        // sample (and RGB for three, which the filter shows as grey).
        if (lp.samples != 1) return agreeByRule("photometric-absent-not-compared");
        invert("photometric-absent-white-is-zero");
    } else if (isFax(lp.compression) && lp.photometric == PHOTOMETRIC_MINISBLACK) {
        invert("fax-code-colours");
    }
    if (lp.sampleFormat == SAMPLEFORMAT_INT && !isJpeg(lp.compression)) {
        // Signed samples are offset by half their range (the top bit
        // inverted) before the depth rule; libtiff's RGBA reader takes the
        // bits as unsigned. Grey and RGB are compared with the offset put
        // into libtiff's values; the kinds converted further are not.
        const uint16_t ph = lp.photometricPresent ? lp.photometric : 0;
        if (ph > PHOTOMETRIC_RGB || lp.bits == 0) return agreeByRule("signed-converted-not-compared");
        const uint32_t bits = lp.bits >= 8 ? 8 : lp.bits;
        const uint32_t max = (1u << bits) - 1, half = 1u << (bits - 1);
        for (auto& v : want.rgb) {
            uint32_t s = (uint32_t(v) * max + 127) / 255;
            s ^= half;
            v = uint8_t((s * 255 + max / 2) / max);
        }
        j.rules.push_back("signed-offset");
    }
    RgbPicture got = fp.picture;
    const bool unassociated =
        lp.extraCount && lp.extraKind == EXTRASAMPLE_UNASSALPHA && !isJpeg(lp.compression);
    if (unassociated) j.rules.push_back("unassociated-alpha-multiplied");
    if (lp.orientation != 1 && lp.orientation != 4 && lp.orientation <= 8)
        j.rules.push_back("orientation-stored-order");
    if (unassociated)
        for (size_t i = 0; i < lp.alpha.size(); ++i)
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = got.rgb[i * 3 + c];
                v = uint8_t((uint32_t(v) * lp.alpha[i] + 127) / 255);
            }
    const Distance d = distance(got, want);
    uint32_t bound = 0;
    double meanBound = 0;
    if (isJpeg(lp.compression)) {
        const bool subsampled =
            lp.photometric == PHOTOMETRIC_YCBCR && (lp.subH != 1 || lp.subV != 1);
        bound = subsampled ? 32 : 6;
        meanBound = subsampled ? 3 : 1;
    } else {
        // libtiff's RGBA reader rounds where the filter's rules truncate:
        // samples above 8 bits (the filter keeps the top 8 bits), CMYK (the
        // filter's product is divided down) and the alpha product above.
        if (lp.bits > 8) bound += 1;
        if (lp.photometric == PHOTOMETRIC_SEPARATED) bound += 1;
        if (unassociated) bound += 1;
        meanBound = bound;
    }
    if (d.worst > bound || d.mean > meanBound) {
        const uint8_t* g = got.at(d.worstX, d.worstY);
        const uint8_t* w = want.at(d.worstX, d.worstY);
        char text[200];
        std::snprintf(text, sizeof text,
                      "largest difference %u (mean %.2f) at (%u,%u) channel %d: filter "
                      "%u,%u,%u libtiff %u,%u,%u",
                      d.worst, d.mean, d.worstX, d.worstY, d.worstChannel, g[0], g[1], g[2], w[0],
                      w[1], w[2]);
        return differs("rows", text);
    }
    j.verdict = Verdict::Agrees;
    return j;
}

}  // namespace tjfuzz
