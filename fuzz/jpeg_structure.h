/*
 * What the differential targets check in a JPEG stream without decoding
 * it to pixels: the frame header's facts, whether the stream keeps T.81's
 * structure (its entropy-coded data walked to every block), the colour
 * signals (JFIF, Adobe, component names), and the luma two pictures of
 * the same stream share when their chroma was upsampled two ways.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/diff_rows.h"

namespace tjfuzz {

// The frame header's facts the judgement needs, from the first SOFn marker.
struct JpegFrame {
    bool found = false;
    uint8_t marker = 0;
    uint32_t components = 0;
    bool subsampled = false;  // the components' sampling factors differ
    uint8_t h[4] = {}, v[4] = {};
    // Whether the components at the largest sampling are these (by index).
    bool atMax(uint32_t c) const {
        uint8_t hm = 0, vm = 0;
        for (uint32_t k = 0; k < components && k < 4; ++k) {
            hm = std::max(hm, h[k]);
            vm = std::max(vm, v[k]);
        }
        return c < 4 && h[c] == hm && v[c] == vm;
    }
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
                if (c < 4) {
                    f.h[c] = hv >> 4;
                    f.v[c] = hv & 15;
                }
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

namespace detail {

// The natural (row by row) place of each zig-zag index (T.81 Figure A.6).
constexpr uint8_t kZigzagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// The sum of the magnitudes of one row's (or column's) DCT coefficients
// that no block of 8-bit samples exceeds: the DCT keeps the block's energy
// (at most 64 x 128^2, so at most 1024 for a line's root sum of squares),
// and a sum of 8 is at most sqrt(8) times that. Below kLineSumWraps a
// line's sum cannot carry a first-pass result of the integer transform
// past 16 bits.
constexpr int32_t kLineSum = 2897;
constexpr int32_t kLineSumWraps = 5400;

// A Huffman table of a DHT segment, decoded bit by bit (T.81 Annex C).
struct Huffman {
    uint8_t bits[17] = {};
    uint8_t vals[256] = {};
    void set(const uint8_t* counts, const uint8_t* values) {
        uint32_t total = 0;
        for (int l = 1; l <= 16; ++l) total += bits[l] = counts[l - 1];
        std::memcpy(vals, values, total > 256 ? 256 : total);
    }
};

// Walks one scan's entropy-coded data without reconstructing anything: every
// block must decode (T.81 F.2.2 and G.1.2) before the data end.
struct ScanWalk {
    const uint8_t* at;
    const uint8_t* end;
    uint32_t interval;
    uint32_t buffer = 0;
    int count = 0;
    bool out = false;
    uint32_t eobrun = 0;

    int bit() {
        if (count == 0) {
            if (at >= end || (at[0] == 0xFF && (at + 1 >= end || at[1] != 0x00))) {
                out = true;
                return 0;
            }
            buffer = *at;
            at += at[0] == 0xFF ? 2 : 1;
            count = 8;
        }
        --count;
        return (buffer >> count) & 1;
    }
    uint32_t bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | uint32_t(bit());
        return v;
    }
    int decode(const Huffman& h) {
        int code = 0, first = 0, index = 0;
        for (int l = 1; l <= 16; ++l) {
            code |= bit();
            if (out) return -1;
            const int n = h.bits[l];
            if (code - first < n) return h.vals[index + code - first];
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        return -1;
    }
    // At a restart interval's end: the bits left in the byte, then RSTn.
    bool restart() {
        count = 0;
        eobrun = 0;
        if (at + 1 < end && at[0] == 0xFF && at[1] >= 0xD0 && at[1] <= 0xD7) {
            at += 2;
            return true;
        }
        return false;
    }

    template <typename Comp>
    const char* run(std::vector<Comp>& comps, const std::vector<const Comp*>& inScan,
                    const Huffman (&tables)[2][4], const uint16_t (&quant)[4][64],
                    const uint8_t* selectors, uint32_t ns,
                    uint32_t ss, uint32_t se, uint32_t ah, uint32_t al, bool progressive,
                    uint32_t width, uint32_t height, uint32_t hmax, uint32_t vmax,
                    std::vector<std::vector<uint64_t>>& nonzero) {
        const uint32_t mx = (width + 8 * hmax - 1) / (8 * hmax), my = (height + 8 * vmax - 1) / (8 * vmax);
        std::vector<int> pred(ns, 0);
        // One block of component c at block column bx, row by.
        auto block = [&](uint32_t c, uint64_t bx, uint64_t by) -> const char* {
            const Comp* cp = inScan[c];
            const size_t ci = size_t(cp - comps.data());
            uint64_t& nz = nonzero[ci][size_t(by * mx * cp->h + bx)];
            const Huffman& dc = tables[0][selectors[2 * c + 1] >> 4 & 3];
            const Huffman& ac = tables[1][selectors[2 * c + 1] & 3];
            const uint16_t* q = quant[cp->tq & 3];
            // A coefficient beyond what the DCT of 8-bit samples gives
            // (11 bits and sign): decoders differ in how they overflow.
            auto inRange = [&](int64_t v, uint32_t k) {
                const int64_t d = (v * (int64_t(1) << (progressive ? al : 0))) * q[k];
                return d >= -2048 && d <= 2047;
            };
            // A sequential block's dequantised coefficients at their places
            // in the 8 x 8 block, for the block-level bound below.
            int32_t natural[64] = {};
            if (!progressive || (ss == 0 && ah == 0)) {
                const int t = decode(dc);
                if (t < 0 || t > 11) return "entropy-dc-code";
                uint32_t v = bits(t);
                int diff = t && v < (1u << (t - 1)) ? int(v) - int((1u << t) - 1) : int(v);
                pred[c] += diff;
                if (!inRange(pred[c], 0)) return "coefficient-range";
                if (progressive) return out ? "entropy-data-short" : nullptr;
                natural[0] = pred[c] * int32_t(q[0]);
            } else if (ss == 0) {
                bit();
                return out ? "entropy-data-short" : nullptr;
            }
            const uint32_t k0 = progressive ? ss : 1, k1 = progressive ? se : 63;
            if (!progressive || ah == 0) {
                if (eobrun) { --eobrun; return nullptr; }
                for (uint32_t k = k0; k <= k1;) {
                    const int rs = decode(ac);
                    if (rs < 0) return "entropy-ac-code";
                    const int r = rs >> 4, sz = rs & 15;
                    if (sz == 0) {
                        if (r == 15) { k += 16; continue; }
                        if (progressive) eobrun = (1u << r) - 1 + bits(r);
                        break;
                    }
                    if (sz > 10) return "entropy-ac-size";
                    k += r;
                    if (k > k1) return "entropy-ac-beyond-block";
                    const uint32_t v = bits(sz);
                    const int value = v < (1u << (sz - 1)) ? int(v) - int((1u << sz) - 1) : int(v);
                    if (!inRange(value, k)) return "coefficient-range";
                    nz |= uint64_t(1) << k;
                    if (!progressive) natural[kZigzagToNatural[k]] = value * int32_t(q[k]);
                    ++k;
                }
                if (out) return "entropy-data-short";
                // The DCT of 8-bit samples keeps every row's and column's
                // coefficients within kLineSum in sum (the block's energy is
                // at most that of 8 x 8 samples of 128), quantised values
                // within half a quantiser more each; a block past that is
                // no block of samples, and decoders whose transforms keep
                // 16-bit intermediates (the filter's does) wrap on it where
                // others clamp (below kLineSumWraps no such transform wraps).
                if (!progressive) {
                    int32_t naturalQ[64] = {};
                    for (int k = 0; k < 64; ++k) naturalQ[kZigzagToNatural[k]] = q[k];
                    for (int line = 0; line < 8; ++line) {
                        int32_t across = 0, down = 0, slackAcross = 0, slackDown = 0;
                        for (int i = 0; i < 8; ++i) {
                            across += std::abs(natural[8 * line + i]);
                            down += std::abs(natural[8 * i + line]);
                            slackAcross += naturalQ[8 * line + i] / 2;
                            slackDown += naturalQ[8 * i + line] / 2;
                        }
                        if (across > std::min(kLineSum + slackAcross, kLineSumWraps) ||
                            down > std::min(kLineSum + slackDown, kLineSumWraps))
                            return "coefficients-of-no-sample-block";
                    }
                }
                return nullptr;
            }
            // AC refinement (T.81 G.1.2.3).
            uint32_t k = k0;
            if (eobrun == 0) {
                for (; k <= k1; ++k) {
                    const int rs = decode(ac);
                    if (rs < 0) return "entropy-ac-code";
                    int r = rs >> 4;
                    const int sz = rs & 15;
                    if (sz == 0 && r != 15) {
                        eobrun = (1u << r) + bits(r);
                        break;
                    }
                    if (sz != 0 && sz != 1) return "entropy-ac-size";
                    if (sz) bit();
                    for (; k <= k1; ++k) {
                        if (nz >> k & 1) { bit(); continue; }
                        if (r == 0) {
                            if (sz) nz |= uint64_t(1) << k;
                            break;
                        }
                        --r;
                    }
                    // A new coefficient past the band's end is damage (the
                    // run must end within the band); a ZRL may run out.
                    if (k > k1 && sz) return "entropy-ac-beyond-block";
                    if (k > k1) break;
                }
            }
            if (eobrun) {
                for (; k <= k1; ++k)
                    if (nz >> k & 1) bit();
                --eobrun;
            }
            return out ? "entropy-data-short" : nullptr;
        };
        uint64_t mcus, done = 0;
        uint64_t cols;
        if (ns == 1) {
            const Comp* c = inScan[0];
            const uint64_t cw = (uint64_t(width) * c->h + hmax - 1) / hmax;
            const uint64_t ch = (uint64_t(height) * c->v + vmax - 1) / vmax;
            cols = (cw + 7) / 8;
            mcus = cols * ((ch + 7) / 8);
        } else {
            cols = mx;
            mcus = uint64_t(mx) * my;
        }
        for (; done < mcus; ++done) {
            if (interval && done && done % interval == 0) {
                if (!restart()) return "restart-marker-place";
                std::fill(pred.begin(), pred.end(), 0);
            }
            const uint64_t mcx = done % cols, mcy = done / cols;
            for (uint32_t c = 0; c < ns; ++c) {
                const Comp* cp = inScan[c];
                const uint32_t bh = ns == 1 ? 1 : cp->h, bv = ns == 1 ? 1 : cp->v;
                for (uint32_t v = 0; v < bv; ++v)
                    for (uint32_t h = 0; h < bh; ++h)
                        if (const char* bad = block(c, mcx * bh + h, mcy * bv + v)) return bad;
            }
        }
        return nullptr;
    }
};

}  // namespace detail

// Whether the stream keeps T.81's rules for its structure, as far as they
// can be seen without decoding: one frame (SOF0, SOF1 or SOF2, 8-bit, a
// height in the header), well-formed tables (quantisation values not 0,
// Huffman code lengths that leave room, as no code may be all ones),
// every table a scan names defined before it, scan parameters the frame
// allows, restart markers in order and as many as the interval makes,
// entropy-coded data that decode to every block of each scan with codes
// the tables hold, and EOI at the end. How a decoder recovers from a broken structure is left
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
    detail::Huffman tables[2][4];
    uint16_t quant[4][64] = {};  // in zigzag order, as the DQT holds them
    std::vector<std::vector<uint64_t>> nonzero;  // progressive: the coefficients already nonzero
    uint32_t width = 0, height = 0, hmax = 1, vmax = 1, interval = 0;
    size_t i = 2;
    for (;;) {
        if (i + 2 > n) return no("no-eoi");
        if (d[i] != 0xFF) return no("bytes-between-segments");
        const uint8_t m = d[i + 1];
        if (m == 0xFF) { ++i; continue; }
        if (m == 0xD9) {
            // A frame of one or more scans (T.81 B.2.1) that code every
            // component (in a progressive frame at least its DC coefficient).
            if (!frame) return no("no-frame");
            for (const Comp& c : comps)
                if (c.scans == 0 || (progressive && c.al[0] < 0)) return no("component-never-coded");
            return i + 2 == n ? true : no("bytes-after-eoi");
        }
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
            if (uint64_t(width) * height > kDiffMaxPixels) return no("frame-too-large");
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
                    quant[tq][q] = uint16_t(v);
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
                tables[tc][th].set(p + at + 1, p + at + 17);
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
            // The entropy-coded data decode to every block of the scan with
            // codes the tables hold and coefficients inside the block.
            if (nonzero.empty()) {
                const uint32_t mx = (width + 8 * hmax - 1) / (8 * hmax), my = (height + 8 * vmax - 1) / (8 * vmax);
                for (const Comp& c : comps) nonzero.emplace_back(size_t(mx) * c.h * my * c.v, 0);
            }
            detail::ScanWalk walk{d + i + 2 + len, d + j, interval};
            const char* bad = walk.run(comps, inScan, tables, quant, p + 1, ns, ss, se, ah, al, progressive,
                                       width, height, hmax, vmax, nonzero);
            if (bad) return no(bad);
            i = j;
            continue;
        } else if (m == 0xDC || m == 0xDE || m == 0xDF) {
            return no("dnl-or-hierarchical");
        }
        i += 2 + len;
    }
}

// Whether the stream has a JFIF segment (APP0 "JFIF").
inline bool hasJfifSegment(const uint8_t* d, size_t n) {
    size_t i = 2;
    while (i + 4 <= n && d[i] == 0xFF && d[i + 1] != 0xDA) {
        if (d[i + 1] == 0xFF) {  // a fill byte before a marker
            ++i;
            continue;
        }
        const size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
        if (d[i + 1] == 0xE0 && len >= 7 && i + 2 + len <= n && std::memcmp(d + i + 4, "JFIF", 5) == 0)
            return true;
        i += 2 + len;
    }
    return false;
}

// Whether the stream holds an application segment the filter's marker
// rules refuse (status -2): a first APP0 that is not a JFIF segment (the
// identifier "JFIF\0", 5 bytes or at least 14 with version 1 or 2), or an
// APP14 that is not a 12-byte Adobe segment. T.81 leaves APPn segments to
// applications; libtiff and stb_image pass over such ones.
inline bool appSegmentRefusedByMarkerRules(const uint8_t* d, size_t n) {
    size_t i = 2;
    bool app0Seen = false;
    while (i + 4 <= n) {
        if (d[i] != 0xFF) {
            ++i;  // entropy-coded data after a scan header
            continue;
        }
        const uint8_t m = d[i + 1];
        if (m == 0xFF || m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
            i += m == 0xFF ? 1 : 2;
            continue;
        }
        if (m == 0xD9) break;
        const size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
        if (len < 2) break;
        const uint8_t* p = d + i + 4;
        const size_t k = len - 2, have = n - (i + 4);
        if (m == 0xE0 && !app0Seen) {
            app0Seen = true;
            if (k != 5 && k < 14) return true;
            if (have < 6 || std::memcmp(p, "JFIF", 5) != 0 || (k >= 14 && p[5] != 1 && p[5] != 2)) return true;
        }
        if (m == 0xEE && (k != 12 || have < 5 || std::memcmp(p, "Adobe", 5) != 0)) return true;
        i += 2 + len;
    }
    return false;
}

// Whether the frame's three components are named 'R', 'G', 'B'.
inline bool rgbNamedComponents(const uint8_t* d, size_t n) {
    size_t i = 2;
    while (i + 4 <= n && d[i] == 0xFF && d[i + 1] != 0xDA) {
        if (d[i + 1] == 0xFF) {  // a fill byte before a marker
            ++i;
            continue;
        }
        const uint8_t m = d[i + 1];
        const size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
        if (m >= 0xC0 && m <= 0xC2 && i + 2 + len <= n && len >= 17 && d[i + 9] == 3)
            return d[i + 10] == 'R' && d[i + 13] == 'G' && d[i + 16] == 'B';
        i += 2 + len;
    }
    return false;
}

// The transform of the stream's Adobe segment (APP14): -1 when there is
// none, -2 when there are several.
inline int adobeTransform(const uint8_t* d, size_t n) {
    size_t i = 2;
    int found = -1;
    while (i + 4 <= n && d[i] == 0xFF && d[i + 1] != 0xDA) {
        if (d[i + 1] == 0xFF) {  // a fill byte before a marker
            ++i;
            continue;
        }
        const size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
        if (d[i + 1] == 0xEE && len >= 14 && i + 2 + len <= n && std::memcmp(d + i + 4, "Adobe", 5) == 0)
            found = found == -1 ? d[i + 15] : -2;
        i += 2 + len;
    }
    return found;
}

// Whether the luma computed back (JFIF equations) from two RGB pictures of
// the same size agrees: what subsampled chroma, upsampled two ways, leaves
// equal. Within 8 where neither picture clipped a channel; within 64 where
// one did (chroma upsampled otherwise can push a channel past the range on
// one side only); pixels both clipped are not compared. Returns the
// largest excess over those bounds (0: agrees) and where it lies.
inline uint32_t lumaDistance(const RgbPicture& a, const RgbPicture& b, uint32_t* wx, uint32_t* wy) {
    uint32_t worst = 0;
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x) {
            const uint8_t* p = a.at(x, y);
            const uint8_t* q = b.at(x, y);
            bool clipA = false, clipB = false;
            for (int c = 0; c < 3; ++c) {
                clipA |= p[c] == 0 || p[c] == 255;
                clipB |= q[c] == 0 || q[c] == 255;
            }
            if (clipA && clipB) continue;
            const double ya = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            const double yb = 0.299 * q[0] + 0.587 * q[1] + 0.114 * q[2];
            const uint32_t bound = clipA || clipB ? 64 : 8;
            const uint32_t d = uint32_t(std::abs(ya - yb) + 0.5);
            const uint32_t diff = d > bound ? d - bound : 0;
            if (diff > worst) {
                worst = diff;
                *wx = x;
                *wy = y;
            }
        }
    return worst;
}

}  // namespace tjfuzz
