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
 * - JPEG data lie within the JPEG bound: 6 (mean 1.25) at full sampling, 32
 *   (mean 3) when the chroma is subsampled (the filter replicates chroma,
 *   libjpeg smooths it).
 * Each rule is named in `kDiffRules` below so fuzz/README.md can list them.
 */
#pragma once

#include <tiffio.h>
#include <zlib.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/diff_rows.h"
#include "fuzz/jpeg_structure.h"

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
    uint16_t shownAs = 0;  // the photometric interpretation the RGBA reader took
    bool paletteEightBit = false;  // every ColorMap value below 256
    bool colorMapPresent = false;
    // Facts about the strips or tiles, for the rules on damaged files.
    bool shortUncompressed = false;   // an uncompressed chunk holds fewer bytes than its rows
    bool packBitsAcrossRows = false;  // a PackBits run runs on past the end of a row
    bool deflateDamaged = false;      // a Deflate stream that does not end whole and checked
    bool deflateLonger = false;       // a Deflate stream that holds more than its chunk's rows
    bool jpegMalformed = false;       // a Compression 7 chunk's stream breaks T.81's structure
    bool jpegAppRefused = false;      // a chunk's stream holds an APPn segment the marker rules refuse
    const char* jpegWhy = nullptr;
    bool jpegChromaOnly = true;       // subsampled components are chroma (Y at the largest sampling)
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

// Whether a PackBits chunk has a run that goes on past the end of a row
// (TIFF 6.0 packs each row on its own).
inline bool packBitsCrossesRows(const uint8_t* p, size_t n, uint64_t rowBytes, uint64_t rows) {
    if (rowBytes == 0) return false;
    uint64_t produced = 0, row = 0;
    size_t i = 0;
    while (i < n && row < rows) {
        const int h = int8_t(p[i++]);
        uint64_t count = 0;
        if (h >= 0) {
            count = uint64_t(h) + 1;
            i += size_t(count);
        } else if (h != -128) {
            count = uint64_t(1 - h);
            ++i;
        }
        produced += count;
        if (produced > rowBytes) return true;
        if (produced == rowBytes) {
            produced = 0;
            ++row;
        }
    }
    return false;
}

// Whether a zlib stream inflates to its end with a matching checksum; the
// bytes it holds go to *produced.
inline bool deflateWhole(const uint8_t* p, size_t n, uint64_t* produced) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = static_cast<uInt>(n);
    uint8_t sink[4096];
    int st = Z_OK;
    while (st == Z_OK) {
        z.next_out = sink;
        z.avail_out = sizeof sink;
        st = inflate(&z, Z_NO_FLUSH);
        if (st == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    *produced = z.total_out;
    inflateEnd(&z);
    return st == Z_STREAM_END;
}

inline void chunkFacts(TIFF* tif, const uint8_t* data, size_t size, uint32_t height,
                       LibtiffPicture* lp) {
    const bool tiled = TIFFIsTiled(tif) != 0;
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !offsets || !counts)
        return;
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint32_t rps = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps == 0 || rps > height) rps = height;
    const uint32_t perPlane = (height + rps - 1) / rps;
    uint32_t tileLength = 0;
    if (tiled) TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
    for (uint32_t c = 0; c < chunks && c < 65536; ++c) {
        const uint64_t off = offsets[c], count = counts[c];
        const size_t have = off < size ? size_t(std::min<uint64_t>(count, size - off)) : 0;
        uint64_t rows, need;
        if (tiled) {
            rows = tileLength;
            need = uint64_t(TIFFTileSize64(tif));
        } else {
            const uint32_t k = perPlane ? c % perPlane : 0;
            rows = std::min<uint64_t>(rps, height - std::min<uint64_t>(height, uint64_t(k) * rps));
            need = uint64_t(TIFFVStripSize64(tif, uint32_t(rows)));
        }
        if (lp->compression == COMPRESSION_NONE && have < need) lp->shortUncompressed = true;
        if (lp->compression == COMPRESSION_PACKBITS && lp->photometric != PHOTOMETRIC_YCBCR) {
            const uint64_t rowBytes = tiled ? uint64_t(TIFFTileRowSize64(tif)) : uint64_t(TIFFScanlineSize64(tif));
            if (packBitsCrossesRows(data + (have ? off : 0), have, rowBytes, rows))
                lp->packBitsAcrossRows = true;
        }
        if (lp->compression == COMPRESSION_ADOBE_DEFLATE || lp->compression == COMPRESSION_DEFLATE) {
            uint64_t produced = 0;
            if (have == 0 || !deflateWhole(data + off, have, &produced)) lp->deflateDamaged = true;
            else if (produced > need) lp->deflateLonger = true;
        }
        if (lp->compression == COMPRESSION_JPEG && !lp->jpegMalformed) {
            // The chunk's stream with the tables of JPEGTables before it,
            // as one interchange stream: SOI, the tables, the chunk's
            // segments after its own SOI.
            std::vector<uint8_t> stream;
            uint32_t tablesSize = 0;
            const uint8_t* tables = nullptr;
            if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tablesSize, &tables) && tables && tablesSize >= 4 &&
                tables[0] == 0xFF && tables[1] == 0xD8) {
                size_t keep = tablesSize;
                if (tables[keep - 2] == 0xFF && tables[keep - 1] == 0xD9) keep -= 2;
                stream.assign(tables, tables + keep);
            }
            const uint8_t* chunk = data + (have ? off : 0);
            if (have >= 2 && chunk[0] == 0xFF && chunk[1] == 0xD8) {
                if (stream.empty()) stream.assign(chunk, chunk + 2);
                stream.insert(stream.end(), chunk + 2, chunk + have);
            } else {
                stream.clear();
            }
            std::string why;
            if (!stream.empty() && appSegmentRefusedByMarkerRules(stream.data(), stream.size()))
                lp->jpegAppRefused = true;
            if (stream.empty() || !wellFormedJpeg(stream.data(), stream.size(), &why)) {
                lp->jpegMalformed = true;
            } else {
                const JpegFrame f = scanFrame(stream.data(), stream.size());
                if (f.subsampled && !(f.components == 3 && f.atMax(0))) lp->jpegChromaOnly = false;
            }
        }
    }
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
    // libtiff sizes some buffers from the file's fields: a bound, so that
    // a 64 KiB input does not make it ask for a gigabyte.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(64) << 20);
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
    lp.colorMapPresent = TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) && red && green && blue;
    if (lp.photometric == PHOTOMETRIC_PALETTE && lp.bits <= 16 && lp.colorMapPresent) {
        lp.paletteEightBit = true;
        for (uint32_t i = 0; i < (1u << lp.bits); ++i)
            if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256) lp.paletteEightBit = false;
    }
    if (w && h && uint64_t(w) * h <= kDiffMaxPixels) detail::chunkFacts(tif, data, size, h, &lp);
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
        lp.shownAs = img.photometric;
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

namespace detail {

struct MemoryOut {
    std::vector<uint8_t> bytes;
    uint64_t at = 0;
};
inline tmsize_t outWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemoryOut*>(h);
    if (n <= 0) return 0;
    if (m->at + uint64_t(n) > m->bytes.size()) m->bytes.resize(size_t(m->at + n));
    std::memcpy(m->bytes.data() + m->at, buf, size_t(n));
    m->at += uint64_t(n);
    return n;
}
inline tmsize_t outRead(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemoryOut*>(h);
    const uint64_t left = m->at < m->bytes.size() ? m->bytes.size() - m->at : 0;
    const uint64_t k = n > 0 && uint64_t(n) < left ? uint64_t(n) : (n > 0 ? left : 0);
    if (k) std::memcpy(buf, m->bytes.data() + m->at, size_t(k));
    m->at += k;
    return tmsize_t(k);
}
inline toff_t outSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemoryOut*>(h);
    if (whence == SEEK_SET) m->at = off;
    else if (whence == SEEK_CUR) m->at += off;
    else m->at = m->bytes.size() + off;
    return m->at;
}
inline toff_t outSize(thandle_t h) { return static_cast<MemoryOut*>(h)->bytes.size(); }

}  // namespace detail

// libtiff's other way to the same picture: every row read with its scanline
// reader (TIFFReadScanline), written uncompressed into a TIFF file in memory
// with the same description, and that file read with the RGBA reader. Used
// where the RGBA reader and the filter differ: when the filter agrees with
// libtiff's scanline reader, libtiff's own readers disagree with each other
// (its RGBA and strip readers ask a strip for RowsPerStrip rows and show
// black where the strip's stream holds another amount). Chunky strips, not
// subsampled YCbCr; false when libtiff fails on the way.
inline bool libtiffThroughStrips(const uint8_t* data, size_t size, LibtiffPicture* out) {
    LibtiffPicture log;
    detail::MemoryTiff mem{data, size, 0, &log};
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, detail::tiffError, &mem);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, detail::tiffWarning, &mem);
    // libtiff sizes some buffers from the file's fields: a bound, so that
    // a 64 KiB input does not make it ask for a gigabyte.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(64) << 20);
    TIFF* in = TIFFClientOpenExt("input", "rm", &mem, detail::tiffRead, detail::tiffWrite,
                                 detail::tiffSeek, detail::tiffClose, detail::tiffSize,
                                 detail::tiffMap, detail::tiffUnmap, opts);
    detail::MemoryOut outFile;
    TIFF* o = in ? TIFFClientOpenExt("copy", "w", &outFile, detail::outRead, detail::outWrite,
                                     detail::outSeek, detail::tiffClose, detail::outSize,
                                     detail::tiffMap, detail::tiffUnmap, opts)
                 : nullptr;
    TIFFOpenOptionsFree(opts);
    bool ok = in && o && !TIFFIsTiled(in);
    uint16_t planar = 1, compression = 1;
    if (ok) {
        TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
        ok = planar == PLANARCONFIG_CONTIG && compression != COMPRESSION_JPEG &&
             compression != COMPRESSION_OJPEG;
    }
    if (ok) {
        uint32_t v32 = 0;
        uint16_t v16 = 0, a16 = 0;
        for (ttag_t t : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP})
            if (TIFFGetFieldDefaulted(in, t, &v32)) TIFFSetField(o, t, v32);
        for (ttag_t t : {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PHOTOMETRIC,
                         TIFFTAG_ORIENTATION, TIFFTAG_SAMPLEFORMAT, TIFFTAG_INKSET})
            if (TIFFGetField(in, t, &v16)) TIFFSetField(o, t, v16);
        if (TIFFGetField(in, TIFFTAG_YCBCRSUBSAMPLING, &v16, &a16))
            TIFFSetField(o, TIFFTAG_YCBCRSUBSAMPLING, v16, a16);
        float* f = nullptr;
        if (TIFFGetField(in, TIFFTAG_YCBCRCOEFFICIENTS, &f) && f) TIFFSetField(o, TIFFTAG_YCBCRCOEFFICIENTS, f);
        if (TIFFGetField(in, TIFFTAG_REFERENCEBLACKWHITE, &f) && f) TIFFSetField(o, TIFFTAG_REFERENCEBLACKWHITE, f);
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (TIFFGetField(in, TIFFTAG_COLORMAP, &r, &g, &b)) TIFFSetField(o, TIFFTAG_COLORMAP, r, g, b);
        uint16_t* extra = nullptr;
        if (TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &v16, &extra)) TIFFSetField(o, TIFFTAG_EXTRASAMPLES, v16, extra);
        TIFFSetField(o, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(o, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        uint32_t height = 0;
        TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
        const tmsize_t rowSize = TIFFScanlineSize(in);
        std::vector<uint8_t> buf(rowSize > 0 ? size_t(rowSize) : 0);
        ok = rowSize > 0;
        for (uint32_t y = 0; ok && y < height; ++y)
            ok = TIFFReadScanline(in, buf.data(), y, 0) == 1 && TIFFWriteScanline(o, buf.data(), y, 0) == 1;
        ok = ok && log.errors == 0;
    }
    if (o) TIFFClose(o);
    if (in) TIFFClose(in);
    if (std::getenv("TJ_DIFF_VERBOSE"))
        std::fprintf(stderr, "strip reader copy: %s, %zu bytes (%s)\n", ok ? "made" : "failed",
                     outFile.bytes.size(), log.firstMessage.c_str());
    if (const char* dump = std::getenv("TJ_DIFF_COPY_OUT"))
        if (FILE* f = std::fopen(dump, "wb")) {
            std::fwrite(outFile.bytes.data(), 1, outFile.bytes.size(), f);
            std::fclose(f);
        }
    if (!ok) return false;
    *out = libtiffFirstImage(outFile.bytes.data(), outFile.bytes.size());
    return out->read;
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
    auto agreeByRule = [&](const char* rule) {
        j.rules.push_back(rule);
        j.verdict = Verdict::Agrees;
        return j;
    };
    auto skipByRule = [&](const char* rule) {
        j.rules.push_back(rule);
        j.verdict = Verdict::NotCompared;
        return j;
    };
    // Damaged or unusual data that libtiff's RGBA reader and the filter
    // each read their own way, where TIFF 6.0 decides nothing (or the file
    // breaks its rules): counted, not compared.
    if ((lp.photometric == PHOTOMETRIC_PALETTE && !lp.colorMapPresent) ||
        ((fp.header.flags & kBitmapPaletted) && !lp.colorMapPresent))
        return skipByRule("palette-without-colormap-not-compared");
    if (lp.photometric == PHOTOMETRIC_PALETTE && lp.paletteEightBit)
        return skipByRule("colormap-of-8-bit-values-not-compared");
    if (lp.shortUncompressed) return skipByRule("uncompressed-chunk-short-not-compared");
    if (lp.packBitsAcrossRows) return skipByRule("packbits-run-across-rows-not-compared");
    if (lp.deflateDamaged) return skipByRule("deflate-stream-damaged-not-compared");
    if (lp.jpegMalformed) return skipByRule("jpeg-structure-not-compared");
    if (lp.extraCount >= lp.samples) {
        // More extra samples than samples leaves no colour: TIFF 6.0 counts
        // the extra samples within SamplesPerPixel. The filter refuses the
        // image, libtiff passes over ExtraSamples.
        return skipByRule("extra-samples-not-within-samples-not-compared");
    }
    if (isJpeg(lp.compression) && !lp.jpegChromaOnly)
        return agreeByRule("jpeg-upsampled-not-chroma-size-compared");

    if (fp.sectionStatus != 0 && !isRefusalStatus(fp.sectionStatus))
        return differs("section", "section status " + std::to_string(fp.sectionStatus));
    const int16_t st = fp.status();
    if (lp.jpegAppRefused && fp.failed()) {
        // The marker rules refuse a chunk's stream on purpose (fuzz/README.md).
        j.rules.push_back("appn-refused-by-marker-rules");
        j.verdict = Verdict::Refused;
        j.what = std::to_string(st);
        return j;
    }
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
    // Damage the filter reports where libtiff reads on without a word (a
    // byte count past the end of the file, data after an LZW strip's end):
    // reporting it is sound as long as the rows are libtiff's.
    const std::string failure = fp.failed() ? "status " + std::to_string(st) + ", " +
                                                  std::to_string(fp.errors) + " errors reported, "
                                            : "";
    if (fp.picture.height != lp.picture.height)
        return differs(fp.failed() ? "failed" : "rows-missing",
                       failure + std::to_string(fp.picture.height) + " rows");
    if (fp.failed()) j.rules.push_back("damage-reported-rows-compared");
    if (!fp.layoutKnown)
        return differs("layout", "flags " + std::to_string(fp.header.flags) + ", " +
                                     std::to_string(fp.header.bitsPerPixel) + " bits a pixel");

    // The expected picture: libtiff's, with the filter's rules applied.
    bool inverted = false;
    uint32_t signedBits = 0;  // the offset of signed samples, at this depth
    auto invert = [&](const char* rule) {
        inverted = true;
        j.rules.push_back(rule);
    };
    if (!lp.photometricPresent) {
        // TIFF 6.0 gives the field no default: the filter takes 0
        // (WhiteIsZero); libtiff's RGBA reader guesses (BlackIsZero for
        // most grey images, RGB for three samples, which the filter shows
        // as grey).
        if (lp.samples != 1) return skipByRule("photometric-absent-not-compared");
        if (lp.shownAs == PHOTOMETRIC_MINISBLACK) invert("photometric-absent-white-is-zero");
        else if (lp.shownAs != PHOTOMETRIC_MINISWHITE)
            return skipByRule("photometric-absent-not-compared");
    } else if (isFax(lp.compression) && lp.shownAs == PHOTOMETRIC_MINISBLACK) {
        invert("fax-code-colours");
    }
    if (lp.sampleFormat == SAMPLEFORMAT_INT && !isJpeg(lp.compression)) {
        // Signed samples are offset by half their range (the top bit
        // inverted) before the depth rule; libtiff's RGBA reader takes the
        // bits as unsigned. Grey and RGB are compared with the offset put
        // into libtiff's values; the kinds converted further are not.
        const uint16_t ph = lp.photometricPresent ? lp.photometric : 0;
        if (ph > PHOTOMETRIC_RGB || lp.bits == 0) return skipByRule("signed-converted-not-compared");
        signedBits = lp.bits >= 8 ? 8 : lp.bits;
        j.rules.push_back("signed-offset");
    }
    auto expected = [&](const RgbPicture& peer) {
        RgbPicture want = peer;
        if (inverted)
            for (auto& v : want.rgb) v = uint8_t(255 - v);
        if (signedBits) {
            const uint32_t max = (1u << signedBits) - 1, half = 1u << (signedBits - 1);
            for (auto& v : want.rgb) {
                uint32_t s = (uint32_t(v) * max + 127) / 255;
                s ^= half;
                v = uint8_t((s * 255 + max / 2) / max);
            }
        }
        return want;
    };
    const RgbPicture want = expected(lp.picture);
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
        if (subsampled && lp.compression == COMPRESSION_JPEG) {
            // Chroma upsampled two ways (the filter replicates, libjpeg
            // smooths): on fuzzed chroma no bound on colours holds, the
            // luma must agree.
            j.rules.push_back("chroma-upsampled-luma-compared");
            uint32_t wx = 0, wy = 0;
            const uint32_t worst = lumaDistance(got, want, &wx, &wy);
            if (worst == 0) {
                j.verdict = Verdict::Agrees;
                return j;
            }
            char text[120];
            std::snprintf(text, sizeof text, "luma differs by %u past its bound at (%u,%u)", worst, wx, wy);
            return differs(fp.failed() ? "failed-luma" : "luma", failure + text);
        }
        bound = subsampled ? 32 : 6;
        meanBound = subsampled ? 3 : 1.25;  // rounding may move every channel by 1
    } else {
        // libtiff's RGBA reader rounds where the filter's rules truncate:
        // samples above 8 bits (the filter keeps the top 8 bits), CMYK (the
        // filter's product is divided down) and the alpha product above.
        if (lp.bits > 8) bound += 1;
        if (lp.photometric == PHOTOMETRIC_SEPARATED) bound += 1;
        // L*a*b*: the same formulas, the filter's in its own floating-point
        // order: a value on a step's edge may land one step over.
        if (lp.photometric == PHOTOMETRIC_CIELAB || lp.photometric == PHOTOMETRIC_ICCLAB ||
            lp.photometric == PHOTOMETRIC_ITULAB)
            bound += 1;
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
        // libtiff's scanline reader may show what its RGBA reader does not.
        LibtiffPicture alt;
        if (!isJpeg(lp.compression) && libtiffThroughStrips(data, size, &alt) &&
            alt.picture.width == got.width && alt.picture.height == got.height) {
            const Distance e = distance(got, expected(alt.picture));
            if (e.worst <= bound && e.mean <= meanBound)
                return agreeByRule("rgba-reader-differs-from-scanline-reader");
        }
        // libtiff's Deflate strips give zeros where the stream holds more
        // than the strip's rows (its scanline reader shows them; without it,
        // as for subsampled YCbCr, nothing is compared).
        if (lp.deflateLonger) return skipByRule("deflate-stream-longer-than-chunk-not-compared");
        return differs(fp.failed() ? "failed-rows" : "rows", failure + text);
    }
    j.verdict = Verdict::Agrees;
    return j;
}

}  // namespace tjfuzz
