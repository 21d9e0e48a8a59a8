/*
 * tjconvert: the command-line host. Loads the filter once, opens each file
 * with the type its first bytes show (or --type), and reports, converts or
 * checks the positions of its sections.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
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
                 "Converts every section (image) of TIFF and JFIF files to PNG files named\n"
                 "OUTDIR/<file stem>-<section number>.png.\n"
                 "  -o OUTDIR              where to write (default: .)\n"
                 "  --format png|pnm       output format (default png)\n"
                 "  --info                 report the sections instead of converting\n"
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
    uint16_t forcedType = 0;
    uint32_t rowsPerRead = 0;
    uint32_t every = 7;
    std::string outDir = ".";
    tjconvert::Format format = tjconvert::Format::Png;
    std::string filterPath;
    std::vector<std::string> files;
};

std::string stemOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

uint16_t typeFor(const Options& opt, const std::vector<uint8_t>& bytes) {
    return opt.forcedType ? opt.forcedType : tjhost::detectFileType(bytes.data(), bytes.size());
}

std::string describe(const tjhost::SectionResult& s) {
    const BitmapHeader& h = s.header;
    char line[160];
    std::snprintf(line, sizeof line, "%ux%u %s %u bpp %ux%u dpi%s", h.width,
                  static_cast<unsigned>(s.rows.size()), tjconvert::pixelKind(h).c_str(),
                  h.bitsPerPixel, h.xDpi, h.yDpi,
                  (h.flags & kBitmapBottomUpRows) ? " bottom-up" : "");
    return line;
}

uint32_t readU32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

// The first IFD offset as the TIFF header states it (behind the leading
// header for EPS files), for the report.
bool firstIfdOffset(const std::vector<uint8_t>& b, uint16_t type, uint32_t* out) {
    size_t start = 0;
    if (type == kFileTypeTiffBehindHeader && b.size() >= 24 && !(b[0] == 'M' && b[1] == 'M') &&
        !(b[0] == 'I' && b[1] == 'I'))
        start = readU32(&b[20], false);
    if (start > b.size() || b.size() - start < 8) return false;
    const uint8_t* h = &b[start];
    if (!((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) return false;
    *out = readU32(h + 4, h[0] == 'M');
    return true;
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

int processFile(const std::shared_ptr<tjhost::Filter>& filter, const Options& opt,
                const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!tjhost::readWholeFile(path, &bytes)) {
        std::fprintf(stderr, "%s: cannot read the file\n", path.c_str());
        return 1;
    }
    const uint16_t type = typeFor(opt, bytes);
    if (type == 0) {
        std::fprintf(stderr, "%s: not a TIFF or JFIF file (status -2)\n", path.c_str());
        return 1;
    }
    auto file = tjhost::memoryView(bytes.data(), bytes.size());

    if (opt.mode == Mode::Verify) {
        auto report = tjhost::verifyPositions(filter, file->handle(), type, opt.every);
        if (report.openStatus != 0) {
            std::fprintf(stderr, "%s: open failed (status %d)\n", path.c_str(), report.openStatus);
            return 1;
        }
        for (size_t i = 0; i < report.sections.size(); ++i) {
            const auto& s = report.sections[i];
            if (s.mismatches)
                std::printf("%s section %zu: %u of %u positions differ: %s\n", path.c_str(), i + 1,
                            s.mismatches, s.positions, s.firstMismatch.c_str());
            else
                std::printf("%s section %zu: %u positions ok\n", path.c_str(), i + 1, s.positions);
        }
        return report.ok() ? 0 : 1;
    }

    tjhost::DecodeOptions dopt;
    dopt.fileType = type;
    dopt.rowsPerRead = opt.rowsPerRead;
    auto decoded = tjhost::decodeHandle(filter, file->handle(), type, dopt);
    if (decoded.openStatus != 0) {
        std::printf("%s: \"%s\"\n", path.c_str(), decoded.typeName.c_str());
        std::fprintf(stderr, "%s: open failed (status %d)\n", path.c_str(), decoded.openStatus);
        return 1;
    }
    int rc = 0;
    if (opt.mode == Mode::Info) {
        std::printf("%s: \"%s\"", path.c_str(), decoded.typeName.c_str());
        uint32_t ifd = 0;
        if (type != kFileTypeJfif && firstIfdOffset(bytes, type, &ifd)) std::printf(", first IFD at %u", ifd);
        std::printf(", %zu section%s\n", decoded.sections.size(), decoded.sections.size() == 1 ? "" : "s");
    }
    for (size_t i = 0; i < decoded.sections.size(); ++i) {
        const auto& sec = decoded.sections[i];
        if (sec.failed) {
            std::fprintf(stderr, "%s section %zu: failed (status %d)\n", path.c_str(), i + 1,
                         sec.status != 0 ? sec.status : -1);
            rc = 1;
            continue;
        }
        if (opt.mode == Mode::Info) {
            std::printf("  section %zu: %s\n", i + 1, describe(sec.result).c_str());
            continue;
        }
        std::string out = opt.outDir + "/" + stemOf(path) + "-" + std::to_string(i + 1) +
                          tjconvert::extensionFor(sec.result, opt.format);
        FILE* f = std::fopen(out.c_str(), "wb");
        std::string err;
        bool ok = f && tjconvert::writeImage(f, sec.result, opt.format, &err);
        if (f && std::fclose(f) != 0) ok = false;
        if (!ok) {
            std::remove(out.c_str());
            std::fprintf(stderr, "%s section %zu: cannot write %s: %s\n", path.c_str(), i + 1,
                         out.c_str(), f ? err.c_str() : std::strerror(errno));
            rc = 1;
            continue;
        }
        std::printf("%s section %zu: %s -> %s\n", path.c_str(), i + 1, describe(sec.result).c_str(),
                    out.c_str());
    }
    return rc;
}

bool parseCount(const char* s, uint32_t* out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(s, &end, 10);
    if (!*s || *end || v > 0xFFFFFFFFul) return false;
    *out = static_cast<uint32_t>(v);
    return true;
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
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("tjconvert %s\n", kVersion);
            return 0;
        } else if (a == "--info") {
            opt.mode = Mode::Info;
        } else if (a == "--verify-positions") {
            opt.mode = Mode::Verify;
        } else if (a == "--every") {
            if (!parseCount(value("--every"), &opt.every) || opt.every == 0) {
                std::fprintf(stderr, "tjconvert: --every takes a positive number\n");
                return 2;
            }
        } else if (a == "--rows-per-read") {
            if (!parseCount(value("--rows-per-read"), &opt.rowsPerRead)) {
                std::fprintf(stderr, "tjconvert: --rows-per-read takes a number\n");
                return 2;
            }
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
    if (opt.mode == Mode::Convert) ::mkdir(opt.outDir.c_str(), 0777);
    std::string err;
    auto filter = tjhost::Filter::load(
        opt.filterPath.empty() ? tjhost::Filter::defaultPath() : opt.filterPath, &err);
    if (!filter) {
        std::fprintf(stderr, "tjconvert: cannot load the filter: %s\n", err.c_str());
        return 1;
    }
    int rc = 0;
    if (opt.mode == Mode::Info) reportFilter(filter);
    for (const auto& f : opt.files) rc |= processFile(filter, opt, f);
    return rc;
}
