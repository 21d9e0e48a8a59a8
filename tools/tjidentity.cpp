/*
 * tjidentity: records what a build of the filter delivers for a fixed set of
 * inputs, as text, so that two builds (before and after a change that must
 * not change behaviour) can be compared line by line.
 *
 *   tjidentity --filter LIB --tjconvert BIN --out DIR [--sweep] FILE_OR_DIR...
 *
 * For every whole file given (directories are walked; files of the fuzz
 * corpora, whose first byte is the fuzz target's selector, are replayed as
 * the fuzz targets replay them) it writes one record in DIR: the output and
 * exit code of `tjconvert --info --verify --json`, each section's status, header,
 * palette, break codes and error reports, a hash of every delivered row, and
 * for every position (one is taken before every row) the hash and count of
 * the rows delivered after returning to it, to the end of the stream.
 * Inputs named "hostile:" are the sweep fixtures of tests/e2e, built in
 * memory; with --sweep, every prefix of each and the sweep's single-byte
 * corruptions are decoded through the fuzz host too, one line each.
 *
 * tools/identity_check.sh drives it for two builds and compares the records.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "e2e/hostile_fixtures.h"
#include "fuzz/fuzz_drive.h"
#include "host/decode.h"
#include "host/driver.h"
#include "host/file_handle.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string filter;
    std::string tjconvert;
    std::string out;
    bool sweep = false;
    std::vector<std::string> inputs;
};

// Positions replayed per section at most (spread evenly over its rows), and
// rows read after one position at most: records stay quick for big pages.
constexpr size_t kMaxPositionsPerSection = 256;
constexpr size_t kMaxRowsAfterPosition = 20000;
constexpr size_t kMaxSections = 200;

uint64_t fnv(const uint8_t* p, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string hex(uint64_t v) {
    char b[20];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

std::string safeName(std::string n) {
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') c = '_';
    return n;
}

std::string shellQuote(const std::string& s) {
    std::string o = "'";
    for (char c : s) o += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return o + "'";
}

std::string run(const std::string& cmd, int* rc) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        *rc = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string headerText(const BitmapHeader& h) {
    char b[200];
    std::snprintf(b, sizeof b, "size %u flags %u %ux%u band %ux%u bpp %u planes %u dpi %ux%u",
                  h.size, h.flags, h.width, h.height, h.bandWidth, h.bandRows, h.bitsPerPixel,
                  h.planes, h.xDpi, h.yDpi);
    return b;
}

std::string breaksText(const std::vector<uint32_t>& breaks) {
    // Runs of one code are written once with their length.
    std::string o;
    for (size_t i = 0; i < breaks.size();) {
        size_t j = i;
        while (j < breaks.size() && breaks[j] == breaks[i]) ++j;
        char run[32];
        if (j - i > 1)
            std::snprintf(run, sizeof run, " %ux%zu", breaks[i], j - i);
        else
            std::snprintf(run, sizeof run, " %u", breaks[i]);
        o += run;
        i = j;
    }
    return o;
}

struct Taken {
    size_t section;
    size_t row;
    std::vector<uint8_t> area;
};

// Reads the current section to its end, one row per read call, taking a
// position before each read; rows are hashed into `hashes`.
void readSection(tjhost::Stream& s, std::vector<uint64_t>* hashes, std::vector<Taken>* taken,
                 size_t section, std::string* log) {
    int stuck = 0;
    while (!s.sectionDone() && stuck < 2 && s.current.rows.size() < 70000) {
        if (taken) taken->push_back({section, s.current.rows.size(), s.position()});
        const size_t before = s.current.rows.size();
        const size_t breaks = s.current.breaks.size();
        const int16_t st = s.read();
        if (st != 0 && log) *log += " read" + std::to_string(before) + "=" + std::to_string(st);
        for (size_t i = before; i < s.current.rows.size(); ++i)
            hashes->push_back(fnv(s.current.rows[i].data(), s.current.rows[i].size()));
        // Rows are not kept: a large page would hold them all otherwise.
        for (size_t i = before; i < s.current.rows.size(); ++i) std::vector<uint8_t>().swap(s.current.rows[i]);
        stuck = (s.current.rows.size() == before && s.current.breaks.size() == breaks) ? stuck + 1 : 0;
    }
}

// The record of one whole file.
std::string recordFile(const std::shared_ptr<tjhost::Filter>& filter, const Options& opt,
                       const std::string& name, const std::string& path,
                       const std::vector<uint8_t>& bytes, uint16_t type) {
    std::string o = "file " + name + " bytes " + std::to_string(bytes.size()) + " type " +
                    std::to_string(type) + " hash " + hex(fnv(bytes.data(), bytes.size())) + "\n";
    if (!path.empty() && !opt.tjconvert.empty()) {
        int rc = 0;
        const std::string json = run(shellQuote(opt.tjconvert) + " --info --verify --json --type " +
                                         (type == kFileTypeJfif ? "jfif" : type == kFileTypeTiffBehindHeader ? "eps" : "tiff") +
                                         " " + shellQuote(path) + " 2>/dev/null",
                                     &rc);
        // The file name in the report is the caller's path: only the rest counts.
        std::string j = json;
        const std::string quoted = "\"" + path + "\"";
        for (size_t at; (at = j.find(quoted)) != std::string::npos;) j.replace(at, quoted.size(), "\"FILE\"");
        o += "info rc " + std::to_string(rc) + " " + j + (j.empty() || j.back() != '\n' ? "\n" : "");
    }

    auto file = tjhost::memoryView(bytes.data(), bytes.size());
    tjhost::Stream s(filter, file->handle(), type);
    s.rowsPerRead = 1;  // a read call per row, so that a position lies before every row
    const int16_t open = s.open();
    o += "open " + std::to_string(open) + " \"" + s.info.typeName + "\" save " +
         std::to_string(s.saveAreaSize()) + "\n";
    if (open != 0) {
        s.close();
        return o;
    }
    std::vector<std::vector<uint64_t>> rows;
    std::vector<Taken> taken;
    for (size_t n = 0; n < kMaxSections; ++n) {
        const int16_t st = s.section();
        o += "section " + std::to_string(n + 1) + " status " + std::to_string(st);
        if (s.current.haveHeader) o += " " + headerText(s.current.header);
        if (!s.current.palette.empty()) {
            uint64_t h = 0xcbf29ce484222325ull;
            for (const auto& c : s.current.palette) {
                const uint8_t rgb[3] = {c.red, c.green, c.blue};
                h = fnv(rgb, 3, h);
            }
            o += " palette " + std::to_string(s.current.palette.size()) + " " + hex(h);
        }
        if (st != 0) {
            o += " errors " + std::to_string(s.current.errors) + "\n";
            break;
        }
        rows.emplace_back();
        std::string log;
        readSection(s, &rows.back(), &taken, n, &log);
        o += " kind " + std::to_string(s.current.sectionKindCalls) + " errors " +
             std::to_string(s.current.errors) + " breaks" + breaksText(s.current.breaks) + log +
             " done " + std::to_string(s.sectionDone()) + "\n";
        o += "rows " + std::to_string(rows.back().size()) + "\n";
        for (size_t i = 0; i < rows.back().size(); ++i)
            o += hex(rows.back()[i]) + ((i % 8 == 7 || i + 1 == rows.back().size()) ? "\n" : " ");
        if (!s.sectionDone() || s.lastBreak() != kBreakSectionFollows) break;
    }

    // Returning to positions: an even spread over each section's rows.
    std::vector<Taken> chosen;
    for (size_t sec = 0; sec < rows.size(); ++sec) {
        std::vector<const Taken*> in;
        for (const auto& t : taken)
            if (t.section == sec) in.push_back(&t);
        const size_t n = in.size();
        const size_t keep = std::min(n, kMaxPositionsPerSection);
        for (size_t k = 0; k < keep; ++k) {
            const size_t i = keep == n ? k : (k * (n - 1)) / (keep - 1 ? keep - 1 : 1);
            chosen.push_back(*in[i]);
        }
    }
    // Backwards, so every seek goes somewhere the live decoder is not.
    std::reverse(chosen.begin(), chosen.end());
    for (const auto& t : chosen) {
        const int16_t st = s.seek(t.area);
        uint64_t h = 0xcbf29ce484222325ull;
        size_t count = 0;
        std::string log;
        std::vector<uint32_t> breaks;
        for (size_t sec = t.section; sec < rows.size(); ++sec) {
            s.current = tjhost::SectionResult{};
            std::vector<uint64_t> got;
            int stuck = 0;
            while (!s.sectionDone() && stuck < 2 && count + got.size() < kMaxRowsAfterPosition) {
                const size_t before = s.current.rows.size();
                const int16_t r = s.read();
                if (r != 0) log += " read=" + std::to_string(r);
                for (size_t i = before; i < s.current.rows.size(); ++i)
                    got.push_back(fnv(s.current.rows[i].data(), s.current.rows[i].size()));
                for (size_t i = before; i < s.current.rows.size(); ++i) std::vector<uint8_t>().swap(s.current.rows[i]);
                stuck = s.current.rows.size() == before ? stuck + 1 : 0;
            }
            for (uint64_t g : got) h = fnv(reinterpret_cast<const uint8_t*>(&g), sizeof g, h);
            count += got.size();
            breaks.insert(breaks.end(), s.current.breaks.begin(), s.current.breaks.end());
            if (!s.sectionDone() || s.lastBreak() != kBreakSectionFollows || count >= kMaxRowsAfterPosition) break;
            if (sec + 1 < rows.size()) {
                const int16_t ss = s.section();
                if (ss != 0) {
                    log += " section=" + std::to_string(ss);
                    break;
                }
            }
        }
        o += "position " + std::to_string(t.section + 1) + ":" + std::to_string(t.row) + " seek " +
             std::to_string(st) + " rows " + std::to_string(count) + " " + hex(h) + " breaks" +
             breaksText(breaks) + log + "\n";
    }
    s.close();
    return o;
}

std::string outcomeText(const tjfuzz::Outcome& r) {
    char b[220];
    std::snprintf(b, sizeof b, "open %d sections %u failures %u rows %llu tells %u seeks %u errors %u reads %u spent %d done %d %s",
                  r.openStatus, r.sections, r.sectionFailures, static_cast<unsigned long long>(r.rows),
                  r.tells, r.seeks, r.errors, r.readCalls, r.budgetSpent, r.streamDone,
                  hex(r.digest).c_str());
    return b;
}

// The hostile sweep's variants of one fixture: every prefix and the
// single-byte corruptions (the same places and values as the sweep test).
std::string sweepFixture(const std::shared_ptr<tjhost::Filter>& filter, const tjhostile::Fixture& f,
                         size_t index, size_t* variants) {
    std::string o;
    tjfuzz::Plan plan;
    plan.budget.rows = 4096;
    plan.budget.rowBytes = 8u << 20;
    for (size_t cut = 0; cut < f.bytes.size(); ++cut) {
        plan.seed = static_cast<uint32_t>(cut);
        const auto r = tjfuzz::driveBytes(filter, f.bytes.data(), cut, f.fileType, plan);
        o += "prefix " + std::to_string(cut) + " " + outcomeText(r) + "\n";
        ++*variants;
    }
    tjhostile::forEachCorruption(f, index, [&](int i, size_t at, uint8_t,
                                               const std::vector<uint8_t>& bytes) {
        plan.seed = static_cast<uint32_t>(i);
        const auto r = tjfuzz::driveBytes(filter, bytes.data(), bytes.size(), f.fileType, plan);
        o += "byte " + std::to_string(at) + "=" + std::to_string(bytes[at]) + " " + outcomeText(r) + "\n";
        ++*variants;
    });
    return o;
}

bool readFile(const fs::path& p, std::vector<uint8_t>* bytes) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return false;
    bytes->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

int usage() {
    std::fprintf(stderr,
                 "usage: tjidentity --filter LIB [--tjconvert BIN] --out DIR [--sweep] "
                 "[hostile:] FILE_OR_DIR...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--filter" && i + 1 < argc) opt.filter = argv[++i];
        else if (a == "--tjconvert" && i + 1 < argc) opt.tjconvert = argv[++i];
        else if (a == "--out" && i + 1 < argc) opt.out = argv[++i];
        else if (a == "--sweep") opt.sweep = true;
        else if (!a.empty() && a[0] == '-') return usage();
        else opt.inputs.push_back(a);
    }
    if (opt.filter.empty() || opt.out.empty()) return usage();
    std::string error;
    auto filter = tjhost::Filter::load(opt.filter, &error);
    if (!filter) {
        std::fprintf(stderr, "tjidentity: cannot load %s: %s\n", opt.filter.c_str(), error.c_str());
        return 1;
    }
    fs::create_directories(opt.out);
    size_t files = 0, rowsSeen = 0, positions = 0, variants = 0;
    auto count = [&](const std::string& rec) {
        ++files;
        size_t at = 0;
        while ((at = rec.find("\nrows ", at)) != std::string::npos) {
            rowsSeen += std::strtoull(rec.c_str() + at + 6, nullptr, 10);
            ++at;
        }
        at = 0;
        while ((at = rec.find("\nposition ", at)) != std::string::npos) {
            ++positions;
            ++at;
        }
    };

    for (const std::string& input : opt.inputs) {
        if (input == "hostile:") {
            const auto all = tjhostile::allFixtures();
            const fs::path tmp = fs::path(opt.out) / "hostile-inputs";
            fs::create_directories(tmp);
            for (size_t i = 0; i < all.size(); ++i) {
                const auto& f = all[i];
                // Written out, so that tjconvert reads the same bytes.
                const fs::path p = tmp / safeName(f.name);
                std::ofstream(p, std::ios::binary)
                    .write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<long>(f.bytes.size()));
                const std::string rec = recordFile(filter, opt, "hostile/" + f.name, p.string(), f.bytes, f.fileType);
                write(fs::path(opt.out) / ("hostile-" + safeName(f.name) + ".txt"), rec);
                count(rec);
                if (opt.sweep)
                    write(fs::path(opt.out) / ("sweep-" + safeName(f.name) + ".txt"),
                          sweepFixture(filter, f, i, &variants));
            }
            fs::remove_all(tmp);
            continue;
        }
        std::vector<fs::path> paths;
        if (fs::is_directory(input)) {
            for (const auto& e : fs::recursive_directory_iterator(input))
                if (e.is_regular_file()) paths.push_back(e.path());
            std::sort(paths.begin(), paths.end());
        } else {
            paths.push_back(input);
        }
        for (const auto& p : paths) {
            std::vector<uint8_t> bytes;
            if (!readFile(p, &bytes)) continue;
            const std::string rel = fs::relative(p, fs::is_directory(input) ? fs::path(input).parent_path() : p.parent_path()).string();
            const std::string ps = p.string();
            std::string rec;
            // Fuzz inputs carry the target's selector byte before the file.
            if (ps.find("/corpus/") != std::string::npos || ps.find("/regressions/") != std::string::npos) {
                const bool jfif = ps.find("/jfif/") != std::string::npos;
                const bool positionsTarget = ps.find("/positions/") != std::string::npos;
                if (positionsTarget) continue;  // save areas of other fixtures, not files
                const auto r = jfif ? tjfuzz::runJfifInput(filter, bytes.data(), bytes.size())
                                    : tjfuzz::runTiffInput(filter, bytes.data(), bytes.size());
                rec = "fuzz " + rel + " " + outcomeText(r) + "\n";
                if (bytes.size() > 1) {
                    const std::vector<uint8_t> body(bytes.begin() + 1, bytes.end());
                    const uint16_t type = jfif ? kFileTypeJfif : (bytes[0] & 1) ? kFileTypeTiffBehindHeader : kFileTypeTiff;
                    rec += recordFile(filter, opt, rel, "", body, type);
                }
            } else {
                uint16_t type = tjhost::detectFileType(bytes.data(), bytes.size());
                if (type == 0) type = kFileTypeTiff;
                rec = recordFile(filter, opt, rel, ps, bytes, type);
            }
            write(fs::path(opt.out) / (safeName(rel) + ".txt"), rec);
            count(rec);
        }
    }
    std::printf("tjidentity: %zu files, %zu rows, %zu positions, %zu sweep variants recorded in %s\n",
                files, rowsSeen, positions, variants, opt.out.c_str());
    return 0;
}
