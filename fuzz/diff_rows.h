/*
 * What the differential fuzz targets share: the filter's first section
 * decoded whole through the entry points and turned into plain RGB the way
 * a host shows it, the comparison of two RGB pictures, and the verdict of a
 * comparison with the name it is filed under when it is a finding.
 *
 * Header-only, like fuzz_drive.h, so the regression replay in the test suite
 * judges an input exactly as the fuzz target did.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/driver.h"
#include "host/file_handle.h"

namespace tjfuzz {

// The largest picture either side is asked to decode whole (pixels): a
// 64 KiB input may declare far more, and a difference shows in a small one.
constexpr uint64_t kDiffMaxPixels = 1u << 21;

// A picture as a host shows it: top row first, three bytes a pixel.
struct RgbPicture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint8_t* at(uint32_t x, uint32_t y) { return &rgb[(size_t(y) * width + x) * 3]; }
    const uint8_t* at(uint32_t x, uint32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// What the filter made of the first section.
struct FilterPicture {
    int16_t openStatus = 0;
    int16_t sectionStatus = 0;
    int16_t readStatus = 0;
    uint32_t errors = 0;      // SOReportError calls
    bool complete = false;    // every row of the header arrived
    bool tooLarge = false;    // the header declares more than kDiffMaxPixels
    bool layoutKnown = false; // the header names a layout a host can show
    BitmapHeader header{};
    RgbPicture picture;
    bool failed() const { return openStatus || sectionStatus || readStatus || errors; }
    int16_t status() const {
        return openStatus ? openStatus : sectionStatus ? sectionStatus : readStatus;
    }
};

inline uint32_t bitsAt(const std::vector<uint8_t>& row, uint64_t bit, uint32_t bits) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < bits; ++i, ++bit) {
        const size_t byte = size_t(bit >> 3);
        v = (v << 1) | (byte < row.size() ? (row[byte] >> (7 - (bit & 7))) & 1u : 0u);
    }
    return v;
}

// The delivered rows as a host shows them (the same reading as tjconvert's):
// bilevel 1 for white, WhiteIsZero inverted, grey below 8 bits scaled,
// palette indices looked up, bottom-up rows turned over.
inline bool showRows(const tjhost::SectionResult& s, RgbPicture* out) {
    const BitmapHeader& h = s.header;
    const uint32_t bits = h.bitsPerPixel;
    const bool wiz = (h.flags & kBitmapWhiteIsZero) != 0;
    out->width = h.width;
    out->height = static_cast<uint32_t>(s.rows.size());
    out->rgb.assign(size_t(out->width) * out->height * 3, 0);
    enum { BiLevel, Grey, Palette, Rgb } kind;
    if (h.flags & kBitmapBiLevel) kind = BiLevel;
    else if (h.flags & kBitmapPaletted) kind = Palette;
    else if (h.flags & kBitmapRgb24) kind = Rgb;
    else if (h.flags & kBitmapGreyScale) kind = Grey;
    else return false;
    if (kind == BiLevel && bits != 1) return false;
    if (kind == Grey && (bits == 0 || bits > 8)) return false;
    if (kind == Palette && (bits == 0 || bits > 8)) return false;
    if (kind == Rgb && bits != 24) return false;
    const bool bottomUp = (h.flags & kBitmapBottomUpRows) != 0;
    for (uint32_t y = 0; y < out->height; ++y) {
        const auto& row = s.rows[bottomUp ? out->height - 1 - y : y];
        for (uint32_t x = 0; x < out->width; ++x) {
            uint8_t* p = out->at(x, y);
            switch (kind) {
                case BiLevel: {
                    uint32_t v = bitsAt(row, x, 1);
                    if (wiz) v ^= 1;
                    p[0] = p[1] = p[2] = v ? 255 : 0;
                    break;
                }
                case Grey: {
                    const uint32_t max = (1u << bits) - 1;
                    uint32_t v = bitsAt(row, uint64_t(x) * bits, bits);
                    if (wiz) v = max - v;
                    p[0] = p[1] = p[2] = static_cast<uint8_t>((v * 255 + max / 2) / max);
                    break;
                }
                case Palette: {
                    const uint32_t i = bitsAt(row, uint64_t(x) * bits, bits);
                    if (i < s.palette.size()) {
                        p[0] = s.palette[i].red;
                        p[1] = s.palette[i].green;
                        p[2] = s.palette[i].blue;
                    }
                    break;
                }
                case Rgb:
                    for (int c = 0; c < 3; ++c) {
                        const size_t b = size_t(x) * 3 + c;
                        p[c] = b < row.size() ? row[b] : 0;
                    }
                    break;
            }
        }
    }
    return true;
}

// Decodes the first section of a file whole (the host never asks to stop).
inline FilterPicture filterFirstSection(const std::shared_ptr<tjhost::Filter>& filter,
                                        const uint8_t* data, size_t size, uint16_t fileType) {
    FilterPicture fp;
    auto file = tjhost::memoryView(data, size);
    tjhost::Stream s(filter, file->handle(), fileType);
    fp.openStatus = s.open();
    if (fp.openStatus != 0) return fp;  // released without a close
    fp.sectionStatus = s.section();
    fp.header = s.current.header;
    if (fp.sectionStatus == 0) {
        const BitmapHeader& h = s.current.header;
        if (uint64_t(h.width) * h.height > kDiffMaxPixels || h.width == 0 || h.height == 0) {
            // One read call tells whether the image is refused.
            fp.tooLarge = true;
            s.rowsPerRead = 1;
            fp.readStatus = s.read();
        } else {
            // A status of a read call (a strip cut short, damaged data) is
            // kept and the host reads on, as the filter's statuses allow,
            // while the calls make progress.
            // A call that reports a cut strip delivers its row with the next
            // call, so two calls in a row without progress end the reading.
            int stuck = 0;
            for (uint32_t calls = 0; !s.sectionDone() && stuck < 2 && calls <= 2 * h.height + 8; ++calls) {
                const size_t rowsBefore = s.current.rows.size();
                const size_t breaksBefore = s.current.breaks.size();
                const int16_t st = s.read();
                if (st != 0 && fp.readStatus == 0) fp.readStatus = st;
                const bool progress = s.current.rows.size() != rowsBefore ||
                                      s.current.breaks.size() != breaksBefore;
                stuck = progress ? 0 : stuck + 1;
            }
            fp.complete = s.current.rows.size() == h.height;
            fp.layoutKnown = showRows(s.current, &fp.picture);
        }
    }
    fp.errors = s.current.errors;
    s.close();
    return fp;
}

// How far apart two pictures of the same size are.
struct Distance {
    uint32_t worst = 0;
    double mean = 0;
    uint32_t worstX = 0, worstY = 0;
    int worstChannel = 0;
};

inline Distance distance(const RgbPicture& a, const RgbPicture& b) {
    Distance d;
    uint64_t total = 0;
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int diff = std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
                total += uint32_t(diff);
                if (uint32_t(diff) > d.worst) {
                    d.worst = uint32_t(diff);
                    d.worstX = x;
                    d.worstY = y;
                    d.worstChannel = c;
                }
            }
    const uint64_t n = uint64_t(a.width) * a.height * 3;
    d.mean = n ? double(total) / double(n) : 0;
    return d;
}

// The outcome of judging one input.
enum class Verdict {
    NotCompared,  // the peer did not read it without an error, or it is too large
    Agrees,       // equal, or within the bound of its kind and rules
    Refused,      // the filter refused a kind it documents as refused
    Differs,      // a finding
};

struct Judgement {
    Verdict verdict = Verdict::NotCompared;
    bool peerWarned = false;
    std::string kind;    // short name of the image kind ("lzw-rgb8", ...)
    std::string what;    // the finding's name: what differs ("rows", "height", ...)
    std::string detail;  // one line for the finding's log
    std::vector<const char*> rules;  // the rules the comparison applied
    // A finding the target writes out (a warning of the peer makes a
    // difference counted only).
    bool isFinding() const { return verdict == Verdict::Differs && !peerWarned; }
};

// The counts a target prints when it ends, and the findings it writes out:
// each input that differs (where the peer did not warn: those are counted
// only) goes to DIR/<what>-<kind>-<hash> (DIR from the
// environment variable TJ_DIFF_FINDINGS, default "diff-findings"), at most a
// few files for each name so that one difference does not fill the disk.
class Tally {
public:
    // TJ_DIFF_VERBOSE set: one line for every input (for replaying a few).
    explicit Tally(const char* target) : target_(target), verbose_(std::getenv("TJ_DIFF_VERBOSE") != nullptr) {}
    ~Tally() { print(); }

    void add(const Judgement& j, const uint8_t* data, size_t size) {
        ++inputs_;
        if (verbose_) {
            static const char* const kVerdicts[] = {"not compared", "agrees", "refused", "differs"};
            std::string rules;
            for (const char* r : j.rules) rules += std::string(" ") + r;
            std::fprintf(stderr, "%s: %s %s%s%s [%s] %s\n", target_,
                         kVerdicts[static_cast<int>(j.verdict)], j.kind.c_str(),
                         j.peerWarned ? " (peer warned)" : "", j.what.empty() ? "" : (" " + j.what).c_str(),
                         rules.c_str(), j.detail.c_str());
        }
        switch (j.verdict) {
            case Verdict::NotCompared: ++notCompared_; break;
            case Verdict::Agrees: ++agrees_; break;
            case Verdict::Refused: ++refused_; ++refusedBy_[j.what]; break;
            case Verdict::Differs:
                if (j.peerWarned) ++differsWarned_;
                else ++findings_;
                break;
        }
        if (j.peerWarned && j.verdict != Verdict::NotCompared) ++warnedCompared_;
        for (const char* r : j.rules) ++rules_[r];
        if (j.isFinding()) write(j, data, size);
        if (inputs_ % 200000 == 0) print();
    }

    void print() const {
        std::fprintf(stderr,
                     "%s: %llu inputs: %llu not compared, %llu agree, %llu refused by the "
                     "filter, %llu findings; peer warned on %llu compared (%llu of them "
                     "differ, counted only)\n",
                     target_, ull(inputs_), ull(notCompared_), ull(agrees_), ull(refused_),
                     ull(findings_), ull(warnedCompared_), ull(differsWarned_));
        for (const auto& [status, n] : refusedBy_)
            std::fprintf(stderr, "%s:   refused %s: %llu\n", target_, status.c_str(), ull(n));
        for (const auto& [rule, n] : rules_)
            std::fprintf(stderr, "%s:   rule %s applied: %llu\n", target_, rule.c_str(), ull(n));
    }

private:
    static unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

    void write(const Judgement& j, const uint8_t* data, size_t size) {
        const std::string name = j.what + "-" + j.kind;
        if (written_[name]++ >= 8) return;
        uint64_t h = 0xcbf29ce484222325ull;
        for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
        const char* dir = std::getenv("TJ_DIFF_FINDINGS");
        const std::string base = std::string(dir && *dir ? dir : "diff-findings") + "/";
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", ull(h));
        const std::string path = base + name + "-" + hex;
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
        if (FILE* log = std::fopen((base + "findings.log").c_str(), "a")) {
            std::fprintf(log, "%s-%s: %s\n", name.c_str(), hex, j.detail.c_str());
            std::fclose(log);
        }
        std::fprintf(stderr, "%s: finding %s: %s\n", target_, path.c_str(), j.detail.c_str());
    }

    const char* target_;
    bool verbose_;
    uint64_t inputs_ = 0, notCompared_ = 0, agrees_ = 0, refused_ = 0, findings_ = 0;
    uint64_t warnedCompared_ = 0, differsWarned_ = 0;
    std::map<std::string, uint64_t> refusedBy_;
    std::map<std::string, uint64_t> rules_;
    std::map<std::string, uint32_t> written_;
};

}  // namespace tjfuzz
