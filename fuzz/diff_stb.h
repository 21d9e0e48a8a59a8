/*
 * The filter against stb_image, for one JPEG file: when both decode it
 * without an error, the dimensions must be equal and the rows within the
 * JPEG bound: 6 (mean 1) when no component is subsampled, 32 (mean 3) when
 * one is (the filter replicates subsampled chroma, stb_image interpolates).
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

namespace tjfuzz {

// The frame header's facts the judgement needs, from the first SOFn marker.
struct JpegFrame {
    bool found = false;
    uint8_t marker = 0;
    uint32_t components = 0;
    bool subsampled = false;  // the components' sampling factors differ
};

inline JpegFrame scanFrame(const uint8_t* d, size_t n) {
    JpegFrame f;
    size_t i = 2;
    while (i + 4 <= n) {
        if (d[i] != 0xFF) return f;
        const uint8_t m = d[i + 1];
        if (m == 0xFF) { ++i; continue; }
        if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) { i += 2; continue; }
        const size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (i + 10 > n) return f;
            f.found = true;
            f.marker = m;
            f.components = d[i + 9];
            uint8_t first = 0;
            for (uint32_t c = 0; c < f.components && i + 12 + c * 3 < n; ++c) {
                const uint8_t hv = d[i + 11 + c * 3];
                if (c == 0) first = hv;
                else if (hv != first) f.subsampled = true;
            }
            return f;
        }
        if (m == 0xDA || m == 0xD9) return f;
        i += 2 + len;
    }
    return f;
}

// Whether the stream keeps T.81's rules for its structure, as far as they
// can be seen without decoding: one frame (SOF0, SOF1 or SOF2, 8-bit, a
// height in the header), well-formed tables (quantisation values not 0,
// Huffman code lengths that leave room, as no code may be all ones),
// every table a scan names defined before it, scan parameters the frame
// allows, restart markers in order and as many as the interval makes, and
// EOI at the end. How a decoder recovers from a broken structure is left
// open by T.81, so only streams that keep it are compared; why another is
// not is returned in why.
inline bool wellFormedJpeg(const uint8_t* d, size_t n, std::string* why) {
    auto no = [&](const char* w) {
        *why = w;
        return false;
    };
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return no("no-soi");
    struct Comp { uint8_t id, h, v, tq; uint32_t scans; int8_t al[64]; };
    std::vector<Comp> comps;
    bool frame = false, progressive = false, dqt[4] = {}, dht[2][4] = {};
    uint32_t width = 0, height = 0, hmax = 1, vmax = 1, interval = 0;
    size_t i = 2;
    for (;;) {
        if (i + 2 > n) return no("no-eoi");
        if (d[i] != 0xFF) return no("bytes-between-segments");
        const uint8_t m = d[i + 1];
        if (m == 0xFF) { ++i; continue; }
        if (m == 0xD9) return i + 2 == n ? true : no("bytes-after-eoi");
        if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) return no("stray-marker");
        if (i + 4 > n) return no("cut-segment");
        const size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
        if (len < 2 || i + 2 + len > n) return no("segment-length");
        const uint8_t* p = d + i + 4;
        const size_t k = len - 2;
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (frame) return no("second-frame");
            if (m > 0xC2) return no("frame-kind");
            frame = true;
            progressive = m == 0xC2;
            if (k < 6 || p[0] != 8) return no("frame-precision");
            height = uint32_t(p[1]) << 8 | p[2];
            width = uint32_t(p[3]) << 8 | p[4];
            const uint32_t nf = p[5];
            if (!height || !width) return no("frame-size");
            if ((nf != 1 && nf != 3 && nf != 4) || k != 6 + 3 * nf) return no("frame-components");
            for (uint32_t c = 0; c < nf; ++c) {
                Comp cp{p[6 + 3 * c], uint8_t(p[7 + 3 * c] >> 4), uint8_t(p[7 + 3 * c] & 15), p[8 + 3 * c], 0, {}};
                std::memset(cp.al, -1, sizeof cp.al);
                if (cp.h < 1 || cp.h > 4 || cp.v < 1 || cp.v > 4 || cp.tq > 3 || !dqt[cp.tq])
                    return no("frame-component-fields");
                for (const Comp& o : comps)
                    if (o.id == cp.id) return no("frame-component-ids");
                hmax = std::max<uint32_t>(hmax, cp.h);
                vmax = std::max<uint32_t>(vmax, cp.v);
                comps.push_back(cp);
            }
        } else if (m == 0xDB) {
            size_t at = 0;
            while (at < k) {
                const uint32_t pq = p[at] >> 4, tq = p[at] & 15;
                const size_t size = 1 + 64 * (pq + 1);
                if (pq > 1 || tq > 3 || at + size > k) return no("dqt");
                for (uint32_t q = 0; q < 64; ++q) {
                    const uint32_t v = pq ? uint32_t(p[at + 1 + 2 * q]) << 8 | p[at + 2 + 2 * q] : p[at + 1 + q];
                    if (v == 0) return no("dqt-zero");
                }
                dqt[tq] = true;
                at += size;
            }
        } else if (m == 0xC4) {
            size_t at = 0;
            while (at < k) {
                if (at + 17 > k) return no("dht");
                const uint32_t tc = p[at] >> 4, th = p[at] & 15;
                if (tc > 1 || th > 3) return no("dht-class");
                uint32_t total = 0, kraft = 0;
                for (uint32_t l = 1; l <= 16; ++l) {
                    total += p[at + l];
                    kraft += uint32_t(p[at + l]) << (16 - l);
                }
                if (total == 0 || total > 256 || kraft >= 65536 || at + 17 + total > k) return no("dht-codes");
                dht[tc][th] = true;
                at += 17 + total;
            }
        } else if (m == 0xDD) {
            if (k != 2) return no("dri");
            interval = uint32_t(p[0]) << 8 | p[1];
        } else if (m == 0xDA) {
            if (!frame || k < 1) return no("scan-before-frame");
            const uint32_t ns = p[0];
            if (ns < 1 || ns > 4 || k != 4 + 2 * ns) return no("scan-components");
            const uint32_t ss = p[1 + 2 * ns], se = p[2 + 2 * ns];
            const uint32_t ah = p[3 + 2 * ns] >> 4, al = p[3 + 2 * ns] & 15;
            if (!progressive && (ss != 0 || se != 63 || ah || al)) return no("scan-parameters");
            if (progressive && (se > 63 || ss > se || (ss == 0 && se != 0) || (ss > 0 && ns != 1) ||
                                ah > 13 || al > 13))
                return no("scan-parameters");
            uint32_t blocks = 0;
            std::vector<const Comp*> inScan;
            for (uint32_t c = 0; c < ns; ++c) {
                Comp* cp = nullptr;
                for (Comp& o : comps)
                    if (o.id == p[1 + 2 * c]) cp = &o;
                if (!cp) return no("scan-component-id");
                for (const Comp* o : inScan)
                    if (o == cp) return no("scan-component-twice");
                inScan.push_back(cp);
                const uint32_t td = p[2 + 2 * c] >> 4, ta = p[2 + 2 * c] & 15;
                const bool needDc = ss == 0 && ah == 0, needAc = se > 0;
                if ((needDc && (td > 3 || !dht[0][td])) || (needAc && (ta > 3 || !dht[1][ta])))
                    return no("scan-table-missing");
                if (progressive) {
                    // Successive approximation in order (T.81 G.1.1.1.1): a
                    // first scan of a coefficient before its refinements,
                    // each refinement one bit below the last, and the DC
                    // coefficient's first scan before any AC scan.
                    if (ss > 0 && cp->al[0] < 0) return no("progression-ac-before-dc");
                    for (uint32_t q = ss; q <= se; ++q) {
                        if (ah == 0 ? cp->al[q] >= 0 : (cp->al[q] != int8_t(ah) || al + 1 != ah))
                            return no("progression-order");
                        cp->al[q] = int8_t(al);
                    }
                }
                cp->scans++;
                if (!progressive && cp->scans > 1) return no("scan-component-repeated");
                blocks += cp->h * cp->v;
            }
            if (ns > 1 && blocks > 10) return no("scan-blocks");
            // MCUs in the scan, for the restart count.
            uint64_t mcus;
            if (ns == 1) {
                const Comp* c = inScan[0];
                const uint64_t cw = (uint64_t(width) * c->h + hmax - 1) / hmax;
                const uint64_t ch = (uint64_t(height) * c->v + vmax - 1) / vmax;
                mcus = ((cw + 7) / 8) * ((ch + 7) / 8);
            } else {
                mcus = uint64_t((width + 8 * hmax - 1) / (8 * hmax)) * ((height + 8 * vmax - 1) / (8 * vmax));
            }
            // The entropy-coded data, up to the next marker other than RSTn.
            size_t j = i + 2 + len;
            uint32_t restarts = 0;
            for (;;) {
                if (j + 1 >= n) return no("no-eoi");
                if (d[j] != 0xFF) { ++j; continue; }
                const uint8_t b = d[j + 1];
                if (b == 0x00) { j += 2; continue; }
                if (b == 0xFF) { ++j; continue; }
                if (b >= 0xD0 && b <= 0xD7) {
                    if (!interval || b != 0xD0 + (restarts & 7)) return no("restart-marker");
                    ++restarts;
                    j += 2;
                    continue;
                }
                break;
            }
            const uint64_t want = interval ? (mcus + interval - 1) / interval - 1 : 0;
            if (restarts != want) return no("restart-count");
            i = j;
            continue;
        } else if (m == 0xDC || m == 0xDE || m == 0xDF) {
            return no("dnl-or-hierarchical");
        }
        i += 2 + len;
    }
}

// The transform of the stream's Adobe segment (APP14): -1 when there is
// none, -2 when there are several.
inline int adobeTransform(const uint8_t* d, size_t n) {
    size_t i = 2;
    int found = -1;
    while (i + 4 <= n && d[i] == 0xFF && d[i + 1] != 0xDA) {
        const size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
        if (d[i + 1] == 0xEE && len >= 14 && i + 2 + len <= n && std::memcmp(d + i + 4, "Adobe", 5) == 0)
            found = found == -1 ? d[i + 15] : -2;
        i += 2 + len;
    }
    return found;
}

inline Judgement judgeJpeg(const std::shared_ptr<tjhost::Filter>& filter, const uint8_t* data,
                           size_t size) {
    Judgement j;
    if (size < 4 || size > size_t(INT_MAX)) return j;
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
    std::string why;
    if (!wellFormedJpeg(data, size, &why)) {
        j.rules.push_back("structure-not-compared");
        return j;
    }
    const int adobe = adobeTransform(data, size);
    if (adobe == -2) {
        // Which of several Adobe segments decides the colours is nobody's rule.
        j.rules.push_back("adobe-segments-repeated-not-compared");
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
    if (fp.failed() || fp.tooLarge) {
        // stb_image read it, the filter did not: documented refusals are
        // counted, and so is damage the filter reports (stb_image reads
        // damaged entropy data on without a word, so "without an error"
        // holds for one decoder only).
        j.verdict = Verdict::Refused;
        j.what = st ? std::to_string(st) : "reported-damage";
        return j;
    }
    auto differs = [&](const std::string& what, const std::string& detail) {
        j.verdict = Verdict::Differs;
        j.what = what;
        j.detail = j.kind + ": " + detail;
        return j;
    };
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
    const Distance d = distance(fp.picture, want);
    const uint32_t bound = frame.subsampled ? 32 : 6;
    const double meanBound = frame.subsampled ? 3 : 1;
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
