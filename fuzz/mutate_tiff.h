/*
 * A structure-aware mutator for TIFF files (classic TIFF, either byte
 * order): it finds the directories and their entries and changes what a
 * reader looks at - a field's value, type or count, a value's offset, one
 * element of the strip or tile tables, the byte order of the whole file,
 * the links between directories, an added, removed or repeated field (a
 * rewritten directory appended to the file), bytes inside one strip, the
 * file cut inside its data - so that most mutants still parse and the
 * fuzzer gets past the container into the codecs. A mutation that finds
 * nothing to work on falls back to libFuzzer's own byte mutations.
 *
 * Used by the fuzz targets' LLVMFuzzerCustomMutator.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_drive.h"  // Rng

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace tjfuzz {
namespace tiffmut {

struct Entry {
    size_t pos;  // of the 12-byte entry
    uint16_t tag, type;
    uint32_t count, value;
};

struct Ifd {
    size_t pos;       // of the entry count
    size_t linkFrom;  // where the offset that names this IFD lies
    std::vector<Entry> entries;
};

class File {
public:
    File(uint8_t* d, size_t n) : d_(d), n_(n) {
        if (n < 8) return;
        if (d[0] == 'I' && d[1] == 'I') le_ = true;
        else if (d[0] == 'M' && d[1] == 'M') le_ = false;
        else return;
        if (get16(2) != 42) return;
        ok_ = true;
        size_t link = 4;
        for (int k = 0; k < 8; ++k) {
            const uint32_t off = get32(link);
            if (off == 0 || off + 2 > n_) break;
            bool seen = false;
            for (const Ifd& i : ifds_) seen |= i.pos == off;
            if (seen) break;
            Ifd ifd{off, link, {}};
            const uint16_t count = get16(off);
            for (uint32_t e = 0; e < count && off + 2 + 12 * (e + 1) <= n_; ++e) {
                const size_t p = off + 2 + 12 * e;
                ifd.entries.push_back({p, get16(p), get16(p + 2), get32(p + 4), get32(p + 8)});
            }
            ifds_.push_back(ifd);
            link = off + 2 + 12 * size_t(count);
            if (link + 4 > n_) break;
        }
    }
    bool ok() const { return ok_ && !ifds_.empty(); }
    bool le() const { return le_; }
    std::vector<Ifd>& ifds() { return ifds_; }
    size_t size() const { return n_; }

    uint16_t get16(size_t p) const {
        if (p + 2 > n_) return 0;
        return le_ ? uint16_t(d_[p] | d_[p + 1] << 8) : uint16_t(d_[p] << 8 | d_[p + 1]);
    }
    uint32_t get32(size_t p) const {
        if (p + 4 > n_) return 0;
        return le_ ? uint32_t(d_[p]) | uint32_t(d_[p + 1]) << 8 | uint32_t(d_[p + 2]) << 16 |
                         uint32_t(d_[p + 3]) << 24
                   : uint32_t(d_[p]) << 24 | uint32_t(d_[p + 1]) << 16 |
                         uint32_t(d_[p + 2]) << 8 | uint32_t(d_[p + 3]);
    }
    void put16(size_t p, uint16_t v) {
        if (p + 2 > n_) return;
        if (le_) { d_[p] = uint8_t(v); d_[p + 1] = uint8_t(v >> 8); }
        else { d_[p] = uint8_t(v >> 8); d_[p + 1] = uint8_t(v); }
    }
    void put32(size_t p, uint32_t v) {
        if (p + 4 > n_) return;
        for (int i = 0; i < 4; ++i) d_[p + (le_ ? i : 3 - i)] = uint8_t(v >> (8 * i));
    }
    // The value of an entry of type SHORT (3) or LONG (4) held in the entry.
    void putInline(const Entry& e, uint32_t v) {
        if (e.type == 3) put16(e.pos + 8, uint16_t(v));
        else put32(e.pos + 8, v);
    }

private:
    uint8_t* d_;
    size_t n_;
    bool le_ = true;
    bool ok_ = false;
    std::vector<Ifd> ifds_;
};

inline uint32_t typeSize(uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: case 16: case 17: case 18: return 8;
        default: return 0;
    }
}

// Values worth trying for the fields a reader decides by.
inline uint32_t valueFor(uint16_t tag, Rng& rng) {
    static constexpr uint32_t kCompression[] = {1, 2, 3, 4, 5, 6, 7, 8, 32773, 32946, 34925, 50000, 34676, 0, 9};
    static constexpr uint32_t kPhotometric[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 32844, 7};
    static constexpr uint32_t kBits[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 15, 16, 24, 32, 64, 0};
    static constexpr uint32_t kSamples[] = {1, 2, 3, 4, 5, 6, 0, 255};
    static constexpr uint32_t kSmall[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    static constexpr uint32_t kSub[] = {1, 2, 4, 3};
    static constexpr uint32_t kAny[] = {0, 1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 63, 64, 127, 128,
                                        255, 256, 4095, 4096, 32767, 32768, 65535, 65536,
                                        0x7FFFFFFF, 0xFFFFFFFF};
    auto pick = [&](const uint32_t* v, size_t n) { return v[rng.below(uint32_t(n))]; };
#define TJ_PICK(a) pick(a, sizeof a / sizeof a[0])
    switch (tag) {
        case 259: return TJ_PICK(kCompression);
        case 262: return TJ_PICK(kPhotometric);
        case 258: return TJ_PICK(kBits);
        case 277: return TJ_PICK(kSamples);
        case 284: case 317: case 266: case 339: case 338: case 332: case 274: case 292: case 293:
        case 531: case 254: case 296: case 512:
            return TJ_PICK(kSmall);
        case 530: return TJ_PICK(kSub) | TJ_PICK(kSub) << 16;
        default: return TJ_PICK(kAny);
    }
#undef TJ_PICK
}

// The tags an added field takes, each a field a reader decides by.
inline constexpr uint16_t kAddedTags[] = {254, 258, 259, 262, 266, 274, 277, 278, 284, 292,
                                          293, 317, 322, 323, 332, 338, 339, 530, 531, 512, 347};

// Swaps the byte order of the whole file: header, directories, the values
// they point at (element by element); the image data stay as they are.
inline void swapOrder(uint8_t* d, size_t n, File& f) {
    auto swapAt = [&](size_t p, uint32_t width) {
        if (p + width > n) return;
        std::reverse(d + p, d + p + width);
    };
    for (Ifd& ifd : f.ifds()) {
        for (const Entry& e : ifd.entries) {
            swapAt(e.pos, 2);
            swapAt(e.pos + 2, 2);
            swapAt(e.pos + 4, 4);
            const uint32_t ts = typeSize(e.type);
            const uint64_t bytes = uint64_t(ts) * e.count;
            const uint32_t unit = e.type == 5 || e.type == 10 ? 4 : ts;
            if (bytes <= 4) {
                if (unit > 1)
                    for (uint32_t k = 0; k + unit <= 4 && k < bytes; k += unit) swapAt(e.pos + 8 + k, unit);
            } else {
                swapAt(e.pos + 8, 4);
                if (unit > 1 && e.value < n && bytes <= n - e.value)
                    for (uint64_t k = 0; k < bytes; k += unit) swapAt(size_t(e.value + k), unit);
            }
        }
        swapAt(ifd.pos, 2);
        const size_t next = ifd.pos + 2 + 12 * ifd.entries.size();
        swapAt(next, 4);
    }
    d[0] = d[1] = d[0] == 'I' ? 'M' : 'I';
    swapAt(2, 2);
    swapAt(4, 4);
}

// Appends a copy of ifd with one field added (or replaced), removed or
// repeated, and links the copy in the place of the original.
inline size_t rewriteIfd(uint8_t* d, size_t n, size_t maxSize, File& f, Ifd& ifd, Rng& rng) {
    std::vector<Entry> es = ifd.entries;
    const uint32_t how = rng.below(4);
    if (how == 0 && !es.empty()) {
        es.erase(es.begin() + rng.below(uint32_t(es.size())));
    } else if (how == 1 && !es.empty()) {
        const size_t k = rng.below(uint32_t(es.size()));
        Entry twin = es[k];
        if (twin.type == 3 || twin.type == 4) twin.value = valueFor(twin.tag, rng);
        es.insert(es.begin() + k + 1, twin);
    } else {
        const uint16_t tag = kAddedTags[rng.below(sizeof kAddedTags / sizeof kAddedTags[0])];
        Entry e{0, tag, 3, 1, 0};
        if (tag == 530) e.count = 2;
        if (tag == 278 || tag == 322 || tag == 323 || tag == 254) e.type = 4;
        const uint32_t v = valueFor(tag, rng);
        auto at = std::lower_bound(es.begin(), es.end(), tag,
                                   [](const Entry& a, uint16_t t) { return a.tag < t; });
        if (at != es.end() && at->tag == tag) {
            at->type = e.type;
            at->count = e.count;
            at->value = v;
            at->pos = 0;  // written from its fields
        } else {
            e.value = v;
            es.insert(at, e);
        }
    }
    const size_t start = (n + 1) & ~size_t(1);
    const size_t need = start + 2 + 12 * es.size() + 4;
    if (need > maxSize || es.size() > 0xFFFF) return 0;
    std::memset(d + n, 0, need - n);
    File out(d, need);  // writes with the file's byte order
    const uint32_t next = f.get32(ifd.pos + 2 + 12 * ifd.entries.size());
    out.put16(start, uint16_t(es.size()));
    for (size_t k = 0; k < es.size(); ++k) {
        const size_t p = start + 2 + 12 * k;
        if (es[k].pos) {
            std::memcpy(d + p, d + es[k].pos, 12);
            if (k > 0 && es[k].pos == es[k - 1].pos) {  // a repeated field gets its own value
                if (es[k].type == 3) out.put16(p + 8, uint16_t(es[k].value));
                else if (es[k].type == 4) out.put32(p + 8, es[k].value);
            }
        } else {
            out.put16(p, es[k].tag);
            out.put16(p + 2, es[k].type);
            out.put32(p + 4, es[k].count);
            if (es[k].type == 3 && es[k].count == 2) {
                out.put16(p + 8, uint16_t(es[k].value));
                out.put16(p + 10, uint16_t(es[k].value >> 16));
            } else if (es[k].type == 3) {
                out.put16(p + 8, uint16_t(es[k].value));
            } else {
                out.put32(p + 8, es[k].value);
            }
        }
    }
    out.put32(start + 2 + 12 * es.size(), next);
    out.put32(ifd.linkFrom, uint32_t(start));
    return need;
}

// One structure-aware mutation; returns the new size (0: none was made).
inline size_t mutateOnce(uint8_t* d, size_t n, size_t maxSize, Rng& rng) {
    File f(d, n);
    if (!f.ok()) return 0;
    Ifd& ifd = f.ifds()[rng.below(uint32_t(f.ifds().size()))];
    if (ifd.entries.empty()) return 0;
    Entry& e = ifd.entries[rng.below(uint32_t(ifd.entries.size()))];
    auto strips = [&](uint16_t a, uint16_t b) -> Entry* {
        std::vector<Entry*> t;
        for (Entry& x : ifd.entries)
            if (x.tag == a || x.tag == b) t.push_back(&x);
        return t.empty() ? nullptr : t[rng.below(uint32_t(t.size()))];
    };
    switch (rng.below(12)) {
        case 0:
        case 1: {  // a field's value
            if (typeSize(e.type) * uint64_t(e.count) > 4 || (e.type != 3 && e.type != 4)) {
                Entry* k = nullptr;
                for (Entry& x : ifd.entries)
                    if ((x.type == 3 || x.type == 4) && x.count == 1 && rng.below(2)) k = &x;
                if (!k) return 0;
                f.putInline(*k, valueFor(k->tag, rng));
            } else {
                f.putInline(e, rng.below(4) ? valueFor(e.tag, rng) : e.value + rng.below(5) - 2);
            }
            return n;
        }
        case 2: {  // a field's type
            static constexpr uint16_t kTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 16, 0, 99};
            f.put16(e.pos + 2, kTypes[rng.below(sizeof kTypes / sizeof kTypes[0])]);
            return n;
        }
        case 3: {  // a field's count
            static constexpr uint32_t kCounts[] = {0, 1, 2, 3, 4, 0xFFFF, 0x10000, 0x3FFFFFFF};
            uint32_t c = rng.below(2) ? e.count + rng.below(5) - 2
                                      : kCounts[rng.below(sizeof kCounts / sizeof kCounts[0])];
            f.put32(e.pos + 4, c);
            return n;
        }
        case 4: {  // where a value lies
            if (typeSize(e.type) * uint64_t(e.count) <= 4) return 0;
            static constexpr int kDeltas[] = {-16, -8, -4, -2, -1, 1, 2, 4, 8, 16};
            const uint32_t v = rng.below(3) ? e.value + kDeltas[rng.below(10)]
                                            : rng.below(uint32_t(n + 16));
            f.put32(e.pos + 8, v);
            return n;
        }
        case 5:
        case 6: {  // one element of the strip or tile tables
            Entry* t = strips(rng.below(2) ? 273 : 324, rng.below(2) ? 279 : 325);
            if (!t || (t->type != 3 && t->type != 4) || t->count == 0) return 0;
            const uint32_t ts = typeSize(t->type);
            const uint32_t k = rng.below(t->count);
            size_t p;
            if (uint64_t(ts) * t->count <= 4) p = t->pos + 8 + ts * k;
            else if (t->value < n && uint64_t(t->value) + uint64_t(ts) * t->count <= n) p = t->value + ts * size_t(k);
            else return 0;
            const uint32_t old = ts == 2 ? f.get16(p) : f.get32(p);
            static constexpr int kDeltas[] = {-64, -8, -2, -1, 1, 2, 8, 64};
            uint32_t v;
            switch (rng.below(4)) {
                case 0: v = 0; break;
                case 1: v = uint32_t(n - rng.below(8)); break;
                case 2: v = old / 2; break;
                default: v = old + kDeltas[rng.below(8)]; break;
            }
            if (ts == 2) f.put16(p, uint16_t(v));
            else f.put32(p, v);
            return n;
        }
        case 7:  // byte order
            swapOrder(d, n, f);
            return n;
        case 8: {  // directory links
            const size_t next = ifd.pos + 2 + 12 * ifd.entries.size();
            if (next + 4 > n) return 0;
            const Ifd& other = f.ifds()[rng.below(uint32_t(f.ifds().size()))];
            static const uint32_t kLinks[] = {0, 1, 8};
            const uint32_t v = rng.below(2) ? uint32_t(other.pos)
                                            : rng.below(2) ? kLinks[rng.below(3)]
                                                           : rng.below(uint32_t(n));
            f.put32(next, v);
            return n;
        }
        case 9:
        case 10:  // a field added, removed or repeated
            return rewriteIfd(d, n, maxSize, f, ifd, rng);
        default: {  // bytes inside one strip or tile, or the file cut in it
            Entry* off = strips(273, 324);
            Entry* cnt = strips(279, 325);
            if (!off || !cnt || off->count == 0) return 0;
            const uint32_t k = rng.below(off->count);
            auto element = [&](const Entry& t) -> uint32_t {
                const uint32_t ts = typeSize(t.type);
                if (ts != 2 && ts != 4) return 0;
                if (k >= t.count) return 0;
                size_t p;
                if (uint64_t(ts) * t.count <= 4) p = t.pos + 8 + ts * k;
                else if (t.value < n && uint64_t(t.value) + uint64_t(ts) * t.count <= n) p = t.value + ts * size_t(k);
                else return 0;
                return ts == 2 ? f.get16(p) : f.get32(p);
            };
            const uint32_t at = element(*off), len = element(*cnt);
            if (at >= n || len == 0) return 0;
            const size_t span = std::min<size_t>(len, n - at);
            if (rng.below(8) == 0) return at + rng.below(uint32_t(span)) + 1;  // cut
            LLVMFuzzerMutate(d + at, span, span);
            return n;
        }
    }
}

}  // namespace tiffmut

// Mutates the TIFF file at data (size bytes, room for maxSize): one to three
// structure-aware changes, or libFuzzer's own byte mutations one time in
// four (and whenever the file does not parse as classic TIFF).
inline size_t mutateTiff(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    Rng rng(seed);
    if (rng.below(4) != 0) {
        size_t n = size;
        bool changed = false;
        const uint32_t rounds = 1 + rng.below(3);
        for (uint32_t r = 0; r < rounds; ++r) {
            const size_t m = tiffmut::mutateOnce(data, n, maxSize, rng);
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
