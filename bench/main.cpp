/*
 * tjbench: decodes the same images with tjfilter and with a peer decoder in
 * one run and prints, per case, the megapixels per second of both (median of
 * several samples), their ratio against the case's target and whether it
 * holds, tjfilter's peak heap and whether the rows agree. The growth cases
 * time tjfilter on a 10000 x 10000 image against itself on a 1000 x 1000
 * image of the same content; a second table gives their peak heap.
 *
 *   tjbench [--runs N] [--quick] [--reuse] [--wall] [--only TEXT] [--data DIR]
 *           [--tiffcp PATH] [--filter PATH]
 *
 *   --runs N   samples per case (median taken; default 9, 5 with --quick)
 *   --quick    leave out the growth cases, 5 samples a case
 *   --reuse    keep the images already in the data folder
 *   --wall     time by the wall clock instead of the thread's CPU time
 *   --only T   only the cases whose name or group contains T
 */
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/decoders.h"
#include "bench/fixtures.h"
#include "bench/heap_counter.h"
#include "host/nebo_ut.h"

#ifndef TJ_BENCH_DATA_DIR
#define TJ_BENCH_DATA_DIR "bench-data"
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Args {
    int runs = 0;  // 0: the default of the mode
    bool quick = false;
    bool reuse = false;
    std::string only;
    std::string data = TJ_BENCH_DATA_DIR;
    std::string tiffcp = "tiffcp";
    std::string filter;
    std::string cases;  // --cases FILE: each case's file and tjfilter's time, for other hosts' runs
};

// The clock of the measurements: the decoding thread's CPU time (user and
// system) by default, so that other work on a shared machine does not count
// against whichever decoder it happens to interrupt; wall time with --wall.
bool g_wallClock = false;

double now() {
    if (g_wallClock) return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

template <typename Fn>
double seconds(Fn&& fn) {
    const double t0 = now();
    fn();
    return now() - t0;
}

// How many decodes one timing sample takes: enough for about 20 ms, so that
// small images are not timed at the clock's resolution.
template <typename Fn>
int repeatsFor(Fn&& fn) {
    const double once = seconds(fn);
    if (once >= 0.02) return 1;
    const double n = 0.02 / std::max(once, 1e-7);
    return int(std::min(n, 10000.0)) + 1;
}

// The seconds of one decode, averaged over `repeats` back-to-back decodes.
template <typename Fn>
double sample(int repeats, Fn&& fn) {
    const double t0 = now();
    for (int i = 0; i < repeats; ++i) fn();
    return (now() - t0) / repeats;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Median over the samples of first[i] / second[i] (times per decode): the
// throughput of the second decoder relative to the first, sample by sample.
double pairedRatio(const std::vector<double>& first, const std::vector<double>& second) {
    std::vector<double> r;
    for (size_t i = 0; i < first.size() && i < second.size(); ++i)
        if (second[i] > 0) r.push_back(first[i] / second[i]);
    return median(r);
}

std::string mib(int64_t bytes) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f MiB", double(bytes) / (1024.0 * 1024.0));
    return b;
}

std::string fixed(double v, int digits) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", digits, v);
    return b;
}

// How two decodings of the same file compare: "identical", or the largest
// sample difference when they are not.
std::string compare(const tjbench::Raster& a, const tjbench::Raster& b, bool lossless, bool* same) {
    *same = false;
    if (a.width != b.width || a.height != b.height || a.rowBytes != b.rowBytes)
        return "size differs";
    const size_t n = a.rowBytes * a.height;
    if (std::memcmp(a.pixels.data(), b.pixels.data(), n) == 0) {
        *same = true;
        return "identical";
    }
    if (lossless) {
        size_t at = 0;
        while (at < n && a.pixels[at] == b.pixels[at]) ++at;
        return "DIFFER (row " + std::to_string(at / a.rowBytes) + ")";
    }
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        worst = std::max(worst, d);
        sum += d;
    }
    return "max diff " + std::to_string(worst) + ", mean " + fixed(sum / double(n), 3);
}

std::string targetText(const tjbench::Fixture& f) {
    // One decimal, two where the target has them (0.95).
    const bool hundredths = std::abs(f.target * 10 - std::round(f.target * 10)) > 1e-9;
    return (f.check == tjbench::Check::Growth ? "<= " : ">= ") + fixed(f.target, hundredths ? 2 : 1);
}

// CMYK rows as the filter hands them to the host: W = 255 - K, each of
// R G B (W x (255 - C, M or Y) + 127) >> 8.
void cmykToRgb(tjbench::Raster* r) {
    const size_t rowBytes = size_t(r->width) * 3;
    std::vector<uint8_t> rgb(rowBytes * r->height);
    for (size_t i = 0, n = size_t(r->width) * r->height; i < n; ++i) {
        const uint8_t* p = &r->pixels[4 * i];
        const uint32_t w = 255u - p[3];
        for (int c = 0; c < 3; ++c) rgb[3 * i + size_t(c)] = uint8_t((w * (255u - p[c]) + 127) >> 8);
    }
    r->pixels = std::move(rgb);
    r->rowBytes = rowBytes;
    r->bitsPerPixel = 24;
}

// 16-bit samples as the filter hands them to the host: each sample's high
// byte (libtiff gives the samples in the machine's byte order).
void highBytes(tjbench::Raster* r) {
    const size_t rowBytes = r->rowBytes / 2;
    std::vector<uint8_t> out(rowBytes * r->height);
    for (size_t i = 0; i < out.size(); ++i) {
        uint16_t v;
        std::memcpy(&v, &r->pixels[2 * i], 2);
        out[i] = uint8_t(v >> 8);
    }
    r->pixels = std::move(out);
    r->rowBytes = rowBytes;
    r->bitsPerPixel /= 2;
}

struct Row {
    std::string name, size, tj, peerName, peer, ratio, target, met, heap, agree;
};

void printTable(const std::vector<Row>& rows) {
    std::printf("| case | pixels | tjfilter MP/s | against | its MP/s | ratio | target | met | "
                "tjfilter peak heap | rows |\n");
    std::printf("|---|---|---:|---|---:|---:|---|---|---:|---|\n");
    for (const auto& r : rows)
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", r.name.c_str(),
                    r.size.c_str(), r.tj.c_str(), r.peerName.c_str(), r.peer.c_str(),
                    r.ratio.c_str(), r.target.c_str(), r.met.c_str(), r.heap.c_str(),
                    r.agree.c_str());
}

bool parse(int argc, char** argv, Args* a) {
    for (int i = 1; i < argc; ++i) {
        const std::string s = argv[i];
        auto value = [&](std::string* into) {
            if (i + 1 >= argc) return false;
            *into = argv[++i];
            return true;
        };
        std::string v;
        if (s == "--runs" && value(&v)) a->runs = std::max(1, std::atoi(v.c_str()));
        else if (s == "--quick") a->quick = true;
        else if (s == "--wall") g_wallClock = true;
        else if (s == "--reuse") a->reuse = true;
        else if (s == "--only" && value(&a->only)) {}
        else if (s == "--data" && value(&a->data)) {}
        else if (s == "--tiffcp" && value(&a->tiffcp)) {}
        else if (s == "--filter" && value(&a->filter)) {}
        else if (s == "--cases" && value(&a->cases)) {}
        else {
            std::fprintf(stderr,
                         "usage: tjbench [--runs N] [--quick] [--reuse] [--wall] [--only TEXT] "
                         "[--data DIR] [--tiffcp PATH] [--filter PATH] [--cases FILE]\n");
            return false;
        }
    }
    if (a->runs == 0) a->runs = a->quick ? 5 : 9;
    return true;
}

const char* peerName(tjbench::Peer p) {
    switch (p) {
    case tjbench::Peer::Libtiff: return "libtiff";
    case tjbench::Peer::Stb: return "stb_image";
    case tjbench::Peer::None: break;
    }
    return "tjfilter";
}

bool peerDecode(tjbench::Peer p, const std::vector<uint8_t>& file, tjbench::Raster* out, bool keep,
                std::string* error) {
    if (p == tjbench::Peer::Stb) return tjbench::stbDecode(file, out, keep, error);
    return tjbench::libtiffDecode(file, out, error);
}

// The peak heap of one decode, or -1.
template <typename Fn>
int64_t peakOf(Fn&& fn) {
    tjbench::heapWindowOpen();
    const bool ok = fn();
    const int64_t p = tjbench::heapWindowClose().peakBytes;
    return ok ? p : -1;
}

constexpr int64_t kLargeHeapLimit = 64ll * 1024 * 1024;

// A case past 16-bit sizes: tjfilter on the large image (rows counted, not
// kept) against itself on the 10000 x 10000 one of the same content, time
// per pixel; the large image's peak heap printed and held to its limit.
bool runLarge(const tjbench::Fixture& f, tjbench::TjDecoder& tj, int runsAsked, Row* r) {
    std::vector<uint8_t> file, other;
    if (!tjbench::readFile(f.path, &file) || !tjbench::readFile(f.otherPath, &other)) {
        std::fprintf(stderr, "cannot read %s\n", f.path.c_str());
        return false;
    }
    std::fprintf(stderr, "%s ...\n", f.name.c_str());
    r->name = f.name;
    r->size = std::to_string(f.width) + "x" + std::to_string(f.height);
    r->target = "<= " + fixed(f.target, 1) + ", heap < " + mib(f.heapLimit);
    r->peerName = "tjfilter " + std::to_string(f.otherWidth) + "x" + std::to_string(f.otherHeight);
    tjbench::Raster big, small;
    big.discardRows = small.discardRows = true;
    std::string error;
    if (!tj.decode(other, &small, &error)) {
        r->tj = r->peer = r->ratio = r->heap = "-";
        r->met = "not read";
        r->agree = error;
        return true;
    }
    const int64_t peak = peakOf([&] { return tj.decode(file, &big, &error); });
    if (peak < 0) {
        r->tj = r->peer = r->ratio = r->heap = "-";
        r->met = "not read";
        r->agree = error;
        return true;
    }
    r->heap = tjbench::heapCountingAvailable() ? mib(peak) : "-";
    const int runs = std::min(runsAsked, 3);
    auto runBig = [&] { tj.decode(file, &big, &error); };
    auto runSmall = [&] { tj.decode(other, &small, &error); };
    const int rep = repeatsFor(runSmall);
    std::vector<double> tBig, tSmall, perPixel;
    const double mpBig = double(f.width) * f.height / 1e6;
    const double mpSmall = double(f.otherWidth) * f.otherHeight / 1e6;
    for (int i = 0; i < runs; ++i) {
        tBig.push_back(sample(1, runBig));
        tSmall.push_back(sample(rep, runSmall));
        perPixel.push_back((tBig.back() / mpBig) / (tSmall.back() / mpSmall));
    }
    const double ratio = median(perPixel);
    r->tj = fixed(mpBig / median(tBig), 1);
    r->peer = fixed(mpSmall / median(tSmall), 1);
    r->ratio = fixed(ratio, 2);
    r->agree = "rows " + std::to_string(big.rows);
    const bool heapOk = !tjbench::heapCountingAvailable() || peak < f.heapLimit;
    r->met = ratio <= f.target && heapOk && big.rows == f.height ? "yes" : "NO";
    std::printf("%s: peak heap %s for %s (%.0f megapixels), %s megapixels/s; 10000x10000: %s megapixels/s\n",
                f.name.c_str(), mib(peak).c_str(), r->size.c_str(), mpBig, r->tj.c_str(), r->peer.c_str());
    return true;
}

// A preview case: tjfilter on the full decode against itself at the
// reduction the case asks for (host option 273251).
bool runPreview(const tjbench::Fixture& f, tjbench::TjDecoder& tj, int runs, Row* r) {
    std::vector<uint8_t> file;
    if (!tjbench::readFile(f.path, &file)) {
        std::fprintf(stderr, "cannot read %s\n", f.path.c_str());
        return false;
    }
    std::fprintf(stderr, "%s ...\n", f.name.c_str());
    r->name = f.name;
    r->size = std::to_string(f.width) + "x" + std::to_string(f.height);
    r->target = ">= " + fixed(f.target, 1);
    r->peerName = "tjfilter full size";
    tjbench::Raster full, small;
    std::string error;
    auto reduced = [&](bool on) {
        if (on) UTSetGlobalOption(kOptionReduction, f.workers);
        else UTClearGlobalOption(kOptionReduction);
    };
    reduced(true);
    const int64_t peak = peakOf([&] { return tj.decode(file, &small, &error); });
    reduced(false);
    if (peak < 0 || !tj.decode(file, &full, &error)) {
        r->tj = r->peer = r->ratio = r->heap = "-";
        r->met = "not read";
        r->agree = error;
        return true;
    }
    r->heap = tjbench::heapCountingAvailable() ? mib(peak) : "-";
    auto runSmall = [&] {
        reduced(true);
        tj.decode(file, &small, &error);
        reduced(false);
    };
    auto runFull = [&] { tj.decode(file, &full, &error); };
    std::vector<double> tSmall, tFull;
    for (int i = 0; i < std::min(runs, 5); ++i) {
        tSmall.push_back(sample(1, runSmall));
        tFull.push_back(sample(1, runFull));
    }
    const double ratio = pairedRatio(tFull, tSmall);
    const double mp = double(f.width) * f.height / 1e6;
    r->tj = fixed(mp / median(tSmall), 1);
    r->peer = fixed(mp / median(tFull), 1);
    r->ratio = fixed(ratio, 2);
    r->agree = std::to_string(small.width) + "x" + std::to_string(small.height);
    r->met = ratio >= f.target ? "yes" : "NO";
    return true;
}

struct HeapRow {
    std::string name, tjLarge, tjSmall, peerName, peerLarge, peerGrowth, met;
};

// The processor's model as the system names it (the first "model name" of
// /proc/cpuinfo), or "unknown".
std::string machineModel() {
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (f == nullptr) return "unknown";
    char line[512];
    std::string model = "unknown";
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "model name", 10) != 0) continue;
        const char* colon = std::strchr(line, ':');
        if (colon == nullptr) continue;
        model = colon + 1;
        while (!model.empty() && (model.front() == ' ' || model.front() == '\t')) model.erase(0, 1);
        while (!model.empty() && (model.back() == '\n' || model.back() == ' ')) model.pop_back();
        break;
    }
    std::fclose(f);
    return model;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    if (!parse(argc, argv, &args)) return 2;

    std::string error;
    const std::string path = args.filter.empty() ? tjhost::Filter::defaultPath() : args.filter;
    auto filter = tjhost::Filter::load(path, &error);
    if (!filter) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }

    tjbench::FixtureOptions fo;
    fo.dataDir = args.data;
    fo.tiffcp = args.tiffcp;
    fo.withGrowth = !args.quick;
    fo.withLarge = !args.quick;
    fo.reuse = args.reuse;
    std::vector<tjbench::Fixture> fixtures;
    std::fprintf(stderr, "making images in %s ...\n", fo.dataDir.c_str());
    if (!tjbench::makeFixtures(fo, &fixtures, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    std::printf("tjbench: median of %d samples per case (each sample at least 20 ms of back-to-back "
                "decodes, %s), filter %s\n", args.runs, g_wallClock ? "wall clock" : "thread CPU time",
                path.c_str());
    double load = 0;
    if (getloadavg(&load, 1) != 1) load = -1;
    std::printf("machine: %s, %ld cores (nproc), load average %.1f at the start\n", machineModel().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN), load);
    std::printf("heap: %s\n", tjbench::heapCountingAvailable()
                                  ? "peak of malloc_usable_size sums over one decode (malloc wrapped in-process)"
                                  : "not counted in this build");
    std::printf("ratio: peer time / tjfilter time (libtiff + memcpy for none and packbits; tjfilter on the "
                "JFIF file for tiff-jpeg; growth: tjfilter's time per pixel, large / small; cores: "
                "tjfilter without read-ahead / with it, wall clock)\n\n");

    tjbench::TjDecoder tj(filter);
    // One line a timed case: group, name, file, width, height, seconds per decode.
    FILE* cases = args.cases.empty() ? nullptr : std::fopen(args.cases.c_str(), "w");
    if (!args.cases.empty() && !cases) {
        std::fprintf(stderr, "cannot write %s\n", args.cases.c_str());
        return 1;
    }
    std::vector<Row> rows;
    std::vector<HeapRow> heapRows;
    std::vector<std::string> missed, unread, differ;
    int held = 0;

    for (const auto& f : fixtures) {
        if (!args.only.empty() && f.name.find(args.only) == std::string::npos &&
            f.group.find(args.only) == std::string::npos)
            continue;
        if (f.check == tjbench::Check::Large || f.check == tjbench::Check::Preview) {
            Row r;
            if (!(f.check == tjbench::Check::Large ? runLarge(f, tj, args.runs, &r)
                                                   : runPreview(f, tj, args.runs, &r)))
                return 1;
            if (r.met == "yes") ++held;
            else if (r.met == "not read") unread.push_back(f.name);
            else missed.push_back(f.name);
            rows.push_back(r);
            continue;
        }
        const bool growth = f.check == tjbench::Check::Growth;
        const bool self = f.peer == tjbench::Peer::None;  // SameStream, Growth, Cores: tjfilter both times
        // Cores: tjfilter's side reads ahead with f.workers workers, the
        // other side is the same decode without; timed by the wall clock.
        const bool cores = f.check == tjbench::Check::Cores;
        auto workers = [&](bool on) {
            if (cores && on) UTSetGlobalOption(kOptionReadAheadWorkers, f.workers);
            else UTClearGlobalOption(kOptionReadAheadWorkers);
        };
        const bool wallBefore = g_wallClock;
        if (cores) g_wallClock = true;
        std::vector<uint8_t> file, other;
        if (!tjbench::readFile(f.path, &file) || (self && !tjbench::readFile(f.otherPath, &other))) {
            std::fprintf(stderr, "cannot read %s\n", f.path.c_str());
            return 1;
        }
        std::fprintf(stderr, "%s ...\n", f.name.c_str());
        tjbench::Raster mine, theirs;
        Row r;
        r.name = f.name;
        r.size = std::to_string(f.width) + "x" + std::to_string(f.height);
        r.target = targetText(f);
        r.peerName = growth ? "tjfilter " + std::to_string(f.otherWidth) + "x" + std::to_string(f.otherHeight)
                            : cores ? "tjfilter, no read-ahead"
                            : f.check == tjbench::Check::SameStream ? "tjfilter JFIF"
                            : f.check == tjbench::Check::PeerPlusCopy ? "libtiff + memcpy"
                                                                      : peerName(f.peer);

        // Warm-up decodes size the rasters and give the rows to compare.
        std::string tjError, peerError;
        workers(true);
        const bool tjOk = tj.decode(file, &mine, &tjError);
        workers(false);
        const bool otherOk = self ? tj.decode(other, &theirs, &peerError)
                                  : peerDecode(f.peer, file, &theirs, true, &peerError);
        if (!tjOk) {
            // A kind the filter does not read (yet): listed, not counted.
            r.tj = "-";
            r.peer = r.ratio = r.heap = "-";
            r.met = "not read";
            r.agree = tjError;
            rows.push_back(r);
            unread.push_back(f.name);
            g_wallClock = wallBefore;
            continue;
        }
        bool same = false;
        if (otherOk && f.cmyk) cmykToRgb(&theirs);
        if (otherOk && !self && theirs.bitsPerPixel == 2 * mine.bitsPerPixel && theirs.bitsPerPixel % 16 == 0)
            highBytes(&theirs);
        if (otherOk && !growth) r.agree = compare(mine, theirs, f.lossless, &same);
        else if (!otherOk) r.agree = peerError;
        bool rowsOk = !f.lossless || growth || same;

        workers(true);
        const int64_t tjPeak = peakOf([&] { return tj.decode(file, &mine, &tjError); });
        workers(false);
        r.heap = tjbench::heapCountingAvailable() ? mib(tjPeak) : "-";

        const int runs = growth || cores ? std::min(args.runs, 3) : args.runs;
        std::vector<double> tA, tB, tCopy;
        auto runTj = [&] {
            workers(true);
            tj.decode(file, &mine, &tjError);
            workers(false);
        };
        auto runOther = [&] {
            if (self) tj.decode(other, &theirs, &peerError);
            else peerDecode(f.peer, file, &theirs, false, &peerError);
        };
        // The copy the host interface adds: one memcpy of the decoded image.
        const size_t copyBytes = f.check == tjbench::Check::PeerPlusCopy ? mine.rowBytes * mine.height : 0;
        std::vector<uint8_t> copyTo(copyBytes);
        auto runCopy = [&] { std::memcpy(copyTo.data(), mine.pixels.data(), copyBytes); };
        const int repTj = growth || cores ? 1 : repeatsFor(runTj);
        const int repOther = otherOk ? repeatsFor(runOther) : 1;
        const int repCopy = copyBytes ? repeatsFor(runCopy) : 1;
        for (int i = 0; i < runs; ++i) {
            // Interleaved, so that a busy moment of the machine hits both.
            tA.push_back(sample(repTj, runTj));
            if (otherOk) tB.push_back(sample(repOther, runOther));
            if (copyBytes) tCopy.push_back(sample(repCopy, runCopy));
        }
        const double mp = double(f.width) * f.height / 1e6;
        const double otherMp = self ? double(f.otherWidth) * f.otherHeight / 1e6 : mp;
        r.tj = fixed(mp / median(tA), 1);
        if (cases) {
            std::fprintf(cases, "%s\t%s\t%s\t%u\t%u\t%.9f\n", f.group.c_str(), f.name.c_str(),
                         f.path.c_str(), f.width, f.height, median(tA));
        }
        double ratio = 0;
        if (otherOk) {
            std::vector<double> against = tB;
            if (copyBytes)
                for (size_t i = 0; i < against.size() && i < tCopy.size(); ++i) against[i] += tCopy[i];
            r.peer = fixed(otherMp / median(against), 1);
            if (growth) {
                // Time per pixel, large over small, sample by sample.
                std::vector<double> perPixel;
                for (size_t i = 0; i < tA.size() && i < against.size(); ++i)
                    perPixel.push_back((tA[i] / mp) / (against[i] / otherMp));
                ratio = median(perPixel);
            } else {
                ratio = pairedRatio(against, tA);
            }
            r.ratio = fixed(ratio, 2);
        } else {
            r.peer = "FAILED";
            r.ratio = "-";
        }

        bool met = otherOk && (growth ? ratio <= f.target : ratio >= f.target);
        if (f.heapLimit > 0 && tjbench::heapCountingAvailable()) met = met && tjPeak >= 0 && tjPeak < f.heapLimit;
        if (growth) {
            HeapRow h;
            h.name = f.name;
            h.tjLarge = tjbench::heapCountingAvailable() ? mib(tjPeak) : "-";
            const int64_t small = peakOf([&] { return tj.decode(other, &theirs, &peerError); });
            h.tjSmall = tjbench::heapCountingAvailable() ? mib(small) : "-";
            h.peerName = peerName(f.heapPeer);
            theirs = {};
            const int64_t peer = peakOf([&] { return peerDecode(f.heapPeer, file, &theirs, true, &peerError); });
            h.peerLarge = peer >= 0 && tjbench::heapCountingAvailable() ? mib(peer) : "-";
            const bool heapOk = !tjbench::heapCountingAvailable() || (tjPeak >= 0 && tjPeak < kLargeHeapLimit);
            h.met = heapOk ? "yes" : "NO";
            met = met && heapOk;
            // The large image's rows against the peer's.
            if (peer >= 0) {
                r.agree = compare(mine, theirs, f.lossless, &same);
                if (f.lossless && !same) rowsOk = false;
            }
            // For reference, the same growth of libtiff's time per pixel:
            // what the memory hierarchy alone costs a decoder.
            h.peerGrowth = "-";
            if (peer >= 0 && f.heapPeer == tjbench::Peer::Libtiff) {
                std::vector<double> big, little;
                tjbench::Raster scratch;
                auto runBig = [&] { peerDecode(f.heapPeer, file, &theirs, false, &peerError); };
                auto runLittle = [&] { peerDecode(f.heapPeer, other, &scratch, false, &peerError); };
                const int rep = repeatsFor(runLittle);
                for (int i = 0; i < runs; ++i) {
                    big.push_back(sample(1, runBig));
                    little.push_back(sample(rep, runLittle));
                }
                std::vector<double> perPixel;
                for (size_t i = 0; i < big.size(); ++i) perPixel.push_back((big[i] / mp) / (little[i] / otherMp));
                h.peerGrowth = fixed(median(perPixel), 2);
            }
            heapRows.push_back(h);
            theirs = {};
            mine = {};
        }
        // A speed target holds or not on the timing alone; rows that differ
        // from a lossless peer are listed on their own.
        if (!rowsOk) differ.push_back(f.name);
        r.met = met ? "yes" : "NO";
        g_wallClock = wallBefore;
        if (cores) {
            theirs = {};
            mine = {};
        }
        if (met) ++held;
        else missed.push_back(f.name);
        rows.push_back(r);
    }

    printTable(rows);
    if (!heapRows.empty()) {
        std::printf("\nPeak heap of the growth cases (target for tjfilter's large image: below 64 MiB; the "
                    "peer's figure includes its output for stb_image, libtiff reads strips into the "
                    "caller's image)\n\n");
        std::printf("| case | tjfilter large | tjfilter small | peer | peer large | met | peer's growth "
                    "(time per pixel, large / small) |\n");
        std::printf("|---|---:|---:|---|---:|---|---:|\n");
        for (const auto& h : heapRows)
            std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", h.name.c_str(), h.tjLarge.c_str(),
                        h.tjSmall.c_str(), h.peerName.c_str(), h.peerLarge.c_str(), h.met.c_str(),
                        h.peerGrowth.c_str());
    }
    std::printf("\n%d of %zu targets held", held, size_t(held) + missed.size());
    if (!missed.empty()) {
        std::printf("; not held:");
        for (size_t i = 0; i < missed.size(); ++i) std::printf("%s %s", i ? "," : "", missed[i].c_str());
    }
    if (!differ.empty()) {
        std::printf("\nrows differ from the lossless peer:");
        for (size_t i = 0; i < differ.size(); ++i) std::printf("%s %s", i ? "," : "", differ[i].c_str());
    }
    if (!unread.empty()) {
        std::printf("\nnot read by this filter (not counted):");
        for (size_t i = 0; i < unread.size(); ++i) std::printf("%s %s", i ? "," : "", unread[i].c_str());
    }
    std::printf("\n");
    if (cases) std::fclose(cases);
    return 0;
}
