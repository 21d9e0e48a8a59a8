/*
 * The filter against stb_image, for one JPEG file: when both decode it
 * without an error (and it keeps T.81's structure), the dimensions must be
 * equal and the rows within the JPEG bound: 6 (mean 1.25) when no component
 * is subsampled; with subsampled chroma the luma must agree (the filter
 * replicates subsampled chroma, stb_image interpolates it).
 *
 * stb_image is called as a black box: the program links Debian's compiled
 * stb library.
 */
#pragma once

#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "fuzz/diff_rows.h"
#include "fuzz/jpeg_structure.h"

namespace tjfuzz {

inline Judgement judgeJpeg(const std::shared_ptr<tjhost::Filter>& filter, const uint8_t* data,
                           size_t size) {
    Judgement j;
    if (size < 4 || size > size_t(INT_MAX)) return j;
    // Streams that break T.81's structure are neither compared nor given
    // to stb_image, which can fault on some of them (its own faults are no
    // finding of the filter's).
    std::string why;
    if (!wellFormedJpeg(data, size, &why)) {
        j.rules.push_back("structure-not-compared");
        return j;
    }
    int w = 0, h = 0, n = 0;
    if (!stbi_info_from_memory(data, int(size), &w, &h, &n) || w <= 0 || h <= 0 ||
        uint64_t(w) * uint64_t(h) > kDiffMaxPixels)
        return j;
    stbi_uc* pixels = stbi_load_from_memory(data, int(size), &w, &h, &n, 3);
    if (!pixels) return j;
    RgbPicture want;
    want.width = uint32_t(w);
    want.height = uint32_t(h);
    want.rgb.assign(pixels, pixels + size_t(w) * size_t(h) * 3);
    stbi_image_free(pixels);

    const JpegFrame frame = scanFrame(data, size);
    const int adobe = adobeTransform(data, size);
    if (adobe == -2) {
        // Which of several Adobe segments decides the colours is nobody's rule.
        j.rules.push_back("adobe-segments-repeated-not-compared");
        return j;
    }
    if (frame.components == 3 && hasJfifSegment(data, size) &&
        (adobe == 0 || (adobe < 0 && rgbNamedComponents(data, size)))) {
        // A JFIF segment says YCbCr, an Adobe transform 0 (or components
        // named R, G, B) says RGB: the filter follows the Adobe segment (and
        // the names), stb_image the JFIF segment. T.81 names no colours.
        j.rules.push_back("jfif-and-rgb-signals-not-compared");
        return j;
    }
    if (frame.components == 4 && adobe != 0 && adobe != 2 && adobe >= 0) {
        // Adobe's transforms name CMYK (0) and YCCK (2) for four components;
        // with another (1 names YCbCr of three, others nothing) the filter
        // takes the inks (only transform 2 means YCCK, its documented rule),
        // stb_image YCCK.
        j.rules.push_back("adobe-transform-other-four-components-not-compared");
        return j;
    }
    if (frame.components == 4 && adobe < 0) {
        // T.81 names no colours; without an Adobe segment the filter takes
        // four components as the inks themselves, stb_image as Adobe's
        // inverted inks.
        j.rules.push_back("four-components-without-adobe-not-compared");
        return j;
    }
    j.kind = "sof" + std::to_string(frame.marker ? frame.marker - 0xC0 : 99) + "-" +
             std::to_string(frame.components) + (frame.subsampled ? "-subsampled" : "");
    const FilterPicture fp = filterFirstSection(filter, data, size, kFileTypeJfif);
    const int16_t st = fp.status();
    auto differs = [&](const std::string& what, const std::string& detail) {
        j.verdict = Verdict::Differs;
        j.what = what;
        j.detail = j.kind + ": " + detail;
        return j;
    };
    if (fp.tooLarge && !fp.failed()) return j;
    if (fp.failed()) {
        // stb_image read a stream that keeps T.81's structure and the
        // filter did not: documented refusals (components, arithmetic,
        // lossless, hierarchical, memory) are counted; any other failure
        // is a finding.
        if (st == -2 && appSegmentRefusedByMarkerRules(data, size)) {
            // The marker rules refuse such a stream on purpose (a status,
            // never a wrong picture); stb_image passes over the segment.
            j.rules.push_back("appn-refused-by-marker-rules");
            j.verdict = Verdict::Refused;
            j.what = std::to_string(st);
            return j;
        }
        if (st == -7 || (st >= 4001 && st <= 4004)) {
            j.verdict = Verdict::Refused;
            j.what = std::to_string(st);
            return j;
        }
        return differs("failed", "status " + std::to_string(st) + ", " + std::to_string(fp.errors) +
                                     " errors reported");
    }
    if (fp.header.width == want.width && fp.header.height == fp.header.bandRows &&
        want.height < fp.header.height && fp.picture.height == want.height) {
        // An image lower than one row of MCUs is announced as high as the
        // row and delivers its own rows, then the end of the image.
        j.rules.push_back("low-image-header-raised-to-mcu-row");
    } else if (fp.header.width != want.width || fp.header.height != want.height)
        return differs("size", std::to_string(fp.header.width) + "x" +
                                   std::to_string(fp.header.height) + " against stb_image's " +
                                   std::to_string(want.width) + "x" + std::to_string(want.height));
    if (fp.picture.height != want.height)
        return differs("rows-missing", std::to_string(fp.picture.height) + " rows");
    if (!fp.layoutKnown)
        return differs("layout", "flags " + std::to_string(fp.header.flags) + ", " +
                                     std::to_string(fp.header.bitsPerPixel) + " bits a pixel");
    if (frame.subsampled) {
        // Upsampling differs: the filter replicates what stb_image
        // interpolates, and on fuzzed data (chroma of full contrast from
        // one sample to the next) no bound on the colours holds. What must
        // agree is the luma: with YCbCr (Y at the largest sampling) the
        // luma computed back from both pictures' RGB, wherever neither
        // picture clipped a channel, within the IDCT's and the rounding's
        // tolerance. Other kinds of upsampling (luma, inks, RGB, YCCK) are
        // compared by size only.
        const bool ycc = frame.components == 3 && adobe != 0 &&
                         (adobe == 1 || !rgbNamedComponents(data, size));
        if (!(ycc && frame.atMax(0))) {
            j.rules.push_back("upsampled-not-chroma-size-compared");
            j.verdict = Verdict::Agrees;
            return j;
        }
        j.rules.push_back("chroma-upsampled-luma-compared");
        uint32_t wx = 0, wy = 0;
        const uint32_t worst = lumaDistance(fp.picture, want, &wx, &wy);
        if (worst > 0) {
            char text[160];
            std::snprintf(text, sizeof text, "luma differs by %u past its bound at (%u,%u)", worst, wx, wy);
            return differs("luma", text);
        }
        j.verdict = Verdict::Agrees;
        return j;
    }
    const Distance d = distance(fp.picture, want);
    const uint32_t bound = 6;
    // The IDCT's and the colour conversion's rounding may each move every
    // channel of every pixel by 1 (a picture of one chroma value does).
    const double meanBound = 1.25;
    if (d.worst > bound || d.mean > meanBound) {
        const uint8_t* g = fp.picture.at(d.worstX, d.worstY);
        const uint8_t* s = want.at(d.worstX, d.worstY);
        char text[200];
        std::snprintf(text, sizeof text,
                      "largest difference %u (mean %.2f) at (%u,%u) channel %d: filter "
                      "%u,%u,%u stb_image %u,%u,%u",
                      d.worst, d.mean, d.worstX, d.worstY, d.worstChannel, g[0], g[1], g[2], s[0],
                      s[1], s[2]);
        return differs("rows", text);
    }
    j.verdict = Verdict::Agrees;
    return j;
}

}  // namespace tjfuzz
