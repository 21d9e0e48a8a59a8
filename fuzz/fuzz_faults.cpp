/*
 * Fuzz target for failures on the host's side: the input is a file and the
 * faults its host makes (reads and seeks failing or coming back short at
 * the Nth call, the Nth allocation refused), the host's pacing and
 * positions, and a change made to the file under saved positions.
 *
 * Input: byte 0: bits 0-1 the file type (1501, 1504, 1535, 1535), bits 2-7
 * the host's plan; byte 1: the number of faults (low 2 bits), then 3 bytes
 * each: the kind (tjtest::Fault, the byte modulo 7) and its call N (16-bit,
 * little-endian); then 3 bytes: how the file changes before positions are
 * given back (byte: bit 0 truncate, bit 1 alter bytes) and where (16-bit);
 * the rest is the file.
 *
 * Each of these is a finding (the program aborts):
 *  - before its first report (a nonzero status or SOReportError) the
 *    faulted stream differs from the same host's stream without faults;
 *    with short reads only, it differs at all;
 *  - a section delivers more rows than its height, or rows after its end;
 *  - the record, closed after the faulted stream, does not open and decode
 *    the file again exactly as the first clean stream did;
 *  - (the sanitizers) a leak, or a read or write outside a buffer;
 *  - (the timeout) a return to a position in the changed file that does
 *    not end.
 */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_drive.h"
#include "fuzz/fuzz_filter.h"
#include "tests/support/fault_host.h"

namespace {

using tjtest::Fault;
using tjtest::FaultPlan;

struct Kept {
    std::vector<uint8_t> area;
    BitmapHeader header;
    uint32_t row;
};

struct HostLog {
    std::vector<tjtest::FaultEvent> events;
    std::vector<Kept> kept;
};

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "fuzz_faults: %s\n", what);
    std::abort();
}

// Each input is decoded in three streams (clean, faulted, again) and the
// returns after the change: each stream has a third of the other targets'
// budget of rows, so an input costs what one of theirs does.
constexpr uint64_t kStreamRows = 6000;
constexpr uint64_t kStreamRowBytes = 640u << 10;

// One stream, paced by the seed: reads of 1 to 65535 rows, positions taken
// and returned to. Bounded: kStreamRows rows, kStreamRowBytes of rows, 64
// sections, 8 seeks, and reads that deliver nothing end it after a few.
HostLog Drive(tjhost::Stream& s, uint32_t seed) {
    static constexpr uint32_t kPaces[] = {1, 1, 2, 3, 8, 17, 64, 1000, 65535};
    HostLog log;
    tjfuzz::Rng rng(seed);
    auto report = [&](int16_t status) { log.events.push_back({'E', uint64_t(uint16_t(status))}); };
    const int16_t opened = s.open();
    if (opened != 0) {
        report(opened);
        return log;
    }
    uint64_t rows = 0, bytes = 0;
    uint32_t seeks = 0;
    for (uint32_t section = 0; section < 64; ++section) {
        const int16_t st = s.section();
        if (st != 0 || s.current.errors != 0) report(st != 0 ? st : 1);
        if (st != 0) break;
        log.events.push_back({'S', tjtest::HashBytes(&s.current.header, sizeof s.current.header)});
        BitmapHeader header = s.current.header;
        uint32_t row = 0;
        bool ended = false;
        for (int idle = 0; !s.sectionDone() && idle < 4;) {
            const size_t rowBytes = s.current.rowBytes() ? s.current.rowBytes() : 1;
            if (rows >= kStreamRows || bytes + rowBytes > kStreamRowBytes) return log;
            const uint32_t pick = rng.below(16);
            if (pick < 2 && log.kept.size() < 4) {
                log.kept.push_back({s.position(), header, row});
                log.events.push_back({'T', row});
                continue;
            }
            if (pick == 2 && !log.kept.empty() && seeks < 8) {
                const Kept& k = log.kept[rng.below(uint32_t(log.kept.size()))];
                const uint32_t errors = s.current.errors;
                const int16_t status = s.seek(k.area);
                if (status != 0 || s.current.errors != errors) report(status != 0 ? status : 1);
                header = s.current.header = k.header;
                row = k.row;
                ended = false;
                ++seeks;
                log.events.push_back({'K', row});
                continue;
            }
            uint32_t pace = kPaces[rng.below(sizeof kPaces / sizeof kPaces[0])];
            const uint64_t allow = std::min<uint64_t>(kStreamRows - rows, (kStreamRowBytes - bytes) / rowBytes);
            if (pace > allow) pace = uint32_t(allow ? allow : 1);
            s.rowsPerRead = pace;
            s.stopAnswer = 1;
            const uint32_t errors = s.current.errors;
            const size_t breaks = s.current.breaks.size();
            const int16_t status = s.read();
            if (status != 0 || s.current.errors != errors) report(status != 0 ? status : 1);
            for (const auto& r : s.current.rows) {
                if (ended) Finding("a row after the end of its section");
                if (++row > header.height) Finding("more rows than the section's height");
                log.events.push_back({'R', tjtest::HashBytes(r.data(), r.size())});
            }
            rows += s.current.rows.size();
            bytes += s.current.rows.size() * rowBytes;
            for (size_t b = breaks; b < s.current.breaks.size(); ++b)
                if (s.current.breaks[b] == kBreakSectionFollows || s.current.breaks[b] == kBreakStreamDone) ended = true;
            idle = s.current.rows.empty() && s.current.breaks.size() == breaks ? idle + 1 : 0;
            s.current.rows.clear();
        }
        if (!s.sectionDone()) break;
        if (s.lastBreak() == kBreakStreamDone) log.events.push_back({'D', 0});
        if (s.lastBreak() != kBreakSectionFollows) break;
    }
    return log;
}

// Returns to every kept position after the file changed under them, and
// reads on a little: a status or rows, within bounds.
void ReturnAfterChange(tjhost::Stream& s, const std::vector<Kept>& kept) {
    for (const Kept& k : kept) {
        s.seek(k.area);
        s.current.header = k.header;
        s.rowsPerRead = 7;
        for (int call = 0; call < 16 && !s.sectionDone(); ++call) {
            s.read();
            s.current.rows.clear();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tjfuzz::loadedFilter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    static constexpr uint16_t kTypes[] = {kFileTypeTiff, kFileTypeTiffBehindHeader, kFileTypeJfif, kFileTypeJfif};
    const uint16_t type = kTypes[data[0] & 3];
    const uint32_t seed = data[0] >> 2;
    size_t at = 1;
    std::vector<FaultPlan> faults;
    bool onlyShort = true;
    const uint32_t count = data[at++] & 3;
    for (uint32_t i = 0; i < count && at + 3 <= size; ++i, at += 3) {
        FaultPlan f;
        f.fault = static_cast<Fault>(data[at] % 7);
        f.at = uint32_t(data[at + 1]) | uint32_t(data[at + 2]) << 8;
        if (f.fault == Fault::None || f.at == 0) continue;
        onlyShort = onlyShort && f.fault == Fault::ShortRead;
        faults.push_back(f);
    }
    if (at + 3 > size) return 0;
    const uint8_t change = data[at];
    const uint32_t where = uint32_t(data[at + 1]) | uint32_t(data[at + 2]) << 8;
    at += 3;
    const std::vector<uint8_t> file(data + at, data + size);

    const auto& filter = tjfuzz::loadedFilter();
    tjtest::FaultFile handle(file.data(), file.size(), std::vector<FaultPlan>{});
    tjtest::AllocCounter allocs;

    // The clean stream, then the faulted one in a fresh record.
    HostLog clean;
    {
        tjhost::Stream s(filter, handle.handle(), type);
        clean = Drive(s, seed);
        s.close();
    }
    handle.Reset(file.data(), file.size(), faults);
    allocs.Plan(faults);
    tjhost::Stream s(filter, handle.handle(), type);
    s.setAllocGate(&tjtest::AllocCounter::Gate, &allocs);
    const HostLog faulted = Drive(s, seed);
    s.close();
    if (!faults.empty()) {
        if (onlyShort && faulted.events != clean.events) Finding("a short read changed what the host saw");
        for (size_t i = 0; i < faulted.events.size(); ++i) {
            if (faulted.events[i].kind == 'E') break;
            if (i >= clean.events.size() || !(faulted.events[i] == clean.events[i]))
                Finding("the faulted stream differs from the clean one before any report");
        }
        bool reported = false;
        for (const auto& e : faulted.events) reported = reported || e.kind == 'E';
        if (!reported && faulted.events.size() != clean.events.size())
            Finding("the faulted stream ended early with no report");
    }

    // The same record again, without faults: as the clean stream.
    handle.Reset(file.data(), file.size(), {});
    allocs.Plan({});
    const HostLog again = Drive(s, seed);
    if (again.events != clean.events) Finding("the record decodes differently after a faulted stream");

    // The file changes under the positions kept: cut short, bytes altered.
    if (change != 0 && !again.kept.empty()) {
        std::vector<uint8_t> changed = file;
        if ((change & 1) && !changed.empty()) changed.resize(where % changed.size());
        if (change & 2)
            for (size_t i = where % (changed.size() + 1); i < changed.size(); i += 1 + where % 97) changed[i] ^= 0xA5;
        handle.Replace(changed.data(), changed.size());
        ReturnAfterChange(s, again.kept);
    }
    s.close();
    return 0;
}
