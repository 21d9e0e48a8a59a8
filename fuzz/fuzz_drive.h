/*
 * A bounded host for hostile input: drives one stream through the filter's
 * entry points as a host does (open, every section, every row, a few tells
 * and seeks, close), with the break policy and the positions chosen by a
 * seed. The fuzz targets, the hostile-file sweep, the regression replay and
 * the parallel test all drive the filter through this one routine.
 *
 * The host's own work is bounded (rows, bytes of rows, sections, seeks), as
 * a real host that shows a few pages would be: a small file may declare an
 * image of 65535 x 65535 pixels, and the filter may deliver every row of it,
 * but a fuzzer cannot wait for four billion pixels. Every bound is on what
 * the host asks for, never on what the filter does inside one call.
 *
 * Header-only, so the fuzz build needs no test-support library.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/driver.h"
#include "host/file_handle.h"
#include "host/nebo_ut.h"

namespace tjfuzz {

// What the host is willing to ask for in one stream.
struct Budget {
    uint64_t rows = 20000;             // rows delivered, all sections together
    uint64_t rowBytes = 2u << 20;      // bytes of those rows
    uint32_t sections = 64;            // VwStreamSection calls
    uint32_t seeks = 8;                // VwStreamSeek calls
    uint32_t positionsKept = 4;        // positions remembered for seeks
};

struct Outcome {
    int16_t openStatus = 0;
    uint32_t sections = 0;       // sections that set up (status 0)
    uint32_t sectionFailures = 0;
    uint64_t rows = 0;           // rows delivered (seeks make some twice)
    uint32_t tells = 0;
    uint32_t seeks = 0;
    uint32_t errors = 0;         // SOReportError calls
    uint32_t readCalls = 0;
    bool budgetSpent = false;
    bool streamDone = false;     // the filter signalled code 2
    uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a of every row, in order
    // Every row, in order, when the caller asked to keep them.
    std::vector<std::vector<uint8_t>> rowsKept;
};

// The plan a seed makes: how rows are paced and when positions are taken.
struct Plan {
    uint32_t seed = 1;
    bool positions = true;   // take positions and return to them
    bool keepRows = false;   // keep every delivered row in the outcome
    Budget budget;
    // Called after every entry-point call (tests sample the heap with it).
    std::function<void()> afterCall;
};

// A small deterministic generator (splitmix64), so a plan replays exactly.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed * 0x9e3779b97f4a7c15ull + 1) {}
    uint32_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
    }
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }

private:
    uint64_t state_;
};

inline void mix(uint64_t* h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        *h ^= p[i];
        *h *= 0x100000001b3ull;
    }
}

namespace detail {

struct Saved {
    std::vector<uint8_t> area;
    BitmapHeader header;  // the header of the section the position is in
};

// Takes the rows one read call delivered off the stream: counts, hashes and
// (when asked) keeps them, so the host's memory does not grow with the image.
inline void collect(tjhost::Stream& s, Outcome* out, bool keep) {
    for (auto& row : s.current.rows) {
        mix(&out->digest, row.data(), row.size());
        out->rows++;
        if (keep) out->rowsKept.push_back(std::move(row));
    }
    s.current.rows.clear();
}

}  // namespace detail

// Drives one stream over the handle. The handle must stay valid meanwhile.
inline Outcome drive(const std::shared_ptr<tjhost::Filter>& filter, HostFileHandle file,
                     uint16_t fileType, const Plan& plan) {
    static constexpr uint32_t kPaces[] = {1, 1, 2, 3, 8, 17, 64, 1000, 65535};
    Outcome out;
    Rng rng(plan.seed);
    const Budget& b = plan.budget;
    tjhost::Stream s(filter, file, fileType);
    auto called = [&] {
        if (plan.afterCall) plan.afterCall();
    };
    out.openStatus = s.open();
    called();
    // A failed open leaves no stream to close: the record is released
    // (VwFreeProc) as it is.
    if (out.openStatus != 0) return out;
    std::vector<detail::Saved> saved;
    uint64_t bytes = 0;
    uint32_t sectionCalls = 0;
    bool needSection = true;
    for (;;) {
        if (needSection) {
            if (sectionCalls++ >= b.sections) break;
            const int16_t st = s.section();
            called();
            out.errors += s.current.errors;
            if (st != 0) {
                out.sectionFailures++;
                break;
            }
            out.sections++;
            needSection = false;
        }
        // Rows of the current section, paced by the plan.
        int stuck = 0;
        while (!s.sectionDone() && stuck < 2) {
            const size_t rowBytes = s.current.rowBytes() ? s.current.rowBytes() : 1;
            if (out.rows >= b.rows || bytes + rowBytes > b.rowBytes) {
                out.budgetSpent = true;
                break;
            }
            if (plan.positions) {
                const uint32_t pick = rng.below(16);
                if (pick < 3 && saved.size() < b.positionsKept) {
                    saved.push_back({s.position(), s.current.header});
                    out.tells++;
                } else if (pick == 3 && !saved.empty() && out.seeks < b.seeks) {
                    const detail::Saved& p = saved[rng.below(static_cast<uint32_t>(saved.size()))];
                    // Rows after the seek belong to the position's section.
                    s.current.header = p.header;
                    const uint32_t errorsBefore = s.current.errors;
                    s.seek(p.area);
                    called();
                    out.errors += s.current.errors - errorsBefore;
                    out.seeks++;
                    stuck = 0;
                    continue;
                }
            }
            uint64_t allow = b.rows - out.rows;
            const uint64_t byBytes = (b.rowBytes - bytes) / rowBytes;
            if (byBytes < allow) allow = byBytes;
            uint32_t pace = kPaces[rng.below(sizeof kPaces / sizeof kPaces[0])];
            if (pace > allow) pace = static_cast<uint32_t>(allow ? allow : 1);
            s.rowsPerRead = pace;
            // On the TIFF path any nonzero answer stops; the JPEG path
            // stops on 1 only, so it always gets 1.
            s.stopAnswer = fileType == kFileTypeJfif ? 1 : (rng.below(4) == 0 ? 2 : 1);
            const size_t breaksBefore = s.current.breaks.size();
            const uint32_t errorsBefore = s.current.errors;
            s.read();
            called();
            out.readCalls++;
            out.errors += s.current.errors - errorsBefore;
            const size_t delivered = s.current.rows.size();
            bytes += delivered * rowBytes;
            detail::collect(s, &out, plan.keepRows);
            if (delivered == 0 && s.current.breaks.size() == breaksBefore) ++stuck;
            else stuck = 0;
        }
        if (out.budgetSpent || !s.sectionDone()) break;
        if (s.lastBreak() == kBreakStreamDone) out.streamDone = true;
        if (s.lastBreak() != kBreakSectionFollows) break;
        needSection = true;
    }
    s.close();
    return out;
}

inline Outcome driveBytes(const std::shared_ptr<tjhost::Filter>& filter, const uint8_t* data,
                          size_t size, uint16_t fileType, const Plan& plan) {
    auto file = tjhost::memoryView(data, size);
    return drive(filter, file->handle(), fileType, plan);
}

// ---- the inputs of the fuzz targets ----------------------------------------

// TIFF target: byte 0 chooses the type (bit 0: 1504 or 1501), whether the
// host refuses LZW images (bit 7: option 273246, so that bailing out of a
// section is fuzzed too) and the plan (bits 1 to 6); the rest is the file.
inline Outcome runTiffInput(const std::shared_ptr<tjhost::Filter>& filter, const uint8_t* data,
                            size_t size) {
    if (size < 1) return {};
    Plan plan;
    plan.seed = (data[0] >> 1) & 0x3F;
    const uint16_t type = (data[0] & 1) ? kFileTypeTiffBehindHeader : kFileTypeTiff;
    const bool refuseLzw = (data[0] & 0x80) != 0;
    if (refuseLzw) UTSetGlobalOption(kOptionRefuseLzw, 1);
    Outcome out = driveBytes(filter, data + 1, size - 1, type, plan);
    if (refuseLzw) UTClearGlobalOption(kOptionRefuseLzw);
    return out;
}

// JFIF target: byte 0 chooses the plan; the rest is the file.
inline Outcome runJfifInput(const std::shared_ptr<tjhost::Filter>& filter, const uint8_t* data,
                            size_t size) {
    if (size < 1) return {};
    Plan plan;
    plan.seed = data[0];
    return driveBytes(filter, data + 1, size - 1, kFileTypeJfif, plan);
}

// ---- the save-area target ---------------------------------------------------

// A valid file the save-area target decodes while it is handed positions.
struct Fixture {
    std::vector<uint8_t> bytes;
    uint16_t fileType = kFileTypeTiff;
};

// The save-area target's fixtures: these seed files of the TIFF and JFIF
// targets (valid files behind their selector byte). The list only grows at
// its end, so that byte 0 of a saved input below the list's length names
// the same file when seeds are added (regression inputs keep it so).
inline constexpr const char* kPositionFixtureFiles[] = {
    "tiff/tiff-eps-header",       "tiff/tiff-fax-g3-1d",        "tiff/tiff-fax-g3-2d",
    "tiff/tiff-fax-g4",           "tiff/tiff-fax-mh",           "tiff/tiff-lzw-grey8",
    "tiff/tiff-lzw-rgb-predictor", "tiff/tiff-multi-subifds",   "tiff/tiff-none-bilevel",
    "tiff/tiff-none-cmyk",        "tiff/tiff-none-grey8",       "tiff/tiff-none-grey8-be",
    "tiff/tiff-none-rgb",         "tiff/tiff-packbits-grey8",   "tiff/tiff-packbits-palette4",
    "tiff/tiff-packbits-rgba",    "jfif/jpeg-420",              "jfif/jpeg-420-restarts",
    "jfif/jpeg-444",              "jfif/jpeg-grey",
    // Added later, at the end, so that earlier indices keep their files.
    "tiff/tiff-jpeg-c6-fields",   "tiff/tiff-jpeg-c7-tables",   "tiff/tiff-jpeg-interchange",
    "tiff/tiffcp-g3-1d-fill",     "tiff/tiffcp-g3-2d-lsb2msb",  "tiff/tiffcp-g4-lsb2msb",
    "jfif/jpeg-411-sof1",         "jfif/jpeg-422-adobe-rgb",    "jfif/jpeg-macbinary",
};

inline std::vector<Fixture> loadPositionFixtures(const std::string& sourceDir) {
    std::vector<Fixture> out;
    for (const char* name : kPositionFixtureFiles) {
        std::vector<uint8_t> bytes;
        const std::string path = sourceDir + "/fuzz/corpus/" + name;
        if (!tjhost::readWholeFile(path, &bytes) || bytes.size() < 2) continue;
        Fixture f;
        f.fileType = name[0] == 'j' ? kFileTypeJfif
                     : (bytes[0] & 1) ? kFileTypeTiffBehindHeader
                                      : kFileTypeTiff;
        f.bytes.assign(bytes.begin() + 1, bytes.end());
        out.push_back(std::move(f));
    }
    return out;
}

// A position from the middle of the first section of each fixture: what a
// host hands back when it mixes up its streams.
inline std::vector<std::vector<uint8_t>> takeForeignAreas(
    const std::shared_ptr<tjhost::Filter>& filter, const std::vector<Fixture>& fixtures) {
    std::vector<std::vector<uint8_t>> areas;
    for (const Fixture& fx : fixtures) {
        auto file = tjhost::memoryView(fx.bytes.data(), fx.bytes.size());
        tjhost::Stream s(filter, file->handle(), fx.fileType);
        if (s.open() != 0) continue;  // released without a close
        if (s.section() == 0) {
            s.rowsPerRead = 3;
            s.read();
            areas.push_back(s.position());
        }
        s.close();
    }
    return areas;
}

// Save-area target. Byte 0 chooses the fixture. Then a list of operations
// on one stream of that fixture, each one byte followed by its operands:
//   0 read one call, pace = next byte % 9 + 1
//   1 take a position and keep it (up to four)
//   2 return to a kept position after changing some bytes: next byte k
//     chooses the position, the next byte n (% 8 + 1) the number of
//     changes, each a 16-bit offset into the area and a byte to xor there
//   3 return to a save area made of the next bytes (what is missing: 0)
//   4 return to a save area of all ones
//   5 return to a position taken in a stream of another fixture
//   6 return to a kept position with one 32-bit word set to the next four
//     bytes, at the word index of the byte after them
//   7 the next section (when the current one is done)
// After the list, the rest of the stream is read under the usual budget.
inline void runPositionsInput(const std::shared_ptr<tjhost::Filter>& filter,
                              const std::vector<Fixture>& fixtures,
                              const std::vector<std::vector<uint8_t>>& foreignAreas,
                              const uint8_t* data, size_t size) {
    if (size < 1 || fixtures.empty()) return;
    const Fixture& fx = fixtures[data[0] % fixtures.size()];
    auto file = tjhost::memoryView(fx.bytes.data(), fx.bytes.size());
    tjhost::Stream s(filter, file->handle(), fx.fileType);
    if (s.open() != 0) return;  // released without a close
    if (s.section() != 0) {
        s.close();
        return;
    }
    Outcome out;
    std::vector<detail::Saved> saved;
    size_t at = 1;
    auto take = [&](size_t n) -> const uint8_t* {
        if (at + n > size) return nullptr;
        const uint8_t* p = data + at;
        at += n;
        return p;
    };
    const size_t areaSize = s.saveAreaSize();
    uint32_t reads = 0, sections = 1;
    // After a seek to a changed or foreign area the host cannot know which
    // image's rows come next, so it takes no bytes from them (the filter's
    // own buffers are still checked by the sanitizers).
    auto doSeek = [&](const std::vector<uint8_t>& area) {
        s.current.header.width = 0;
        s.seek(area);
    };
    while (at < size && reads < 256) {
        const uint8_t op = data[at++] % 8;
        switch (op) {
            case 0: {
                const uint8_t* p = take(1);
                s.rowsPerRead = p ? p[0] % 9 + 1 : 1;
                s.stopAnswer = 1;
                s.read();
                detail::collect(s, &out, false);
                ++reads;
                break;
            }
            case 1:
                if (saved.size() < 4) saved.push_back({s.position(), s.current.header});
                break;
            case 2: {
                const uint8_t* p = take(2);
                if (!p || saved.empty()) break;
                detail::Saved pos = saved[p[0] % saved.size()];
                const int changes = p[1] % 8 + 1;
                for (int i = 0; i < changes; ++i) {
                    const uint8_t* c = take(3);
                    if (!c) break;
                    const size_t off = (size_t(c[0]) | size_t(c[1]) << 8) % pos.area.size();
                    pos.area[off] ^= c[2] ? c[2] : 0x80;
                }
                doSeek(pos.area);
                break;
            }
            case 3: {
                std::vector<uint8_t> area(areaSize, 0);
                const size_t n = size - at < areaSize ? size - at : areaSize;
                std::memcpy(area.data(), data + at, n);
                at += n;
                doSeek(area);
                break;
            }
            case 4:
                doSeek(std::vector<uint8_t>(areaSize, 0xFF));
                break;
            case 5:
                if (!foreignAreas.empty()) {
                    const uint8_t* p = take(1);
                    doSeek(foreignAreas[(p ? p[0] : 0) % foreignAreas.size()]);
                }
                break;
            case 6: {
                const uint8_t* p = take(6);
                if (!p || saved.empty()) break;
                detail::Saved pos = saved[p[0] % saved.size()];
                const size_t words = pos.area.size() / 4;
                if (words) std::memcpy(&pos.area[(p[5] * 7u % words) * 4], p + 1, 4);
                doSeek(pos.area);
                break;
            }
            case 7:
                if (s.sectionDone() && s.lastBreak() == kBreakSectionFollows && sections < 16) {
                    ++sections;
                    if (s.section() != 0) {
                        s.close();
                        return;
                    }
                }
                break;
        }
    }
    // The rest of the stream, as a host that reads on after the last seek.
    Budget b;
    uint64_t rows = 0;
    for (int round = 0; round < 64 && rows < b.rows; ++round) {
        int stuck = 0;
        while (!s.sectionDone() && stuck < 2 && rows < b.rows) {
            s.rowsPerRead = 64;
            s.stopAnswer = 1;
            s.read();
            const size_t n = s.current.rows.size();
            rows += n;
            detail::collect(s, &out, false);
            stuck = n == 0 ? stuck + 1 : 0;
        }
        if (!s.sectionDone() || s.lastBreak() != kBreakSectionFollows || sections >= 16) break;
        ++sections;
        if (s.section() != 0) break;
    }
    s.close();
}

}  // namespace tjfuzz
