/*
 * tjconvert: the command-line host. Loads the filter once, opens each file
 * with the type its first bytes show (or --type), and converts, reports or
 * checks the positions of its sections. With -j N, N worker threads each
 * drive their own filter instance; what is printed keeps the file order.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/decode.h"
#include "host/driver.h"
#include "host/file_handle.h"
#include "host/nebo_ut.h"
#include "tools/tjconvert_output.h"

namespace {

constexpr const char* kVersion = "0.1.0";

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: tjconvert [options] FILE...\n"
                 "Converts every section (image) of TIFF and JFIF files to image files named\n"
                 "OUTDIR/<file stem>-<section number>.png (or .pbm/.pgm/.ppm).\n"
                 "  -o OUTDIR              where to write (default .); '-' writes one section to\n"
                 "                         standard output\n"
                 "  --format png|pnm       output format (default png)\n"
                 "  --section K            convert section K only (from 1)\n"
                 "  -j N                   convert N files at once (default: the number of cores)\n"
                 "  --quiet                print only failures\n"
                 "  --info                 report the sections instead of converting\n"
                 "  --json                 with --info: a JSON array, one object per file\n"
                 "  --verify-positions     check that every saved position can be returned to\n"
                 "  --every K              with --verify-positions: a position every K rows (7)\n"
                 "  --type tiff|eps|jfif   read every file as this type\n"
                 "  --rows-per-read N      ask the filter to stop after every N rows\n"
                 "  --refuse-lzw           set the host option that refuses LZW images\n"
                 "  --refuse-jfif          set the host option that refuses JFIF files\n"
                 "  --filter PATH          load this filter library\n"
                 "  --help, --version\n"
                 "exit status: 0 success, 1 a file or section failed, 2 usage error\n");
}

enum class Mode { Convert, Info, Verify };

struct Options {
    Mode mode = Mode::Convert;
    bool json = false;
    bool quiet = false;
    uint16_t forcedType = 0;
    uint32_t rowsPerRead = 0;
    uint32_t every = 7;
    uint32_t jobs = 0;
    int section = 0;  // 1-based; 0 for all
    std::string outDir = ".";
    tjconvert::Format format = tjconvert::Format::Png;
    std::string filterPath;
    std::vector<std::string> files;
};

// What one file produced, printed in file order once it is complete.
struct FileResult {
    std::string out, err;
    int rc = 0;
    uint64_t pixels = 0;
};

void appendf(std::string* s, const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    *s += buf;
}

std::string stemOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

std::string jsonString(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o + "\"";
}

uint32_t readU32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

// The first IFD offset as the TIFF header states it (behind the leading
// header for EPS files; 8 bytes in BigTIFF, reported when below 4 GiB), for
// the report.
bool firstIfdOffset(const std::vector<uint8_t>& b, uint16_t type, uint32_t* out) {
    size_t start = 0;
    if (type == kFileTypeTiffBehindHeader && b.size() >= 24 && !(b[0] == 'M' && b[1] == 'M') &&
        !(b[0] == 'I' && b[1] == 'I'))
        start = readU32(&b[20], false);
    if (start > b.size() || b.size() - start < 8) return false;
    const uint8_t* h = &b[start];
    if (!((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) return false;
    const bool big = h[0] == 'M';
    const uint32_t version = big ? (uint32_t(h[2]) << 8 | h[3]) : (uint32_t(h[3]) << 8 | h[2]);
    if (version == 43) {
        // BigTIFF: the 8-byte offset after the offset size and a zero word.
        if (b.size() - start < 16) return false;
        const uint32_t high = readU32(h + (big ? 8 : 12), big);
        if (high != 0) return false;
        *out = readU32(h + (big ? 12 : 8), big);
        return true;
    }
    *out = readU32(h + 4, big);
    return true;
}

// What the header's flags say of the samples beyond the pixel kind.
const char* alphaKind(const BitmapHeader& h) {
    if (!(h.flags & kBitmapAlpha)) return nullptr;
    return (h.flags & kBitmapAlphaPremultiplied) ? "premultiplied" : "unassociated";
}

std::string describe(const tjhost::SectionResult& s) {
    const BitmapHeader& h = s.header;
    char line[200];
    const char* alpha = alphaKind(h);
    std::snprintf(line, sizeof line, "%ux%u %s %u bpp %ux%u dpi%s%s%s%s", h.width,
                  static_cast<unsigned>(s.rows.size()), tjconvert::pixelKind(h).c_str(),
                  h.bitsPerPixel, h.xDpi, h.yDpi,
                  (h.flags & kBitmapBottomUpRows) ? " bottom-up" : "",
                  (h.flags & kBitmapFromFloat) ? " from floating point" : "", alpha ? " with " : "",
                  alpha ? (std::string(alpha) + " alpha").c_str() : "");
    return line;
}

std::string sectionJson(size_t index, const tjhost::DecodedSection& sec) {
    const BitmapHeader& h = sec.result.header;
    std::string o;
    appendf(&o, "{\"section\":%zu,\"width\":%u,\"height\":%zu,\"pixelKind\":\"%s\","
                "\"bitsPerPixel\":%u,\"xDpi\":%u,\"yDpi\":%u,\"rowOrder\":\"%s\",\"paletteSize\":%zu",
            index + 1, h.width, sec.result.rows.size(), tjconvert::pixelKind(h).c_str(),
            h.bitsPerPixel, h.xDpi, h.yDpi,
            (h.flags & kBitmapBottomUpRows) ? "bottom-up" : "top-down", sec.result.palette.size());
    if (h.flags & kBitmapFromFloat) o += ",\"fromFloat\":true";
    if (const char* alpha = alphaKind(h)) appendf(&o, ",\"alpha\":\"%s\"", alpha);
    if (sec.failed) appendf(&o, ",\"status\":%d", sec.status != 0 ? sec.status : -1);
    return o + "}";
}

// DIR/NAME, with one slash between them however DIR ends.
std::string inDirectory(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The one-line failure message of a status; a section that failed without
// a status (only an error report) is shown as status -1, without a meaning.
std::string failureText(int16_t status) {
    char line[160];
    const char* t = status != 0 ? tjhost::statusMeaning(status) : nullptr;
    std::snprintf(line, sizeof line, "status %d%s%s", status != 0 ? status : -1, t ? ": " : "", t ? t : "");
    return line;
}

void processFile(const std::shared_ptr<tjhost::Filter>& filter, const Options& opt,
                 const std::string& path, FileResult* r) {
    std::vector<uint8_t> bytes;
    if (!tjhost::readWholeFile(path, &bytes)) {
        appendf(&r->err, "%s: cannot read the file\n", path.c_str());
        if (opt.json) appendf(&r->out, "{\"file\":%s,\"status\":-1}", jsonString(path).c_str());
        r->rc = 1;
        return;
    }
    const uint16_t type =
        opt.forcedType ? opt.forcedType : tjhost::detectFileType(bytes.data(), bytes.size());
    if (type == 0) {
        appendf(&r->err, "%s: not a TIFF or JFIF file (status -2)\n", path.c_str());
        if (opt.json) appendf(&r->out, "{\"file\":%s,\"status\":-2}", jsonString(path).c_str());
        r->rc = 1;
        return;
    }
    auto file = tjhost::memoryView(bytes.data(), bytes.size());

    if (opt.mode == Mode::Verify) {
        auto report = tjhost::verifyPositions(filter, file->handle(), type, opt.every);
        if (report.openStatus != 0) {
            appendf(&r->err, "%s: open failed (%s)\n", path.c_str(), failureText(report.openStatus).c_str());
            r->rc = 1;
            return;
        }
        for (size_t i = 0; i < report.sections.size(); ++i) {
            const auto& s = report.sections[i];
            if (s.mismatches) {
                appendf(&r->err, "%s section %zu: %u of %u returns to positions differ: %s\n", path.c_str(),
                        i + 1, s.mismatches, s.positions + s.freshReturns, s.firstMismatch.c_str());
            } else if (!opt.quiet) {
                appendf(&r->out, "%s section %zu: %u positions ok (%u of them also in fresh records)\n",
                        path.c_str(), i + 1, s.positions, s.freshReturns);
            }
        }
        r->rc = report.ok() ? 0 : 1;
        return;
    }

    tjhost::DecodeOptions dopt;
    dopt.fileType = type;
    dopt.rowsPerRead = opt.rowsPerRead;
    auto decoded = tjhost::decodeHandle(filter, file->handle(), type, dopt);
    if (opt.json) {
        appendf(&r->out, "{\"file\":%s,\"type\":%u,\"typeName\":%s", jsonString(path).c_str(), type,
                jsonString(decoded.typeName).c_str());
        uint32_t ifd = 0;
        if (type != kFileTypeJfif && firstIfdOffset(bytes, type, &ifd))
            appendf(&r->out, ",\"firstIfd\":%u", ifd);
        if (decoded.openStatus != 0) appendf(&r->out, ",\"status\":%d", decoded.openStatus);
        r->out += ",\"sections\":[";
        for (size_t i = 0; i < decoded.sections.size(); ++i) {
            if (i) r->out += ',';
            r->out += sectionJson(i, decoded.sections[i]);
        }
        r->out += "]}";
        r->rc = decoded.failed() ? 1 : 0;
        return;
    }
    if (decoded.openStatus != 0) {
        if (opt.mode == Mode::Info) appendf(&r->out, "%s: \"%s\"\n", path.c_str(), decoded.typeName.c_str());
        appendf(&r->err, "%s: open failed (%s)\n", path.c_str(), failureText(decoded.openStatus).c_str());
        r->rc = 1;
        return;
    }
    if (opt.mode == Mode::Info) {
        appendf(&r->out, "%s: \"%s\"", path.c_str(), decoded.typeName.c_str());
        uint32_t ifd = 0;
        if (type != kFileTypeJfif && firstIfdOffset(bytes, type, &ifd))
            appendf(&r->out, ", first IFD at %u", ifd);
        appendf(&r->out, ", %zu section%s\n", decoded.sections.size(),
                decoded.sections.size() == 1 ? "" : "s");
    }
    if (opt.mode == Mode::Convert && opt.outDir == "-" && opt.section == 0 && decoded.sections.size() > 1) {
        // The file can be converted; the command line did not say how.
        appendf(&r->err, "%s: %zu sections; -o - writes one, chosen with --section K\n", path.c_str(),
                decoded.sections.size());
        r->rc = 2;
        return;
    }
    for (size_t i = 0; i < decoded.sections.size(); ++i) {
        const auto& sec = decoded.sections[i];
        if (opt.section != 0 && int(i + 1) != opt.section) continue;
        if (sec.failed) {
            appendf(&r->err, "%s section %zu: failed (%s)\n", path.c_str(), i + 1,
                    failureText(sec.status).c_str());
            r->rc = 1;
            continue;
        }
        r->pixels += uint64_t(sec.result.header.width) * sec.result.rows.size();
        if (opt.mode == Mode::Info) {
            appendf(&r->out, "  section %zu: %s\n", i + 1, describe(sec.result).c_str());
            continue;
        }
        const bool toStdout = opt.outDir == "-";
        std::string out = toStdout ? std::string("standard output")
                                   : inDirectory(opt.outDir, stemOf(path)) + "-" + std::to_string(i + 1) +
                                         tjconvert::extensionFor(sec.result, opt.format);
        FILE* f = toStdout ? stdout : std::fopen(out.c_str(), "wb");
        std::string err;
        bool ok = f && tjconvert::writeImage(f, sec.result, opt.format, &err);
        if (!f) err = std::strerror(errno);
        if (f && !toStdout && std::fclose(f) != 0) ok = false;
        if (!ok) {
            if (!toStdout) std::remove(out.c_str());
            appendf(&r->err, "%s section %zu: cannot write %s: %s\n", path.c_str(), i + 1, out.c_str(),
                    err.c_str());
            r->rc = 1;
            continue;
        }
        if (!opt.quiet)
            appendf(toStdout ? &r->err : &r->out, "%s section %zu: %s -> %s\n", path.c_str(), i + 1,
                    describe(sec.result).c_str(), out.c_str());
    }
    if (opt.section != 0 && size_t(opt.section) > decoded.sections.size()) {
        appendf(&r->err, "%s: no section %d (the file has %zu)\n", path.c_str(), opt.section,
                decoded.sections.size());
        r->rc = 1;
    }
}

void reportFilter(const std::shared_ptr<tjhost::Filter>& filter) {
    uint16_t save = 0, own = 0;
    char date[32] = {}, time[32] = {};
    uint16_t ids[3] = {};
    filter->getInfo(&save, 1, 0);
    filter->getInfo(&own, 2, 0);
    filter->getInfo(date, 8, 0);
    filter->getInfo(time, 9, 0);
    filter->getInfo(ids, 7, 0);
    std::printf("filter: built %s %s; file types %u %u %u; save area %u bytes, own data %u bytes\n",
                date, time, ids[0], ids[1], ids[2], save, own);
}

bool parseCount(const char* s, uint32_t* out) {
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(s, &end, 10);
    if (!*s || *end || errno || v > 0xFFFFFFFFul) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Runs the files on worker threads and prints each file's output in order.
int runAll(const std::shared_ptr<tjhost::Filter>& filter, const Options& opt) {
    const size_t n = opt.files.size();
    std::vector<FileResult> results(n);
    std::vector<char> ready(n, 0);
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<size_t> next{0};
    uint32_t jobs = opt.jobs ? opt.jobs : std::max(1u, std::thread::hardware_concurrency());
    if (jobs > n) jobs = static_cast<uint32_t>(n);

    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            FileResult r;
            processFile(filter, opt, opt.files[i], &r);
            std::lock_guard<std::mutex> g(lock);
            results[i] = std::move(r);
            ready[i] = 1;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < jobs; ++t) threads.emplace_back(worker);

    const bool progress = n > 1 && !opt.quiet && opt.outDir != "-" && !opt.json && isatty(2);
    const auto start = std::chrono::steady_clock::now();
    int rc = 0;
    size_t failures = 0;
    uint64_t pixels = 0;
    if (opt.json) std::printf("[\n");
    for (size_t i = 0; i < n; ++i) {
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [&] { return ready[i] != 0; });
        FileResult r = std::move(results[i]);
        g.unlock();
        if (progress) std::fprintf(stderr, "\r\033[K");
        if (opt.json) {
            std::printf("%s%s\n", r.out.c_str(), i + 1 < n ? "," : "");
        } else {
            std::fputs(r.out.c_str(), stdout);
        }
        std::fflush(stdout);
        std::fputs(r.err.c_str(), stderr);
        rc |= r.rc;
        failures += r.rc != 0;
        pixels += r.pixels;
        if (progress) {
            double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "%zu/%zu files, %.1f MP/s, %zu failed", i + 1, n,
                         secs > 0 ? pixels / 1e6 / secs : 0.0, failures);
            std::fflush(stderr);
        }
    }
    if (progress) std::fprintf(stderr, "\n");
    if (opt.json) std::printf("]\n");
    for (auto& t : threads) t.join();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tjconvert: %s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        auto count = [&](const char* what, uint32_t* out, bool positive) {
            if (!parseCount(value(what), out) || (positive && *out == 0)) {
                std::fprintf(stderr, "tjconvert: %s takes a %s number\n", what,
                             positive ? "positive" : "whole");
                std::exit(2);
            }
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("tjconvert %s\n", kVersion);
            return 0;
        } else if (a == "--info") {
            opt.mode = Mode::Info;
        } else if (a == "--json") {
            opt.json = true;
        } else if (a == "--quiet" || a == "-q") {
            opt.quiet = true;
        } else if (a == "--verify-positions") {
            opt.mode = Mode::Verify;
        } else if (a == "--every") {
            count("--every", &opt.every, true);
        } else if (a == "--rows-per-read") {
            count("--rows-per-read", &opt.rowsPerRead, false);
        } else if (a == "-j" || a.rfind("-j", 0) == 0) {
            uint32_t j = 0;
            if (a == "-j") {
                count("-j", &j, true);
            } else if (!parseCount(a.c_str() + 2, &j) || j == 0) {
                std::fprintf(stderr, "tjconvert: -j takes a positive number\n");
                return 2;
            }
            opt.jobs = j;
        } else if (a == "--section") {
            uint32_t k = 0;
            count("--section", &k, true);
            opt.section = static_cast<int>(k > 100000 ? 100000 : k);
        } else if (a == "-o") {
            opt.outDir = value("-o");
        } else if (a == "--format") {
            std::string f = value("--format");
            if (f == "png") opt.format = tjconvert::Format::Png;
            else if (f == "pnm") opt.format = tjconvert::Format::Pnm;
            else {
                std::fprintf(stderr, "tjconvert: unknown format '%s'\n", f.c_str());
                return 2;
            }
        } else if (a == "--type") {
            std::string t = value("--type");
            if (t == "tiff") opt.forcedType = 1501;
            else if (t == "eps") opt.forcedType = 1504;
            else if (t == "jfif") opt.forcedType = 1535;
            else {
                std::fprintf(stderr, "tjconvert: unknown type '%s'\n", t.c_str());
                return 2;
            }
        } else if (a == "--refuse-lzw") {
            UTSetGlobalOption(kOptionRefuseLzw, 1);
        } else if (a == "--refuse-jfif") {
            UTSetGlobalOption(kOptionRefuseJfif, 1);
        } else if (a == "--filter") {
            opt.filterPath = value("--filter");
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "tjconvert: unknown option '%s'\n", a.c_str());
            usage(stderr);
            return 2;
        } else {
            opt.files.push_back(a);
        }
    }
    if (opt.files.empty()) {
        usage(stderr);
        return 2;
    }
    if (opt.json && opt.mode != Mode::Info) {
        std::fprintf(stderr, "tjconvert: --json goes with --info\n");
        return 2;
    }
    if (opt.outDir == "-" && (opt.mode != Mode::Convert || opt.files.size() != 1)) {
        std::fprintf(stderr, "tjconvert: -o - writes one section of one file\n");
        return 2;
    }
    if (opt.mode == Mode::Convert && opt.outDir != "-" && ::mkdir(opt.outDir.c_str(), 0777) != 0 &&
        errno != EEXIST) {
        std::fprintf(stderr, "tjconvert: cannot make %s: %s\n", opt.outDir.c_str(), std::strerror(errno));
        return 1;
    }
    std::string err;
    auto filter = tjhost::Filter::load(
        opt.filterPath.empty() ? tjhost::Filter::defaultPath() : opt.filterPath, &err);
    if (!filter) {
        std::fprintf(stderr, "tjconvert: cannot load the filter: %s\n", err.c_str());
        return 1;
    }
    if (opt.mode == Mode::Info && !opt.json && !opt.quiet) reportFilter(filter);
    return runAll(filter, opt);
}
