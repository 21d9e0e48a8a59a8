/*
 * A structure-aware mutator for JPEG streams: it finds the marker segments
 * and the entropy-coded data between them and changes what a decoder looks
 * at - the frame header (size, precision, sampling factors, table
 * selectors, the SOF kind), quantisation and Huffman tables, scan headers
 * (components, tables, spectral selection, approximation), restart
 * intervals and restart markers, whole segments removed, repeated or
 * swapped, an Adobe or JFIF segment added, entropy bytes changed or cut -
 * so that most mutants still reach the entropy decoder. A mutation that
 * finds nothing to work on falls back to libFuzzer's own byte mutations.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_drive.h"  // Rng

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace tjfuzz {
namespace jpegmut {

struct Segment {
    size_t pos;       // of the 0xFF
    uint8_t marker;
    size_t length;    // the whole segment with its marker (2 for markers without a length)
    size_t dataEnd;   // for SOS: the end of the entropy-coded data after it
};

inline std::vector<Segment> segments(const uint8_t* d, size_t n) {
    std::vector<Segment> out;
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return out;
    size_t i = 0;
    while (i + 2 <= n && out.size() < 512) {
        if (d[i] != 0xFF) break;
        const uint8_t m = d[i + 1];
        if (m == 0xFF) { ++i; continue; }
        Segment s{i, m, 2, 0};
        if (m == 0xD8 || m == 0xD9 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
            out.push_back(s);
            i += 2;
            if (m == 0xD9) break;
            continue;
        }
        if (i + 4 > n) break;
        s.length = 2 + (size_t(d[i + 2]) << 8 | d[i + 3]);
        if (i + s.length > n) break;
        size_t j = i + s.length;
        if (m == 0xDA) {  // entropy data up to the next marker that is not a restart
            while (j + 1 < n && !(d[j] == 0xFF && d[j + 1] != 0 && (d[j + 1] < 0xD0 || d[j + 1] > 0xD7)))
                ++j;
            s.dataEnd = j;
        }
        out.push_back(s);
        i = j;
    }
    return out;
}

inline size_t insertBytes(uint8_t* d, size_t n, size_t maxSize, size_t at, const uint8_t* b,
                          size_t k) {
    if (n + k > maxSize || at > n) return 0;
    std::memmove(d + at + k, d + at, n - at);
    std::memcpy(d + at, b, k);
    return n + k;
}

inline size_t eraseBytes(uint8_t* d, size_t n, size_t at, size_t k) {
    if (at + k > n) return 0;
    std::memmove(d + at, d + at + k, n - at - k);
    return n - k;
}

inline std::vector<size_t> withMarker(const std::vector<Segment>& s, uint8_t lo, uint8_t hi) {
    std::vector<size_t> out;
    for (size_t k = 0; k < s.size(); ++k)
        if (s[k].marker >= lo && s[k].marker <= hi && s[k].marker != 0xC4 && s[k].marker != 0xC8 &&
            s[k].marker != 0xCC)
            out.push_back(k);
    return out;
}

inline size_t mutateOnce(uint8_t* d, size_t n, size_t maxSize, Rng& rng) {
    const std::vector<Segment> segs = segments(d, n);
    if (segs.size() < 2) return 0;
    auto pickOf = [&](uint8_t lo, uint8_t hi) -> const Segment* {
        const auto k = withMarker(segs, lo, hi);
        return k.empty() ? nullptr : &segs[k[rng.below(uint32_t(k.size()))]];
    };
    auto pickByte = [&](const Segment& s, size_t from) -> uint8_t* {
        if (s.length <= from) return nullptr;
        return d + s.pos + from + rng.below(uint32_t(s.length - from));
    };
    static constexpr uint8_t kSampling[] = {0x11, 0x21, 0x12, 0x22, 0x41, 0x14, 0x31, 0x42, 0x44, 0x24, 0x00, 0x13};
    switch (rng.below(14)) {
        case 0: {  // frame header fields
            const Segment* f = pickOf(0xC0, 0xCF);
            if (!f || f->length < 11) return 0;
            uint8_t* p = d + f->pos;
            switch (rng.below(5)) {
                case 0: p[4] = rng.below(2) ? 8 : (rng.below(2) ? 12 : uint8_t(rng.next())); break;
                case 1: {  // height or width
                    const size_t at = rng.below(2) ? 5 : 7;
                    uint32_t v = uint32_t(p[at]) << 8 | p[at + 1];
                    static constexpr int kDeltas[] = {-16, -8, -1, 1, 7, 8, 9, 16};
                    v = rng.below(4) ? v + kDeltas[rng.below(8)] : (rng.below(2) ? 0 : rng.below(70000));
                    p[at] = uint8_t(v >> 8);
                    p[at + 1] = uint8_t(v);
                    break;
                }
                case 2: {  // one component's sampling factors
                    const uint32_t comps = p[9];
                    if (comps == 0 || 10 + 3 * comps > f->length) return 0;
                    p[10 + 3 * rng.below(comps) + 1] = kSampling[rng.below(sizeof kSampling)];
                    break;
                }
                case 3: {  // a component's quantisation table or identifier
                    const uint32_t comps = p[9];
                    if (comps == 0 || 10 + 3 * comps > f->length) return 0;
                    const uint32_t c = rng.below(comps);
                    if (rng.below(2)) p[10 + 3 * c + 2] = uint8_t(rng.below(5));
                    else p[10 + 3 * c] = uint8_t(rng.below(2) ? "RGBCMYK"[rng.below(7)] : rng.below(5));
                    break;
                }
                default:
                    p[9] = uint8_t(rng.below(6));
                    break;
            }
            return n;
        }
        case 1: {  // the kind of frame
            const Segment* f = pickOf(0xC0, 0xCF);
            if (!f) return 0;
            static constexpr uint8_t kSof[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC9, 0xCA};
            d[f->pos + 1] = kSof[rng.below(sizeof kSof)];
            return n;
        }
        case 2: {  // a quantisation table
            const Segment* q = pickOf(0xDB, 0xDB);
            if (!q || q->length < 6) return 0;
            uint8_t* p = rng.below(4) ? pickByte(*q, 5) : d + q->pos + 4;
            if (!p) return 0;
            static constexpr uint8_t kValues[] = {0, 1, 2, 255, 0x10, 0x11, 0x04, 0x13};
            *p = rng.below(2) ? kValues[rng.below(sizeof kValues)] : uint8_t(*p + rng.below(5) - 2);
            return n;
        }
        case 3: {  // a Huffman table: class and slot, a code count or a symbol
            const Segment* h = pickOf(0xC4, 0xC4);
            if (!h || h->length < 22) return 0;
            uint8_t* p = d + h->pos;
            switch (rng.below(3)) {
                case 0: p[4] = uint8_t((rng.below(2) << 4) | rng.below(4)); break;
                case 1: p[5 + rng.below(16)] += uint8_t(rng.below(3)) - 1; break;
                default: {
                    uint8_t* s = pickByte(*h, 21);
                    if (!s) return 0;
                    *s = uint8_t(rng.below(2) ? rng.next() : *s ^ (1u << rng.below(8)));
                }
            }
            return n;
        }
        case 4: {  // a scan header
            const Segment* s = pickOf(0xDA, 0xDA);
            if (!s || s->length < 10) return 0;
            uint8_t* p = d + s->pos;
            const uint32_t comps = p[4];
            const size_t tail = 5 + 2 * size_t(comps);
            if (tail + 3 > s->length) return 0;
            switch (rng.below(5)) {
                case 0: p[4] = uint8_t(rng.below(5)); break;
                case 1: if (comps) p[5 + 2 * rng.below(comps)] = uint8_t(rng.below(5)); break;
                case 2: if (comps) p[6 + 2 * rng.below(comps)] = uint8_t(rng.below(4) << 4 | rng.below(4)); break;
                case 3: p[tail + rng.below(2)] = uint8_t(rng.below(2) ? rng.below(64) : rng.next()); break;
                default: p[tail + 2] = uint8_t(rng.below(14) << 4 | rng.below(14)); break;
            }
            return n;
        }
        case 5: {  // the restart interval: changed, or a DRI segment added before a scan
            const Segment* r = pickOf(0xDD, 0xDD);
            static constexpr uint16_t kIntervals[] = {0, 1, 2, 3, 4, 7, 8, 64, 0xFFFF};
            const uint16_t v = kIntervals[rng.below(9)];
            if (r && r->length >= 6 && rng.below(2)) {
                d[r->pos + 4] = uint8_t(v >> 8);
                d[r->pos + 5] = uint8_t(v);
                return n;
            }
            const Segment* s = pickOf(0xDA, 0xDA);
            if (!s) return 0;
            const uint8_t dri[] = {0xFF, 0xDD, 0x00, 0x04, uint8_t(v >> 8), uint8_t(v)};
            return insertBytes(d, n, maxSize, s->pos, dri, sizeof dri);
        }
        case 6: {  // a restart marker put into the entropy data, or one taken out
            const Segment* s = pickOf(0xDA, 0xDA);
            if (!s || s->dataEnd <= s->pos + s->length) return 0;
            const size_t from = s->pos + s->length, to = s->dataEnd;
            if (rng.below(2)) {
                for (size_t i = from; i + 1 < to; ++i)
                    if (d[i] == 0xFF && d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7 && rng.below(3) == 0)
                        return eraseBytes(d, n, i, 2);
            }
            const uint8_t rst[] = {0xFF, uint8_t(0xD0 + rng.below(8))};
            size_t at = from + rng.below(uint32_t(to - from));
            if (at > from && d[at - 1] == 0xFF) --at;  // never split a stuffed byte
            return insertBytes(d, n, maxSize, at, rst, sizeof rst);
        }
        case 7: {  // entropy data changed in place
            const Segment* s = pickOf(0xDA, 0xDA);
            if (!s || s->dataEnd <= s->pos + s->length) return 0;
            const size_t from = s->pos + s->length, len = s->dataEnd - from;
            const size_t at = from + rng.below(uint32_t(len));
            const size_t k = std::min<size_t>(len - (at - from), 1 + rng.below(16));
            LLVMFuzzerMutate(d + at, k, k);
            return n;
        }
        case 8: {  // the stream cut inside its entropy data
            const Segment* s = pickOf(0xDA, 0xDA);
            if (!s || s->dataEnd <= s->pos + s->length) return 0;
            const size_t from = s->pos + s->length;
            return from + rng.below(uint32_t(s->dataEnd - from)) + (rng.below(2) ? 0 : 1);
        }
        case 9: {  // a segment removed
            const Segment& s = segs[1 + rng.below(uint32_t(segs.size() - 1))];
            const size_t end = s.dataEnd ? s.dataEnd : s.pos + s.length;
            return eraseBytes(d, n, s.pos, end - s.pos);
        }
        case 10: {  // a segment repeated (tables before the first scan, scans anywhere)
            const Segment& s = segs[1 + rng.below(uint32_t(segs.size() - 1))];
            const size_t end = s.dataEnd ? s.dataEnd : s.pos + s.length;
            const size_t k = end - s.pos;
            if (n + k > maxSize || k > 65536) return 0;
            std::vector<uint8_t> copy(d + s.pos, d + end);
            return insertBytes(d, n, maxSize, end, copy.data(), k);
        }
        case 11: {  // two neighbouring header segments swapped
            for (size_t k = 1; k + 1 < segs.size(); ++k) {
                const Segment& a = segs[k];
                const Segment& b = segs[k + 1];
                if (a.dataEnd || b.dataEnd || a.length < 4 || b.length < 4 || rng.below(3)) continue;
                std::vector<uint8_t> tmp(d + a.pos, d + b.pos + b.length);
                std::memcpy(d + a.pos, tmp.data() + a.length, b.length);
                std::memcpy(d + a.pos + b.length, tmp.data(), a.length);
                return n;
            }
            return 0;
        }
        case 12: {  // an Adobe segment (transform 0, 1 or 2) or a JFIF segment after SOI
            if (rng.below(2)) {
                const uint8_t adobe[] = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00,
                                         0x64, 0x00, 0x00, 0x00, 0x00, uint8_t(rng.below(3))};
                return insertBytes(d, n, maxSize, 2, adobe, sizeof adobe);
            }
            const uint8_t jfif[] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
                                    0x02, 0x01, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00};
            return insertBytes(d, n, maxSize, 2, jfif, sizeof jfif);
        }
        default: {  // a segment's length
            const Segment& s = segs[1 + rng.below(uint32_t(segs.size() - 1))];
            if (s.length < 4) return 0;
            const uint32_t len = uint32_t(s.length - 2) + rng.below(5) - 2;
            d[s.pos + 2] = uint8_t(len >> 8);
            d[s.pos + 3] = uint8_t(len);
            return n;
        }
    }
}

}  // namespace jpegmut

// Mutates the JPEG stream at data: one or two structure-aware changes, or
// libFuzzer's own byte mutations one time in four (and whenever the stream
// has no markers to work on).
inline size_t mutateJpeg(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    Rng rng(seed);
    if (rng.below(4) != 0) {
        size_t n = size;
        bool changed = false;
        const uint32_t rounds = 1 + rng.below(2);
        for (uint32_t r = 0; r < rounds; ++r) {
            const size_t m = jpegmut::mutateOnce(data, n, maxSize, rng);
            if (m) {
                n = m;
                changed = true;
            }
        }
        if (changed) return n;
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}

}  // namespace tjfuzz
