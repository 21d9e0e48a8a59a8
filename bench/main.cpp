/*
 * tjbench: decodes the same images with tjfilter and with a peer decoder in
 * one run and prints, per case, the megapixels per second of both (median of
 * several runs), their ratio against the case's target, tjfilter's peak heap
 * and whether the rows agree. A second table gives the peak heap of the
 * 10000 x 10000 cases for tjfilter, libtiff and stb_image.
 *
 *   tjbench [--runs N] [--quick] [--reuse] [--wall] [--only TEXT] [--data DIR]
 *           [--tiffcp PATH] [--filter PATH]
 *
 *   --runs N   samples per case (median taken; default 9)
 *   --quick    leave out the 10000 x 10000 heap cases
 *   --reuse    keep the images already in the data folder
 *   --wall     time by the wall clock instead of the thread's CPU time
 *   --only T   only the cases whose name contains T
 */
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/decoders.h"
#include "bench/fixtures.h"
#include "bench/heap_counter.h"

#ifndef TJ_BENCH_DATA_DIR
#define TJ_BENCH_DATA_DIR "bench-data"
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Args {
    int runs = 9;
    bool quick = false;
    bool reuse = false;
    std::string only;
    std::string data = TJ_BENCH_DATA_DIR;
    std::string tiffcp = "tiffcp";
    std::string filter;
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

struct Row {
    std::string name, size, tj, peerName, peer, ratio, target, met, heap, agree;
};

void printTable(const std::vector<Row>& rows) {
    std::printf("| case | pixels | tjfilter MP/s | peer | peer MP/s | ratio | target | met | "
                "tjfilter peak heap | rows vs peer |\n");
    std::printf("|---|---|---:|---|---:|---:|---:|---|---:|---|\n");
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
        else {
            std::fprintf(stderr,
                         "usage: tjbench [--runs N] [--quick] [--reuse] [--wall] [--only TEXT] "
                         "[--data DIR] [--tiffcp PATH] [--filter PATH]\n");
            return false;
        }
    }
    return true;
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
    fo.withLarge = !args.quick;
    fo.reuse = args.reuse;
    std::vector<tjbench::Fixture> fixtures;
    std::fprintf(stderr, "making images in %s ...\n", fo.dataDir.c_str());
    if (!tjbench::makeFixtures(fo, &fixtures, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    std::printf("tjbench: median of %d samples per case (each sample at least 20 ms of back-to-back "
                "decodes, %s), %ld cores (nproc), filter %s\n", args.runs,
                g_wallClock ? "wall clock" : "thread CPU time",
                sysconf(_SC_NPROCESSORS_ONLN), path.c_str());
    std::printf("heap: %s\n\n",
                tjbench::heapCountingAvailable()
                    ? "peak of malloc_usable_size sums over one decode (malloc wrapped in-process)"
                    : "not counted in this build");

    tjbench::TjDecoder tj(filter);
    std::vector<Row> rows;
    struct Large {
        std::string name;
        int64_t tjPeak = -1, peerPeak = -1, rgbaPeak = -1;
        std::string peerName;
        double tjMps = 0, peerMps = 0;
    };
    std::vector<Large> large;
    bool allMet = true;

    for (const auto& f : fixtures) {
        if (!args.only.empty() && f.name.find(args.only) == std::string::npos) continue;
        std::vector<uint8_t> file;
        if (!tjbench::readFile(f.path, &file)) {
            std::fprintf(stderr, "cannot read %s\n", f.path.c_str());
            return 1;
        }
        std::fprintf(stderr, "%s ...\n", f.name.c_str());
        const bool stb = f.peer == tjbench::Peer::Stb;
        const char* peerName = stb ? "stb_image" : "libtiff";
        tjbench::Raster mine, theirs;
        Row r;
        r.name = f.name;
        r.size = std::to_string(f.width) + "x" + std::to_string(f.height);
        r.peerName = peerName;

        // Warm-up decodes size the rasters and give the rows to compare.
        std::string tjError, peerError;
        const bool tjOk = tj.decode(file, &mine, &tjError);
        const bool peerOk = stb ? tjbench::stbDecode(file, &theirs, true, &peerError)
                                : tjbench::libtiffDecode(file, &theirs, &peerError);
        bool same = false;
        if (tjOk && peerOk) r.agree = compare(mine, theirs, f.lossless, &same);
        else r.agree = tjOk ? peerError : tjError;
        if (f.lossless && tjOk && peerOk && !same) allMet = false;

        int64_t tjPeak = -1;
        if (tjOk) {
            tjbench::heapWindowOpen();
            tj.decode(file, &mine, &tjError);
            tjPeak = tjbench::heapWindowClose().peakBytes;
        }
        r.heap = tjOk && tjbench::heapCountingAvailable() ? mib(tjPeak) : "-";

        const int runs = f.large ? std::min(args.runs, 3) : args.runs;
        std::vector<double> tTj, tPeer, tCopy;
        std::vector<uint8_t> copyTo(f.uncompressed ? mine.rowBytes * mine.height : 0);
        auto runTj = [&] { tj.decode(file, &mine, &tjError); };
        auto runPeer = [&] {
            if (stb) tjbench::stbDecode(file, &theirs, false, &peerError);
            else tjbench::libtiffDecode(file, &theirs, &peerError);
        };
        // The floor: one copy of as many bytes as the image's rows hold, out
        // of the file buffer into an image buffer.
        const size_t copyBytes = std::min(copyTo.size(), file.size());
        auto runCopy = [&] { std::memcpy(copyTo.data(), file.data(), copyBytes); };
        const int repTj = tjOk && !f.large ? repeatsFor(runTj) : 1;
        const int repPeer = peerOk && !f.large ? repeatsFor(runPeer) : 1;
        const int repCopy = copyBytes ? repeatsFor(runCopy) : 1;
        for (int i = 0; i < runs; ++i) {
            // Interleaved, so that a busy moment of the machine hits both.
            if (tjOk) tTj.push_back(sample(repTj, runTj));
            if (peerOk) tPeer.push_back(sample(repPeer, runPeer));
            if (copyBytes) tCopy.push_back(sample(repCopy, runCopy));
        }
        const double mp = double(f.width) * f.height / 1e6;
        const double tjMps = tjOk ? mp / median(tTj) : 0;
        const double peerMps = peerOk ? mp / median(tPeer) : 0;
        r.tj = tjOk ? fixed(tjMps, 1) : "FAILED";
        r.peer = peerOk ? fixed(peerMps, 1) : "FAILED";
        const bool both = tjOk && peerOk;
        // The ratio is the median of the ratios of samples taken back to back,
        // which a change in the machine's load between samples does not skew.
        const double ratio = both ? pairedRatio(tPeer, tTj) : 0;
        r.ratio = both ? fixed(ratio, 2) : "-";
        r.target = fixed(f.minRatio, 1);
        const bool met = both && ratio >= f.minRatio;
        r.met = met ? "yes" : "NO";

        if (f.large) {
            Large l;
            l.name = f.name;
            l.tjPeak = tjOk ? tjPeak : -1;
            l.peerName = peerName;
            l.tjMps = tjMps;
            l.peerMps = peerMps;
            if (peerOk) {
                tjbench::heapWindowOpen();
                if (stb) tjbench::stbDecode(file, &theirs, false, &peerError);
                else tjbench::libtiffDecode(file, &theirs, &peerError);
                l.peerPeak = tjbench::heapWindowClose().peakBytes;
            }
            theirs = {};  // give the peer's raster back before the RGBA read
            if (!stb) {
                std::string e;
                tjbench::heapWindowOpen();
                const bool ok = tjbench::libtiffReadRgba(file, &e);
                const int64_t p = tjbench::heapWindowClose().peakBytes;
                l.rgbaPeak = ok ? p : -1;
            }
            large.push_back(l);
            if (!(tjOk && tjPeak >= 0 && tjPeak < 64ll * 1024 * 1024)) allMet = false;
            mine = {};
        } else {
            if (!met) allMet = false;
            rows.push_back(r);
            if (f.uncompressed && tjOk && !tCopy.empty()) {
                Row c;
                c.name = f.name + " vs memcpy";
                c.size = r.size;
                c.tj = r.tj;
                c.peerName = "memcpy";
                const double copyMps = mp / median(tCopy);
                c.peer = fixed(copyMps, 1);
                const double cr = pairedRatio(tCopy, tTj);
                c.ratio = fixed(cr, 2);
                c.target = "0.5";
                c.met = cr >= 0.5 ? "yes" : "NO";
                if (cr < 0.5) allMet = false;
                c.heap = r.heap;
                c.agree = "-";
                rows.push_back(c);
            }
        }
    }

    printTable(rows);
    if (!large.empty()) {
        std::printf("\nPeak heap, 10000 x 10000 RGB (target for tjfilter: below 64 MiB)\n\n");
        std::printf("| case | tjfilter MP/s | tjfilter peak heap | met | peer | peer MP/s | "
                    "peer peak heap | libtiff TIFFReadRGBAImage peak (raster included) |\n");
        std::printf("|---|---:|---:|---|---|---:|---:|---:|\n");
        for (const auto& l : large) {
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", l.name.c_str(),
                        fixed(l.tjMps, 1).c_str(), l.tjPeak >= 0 ? mib(l.tjPeak).c_str() : "FAILED",
                        l.tjPeak >= 0 && l.tjPeak < 64ll * 1024 * 1024 ? "yes" : "NO",
                        l.peerName.c_str(), fixed(l.peerMps, 1).c_str(),
                        l.peerPeak >= 0 ? mib(l.peerPeak).c_str() : "-",
                        l.rgbaPeak >= 0 ? mib(l.rgbaPeak).c_str() : "-");
        }
    }
    std::printf("\n%s\n", allMet ? "every target met" : "some targets NOT met");
    return 0;
}
