/*
 * A fault-injecting host: a file handle over a memory buffer whose read or
 * seek routine fails, or comes back short, at the Nth call, as a host's
 * file system or network may. The calls are counted per kind (reads,
 * seeks), from 1, so a sweep can put the fault at every call a clean run
 * makes.
 *
 *   ReadError      read N fails with no bytes
 *   ReadErrorHalf  read N fails after delivering half the bytes asked for
 *   ShortRead      read N delivers half the bytes asked for and succeeds
 *                  (a host that delivers a long read in pieces): a reader
 *                  that asks again for the rest sees the whole file
 *   EndOfFile      from read N on, every read delivers nothing and succeeds
 *                  (the file looks cut off where read N starts)
 *   SeekError      seek N fails
 *   AllocFail      the filter's allocation N is refused (through the
 *                  record's allocation gate)
 *
 * Header-only, so that the fuzz build (which has no test-support library)
 * uses it too.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/driver.h"
#include "host/file_handle.h"

namespace tjtest {

enum class Fault : uint8_t { None, ReadError, ReadErrorHalf, ShortRead, EndOfFile, SeekError, AllocFail };

constexpr Fault kAllFaults[] = {Fault::ReadError, Fault::ReadErrorHalf, Fault::ShortRead,
                                Fault::EndOfFile, Fault::SeekError, Fault::AllocFail};

inline const char* FaultName(Fault f) {
    switch (f) {
        case Fault::None: return "none";
        case Fault::ReadError: return "read-error";
        case Fault::ReadErrorHalf: return "read-error-half";
        case Fault::ShortRead: return "short-read";
        case Fault::EndOfFile: return "end-of-file";
        case Fault::SeekError: return "seek-error";
        case Fault::AllocFail: return "alloc-fail";
    }
    return "?";
}

// A fault, and the call (from 1) it strikes; 0 never strikes. With
// `offset` set, a read fault strikes instead at the first read that reaches
// that file offset (whatever its call number).
struct FaultPlan {
    Fault fault = Fault::None;
    uint32_t at = 0;
    uint64_t offset = kNoOffset;
    static constexpr uint64_t kNoOffset = ~uint64_t{0};
};

// A memory file whose reads and seeks fail as its plans say (each plan
// counts the calls of its kind from 1). The data may change under a stream
// (Replace), or the file start again with other faults (Reset).
class FaultFile : public tjhost::FileHandle {
public:
    FaultFile(const uint8_t* data, size_t size, FaultPlan plan) : FaultFile(data, size, std::vector<FaultPlan>{plan}) {}
    FaultFile(const uint8_t* data, size_t size, std::vector<FaultPlan> plans) { Reset(data, size, std::move(plans)); }

    // A new file at its start, with these faults and fresh call counts.
    void Reset(const uint8_t* data, size_t size, std::vector<FaultPlan> plans) {
        data_ = data;
        size_ = size;
        pos_ = 0;
        plans_ = std::move(plans);
        reads = seeks = 0;
    }
    // Other bytes under the same position (the file changed on disk).
    void Replace(const uint8_t* data, size_t size) {
        data_ = data;
        size_ = size;
    }

    int32_t read(void* destination, uint32_t count, uint32_t* bytesRead) override {
        const uint32_t call = ++reads;
        *bytesRead = 0;
        uint32_t n = Available(count);
        int32_t status = 0;
        for (FaultPlan& p : plans_) {
            if (p.offset != FaultPlan::kNoOffset && p.at == 0 && pos_ <= p.offset && p.offset < pos_ + count) p.at = call;
            if (p.at == 0) continue;
            if (p.fault == Fault::EndOfFile && call >= p.at) return 0;
            if (call != p.at) continue;
            if (p.fault == Fault::ReadError) return -1;
            if (p.fault == Fault::ReadErrorHalf || p.fault == Fault::ShortRead) {
                n /= 2;
                if (p.fault == Fault::ReadErrorHalf) status = -1;
            }
        }
        if (n != 0) std::memcpy(destination, data_ + pos_, n);
        pos_ += n;
        *bytesRead = n;
        return status;
    }
    int32_t seek(uint32_t origin, uint32_t offset) override {
        const uint32_t call = ++seeks;
        for (const FaultPlan& p : plans_)
            if (p.fault == Fault::SeekError && p.at != 0 && call == p.at) return -1;
        const uint64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : size_;
        if (origin > 2) return -1;
        pos_ = base + offset;
        return 0;
    }
    int32_t tell(uint32_t* position) override {
        *position = static_cast<uint32_t>(pos_);
        return 0;
    }

    // The calls made so far.
    uint32_t reads = 0;
    uint32_t seeks = 0;

private:
    uint32_t Available(uint32_t count) const {
        const uint64_t left = pos_ < size_ ? size_ - pos_ : 0;
        return count < left ? count : static_cast<uint32_t>(left);
    }

    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
    std::vector<FaultPlan> plans_;
};

// An allocation gate (VwSetAllocGate) that counts the filter's allocations
// and refuses those the AllocFail plans name.
struct AllocCounter {
    uint32_t calls = 0;
    std::vector<uint32_t> refuse;
    void Plan(const std::vector<FaultPlan>& plans) {
        calls = 0;
        refuse.clear();
        for (const FaultPlan& p : plans)
            if (p.fault == Fault::AllocFail) refuse.push_back(p.at);
    }
    static int32_t Gate(uint64_t, void* user) {
        auto* a = static_cast<AllocCounter*>(user);
        const uint32_t n = ++a->calls;
        for (uint32_t r : a->refuse)
            if (r == n) return 1;
        return 0;
    }
};

// What a host saw of one stream, in order: sections begun (with their
// header and palette), rows, reports (a nonzero status or SOReportError)
// and the end of the stream.
struct FaultEvent {
    char kind;      // 'S' section, 'R' row, 'E' report, 'D' stream done
    uint64_t hash;  // of the header and palette, or the row; the status for 'E'
    bool operator==(const FaultEvent&) const = default;
};

struct FaultRun {
    std::vector<FaultEvent> events;
    uint32_t reads = 0;  // host calls the stream made
    uint32_t seeks = 0;
    uint32_t allocs = 0;  // allocations the filter asked the gate for
    static constexpr int32_t kNoReport = -100000;
    bool Reported() const { return FirstReport() != kNoReport; }
    // The status of the first report (1 for an SOReportError alone).
    int32_t FirstReport() const {
        for (const FaultEvent& e : events)
            if (e.kind == 'E') return int16_t(uint16_t(e.hash));
        return kNoReport;
    }
    // Rows delivered before the first report.
    size_t RowsBeforeReport() const {
        size_t n = 0;
        for (const FaultEvent& e : events) {
            if (e.kind == 'E') break;
            n += e.kind == 'R';
        }
        return n;
    }
};

inline uint64_t HashBytes(const void* data, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// Drives one stream of the record as a patient host does: every section,
// rowsPerRead rows a read call, going on after a failed read (a bounded
// number of calls that make no progress) so that what follows a failure is
// exercised too; a failed open or section ends the stream. The stream is
// closed at the end; the record can be opened again.
inline std::vector<FaultEvent> DriveStream(tjhost::Stream& s, uint32_t rowsPerRead = 1) {
    std::vector<FaultEvent> events;
    auto report = [&](int16_t status) { events.push_back({'E', uint64_t(uint16_t(status))}); };
    const int16_t opened = s.open();
    if (opened != 0) {
        report(opened);
        return events;
    }
    uint32_t idle = 0;
    for (uint32_t sections = 0; sections < 64; ++sections) {
        const int16_t st = s.section();
        if (st != 0 || s.current.errors != 0) report(st != 0 ? st : 1);
        if (st != 0) break;
        uint64_t h = HashBytes(&s.current.header, sizeof s.current.header);
        h = HashBytes(s.current.palette.data(), s.current.palette.size() * sizeof(tjhost::PaletteColor), h);
        events.push_back({'S', h});
        s.rowsPerRead = rowsPerRead;
        while (!s.sectionDone() && idle < 8) {
            const uint32_t errorsBefore = s.current.errors;
            const int16_t status = s.read();
            if (status != 0 || s.current.errors != errorsBefore) report(status != 0 ? status : 1);
            for (const auto& row : s.current.rows) events.push_back({'R', HashBytes(row.data(), row.size())});
            idle = s.current.rows.empty() && !s.sectionDone() ? idle + 1 : 0;
            s.current.rows.clear();
        }
        if (!s.sectionDone()) break;
        if (s.lastBreak() == kBreakStreamDone) events.push_back({'D', 0});
        if (s.lastBreak() != kBreakSectionFollows) break;
    }
    s.close();
    return events;
}

// One stream of a fresh record over a fault file (DriveStream), with the
// allocation gate installed.
inline FaultRun RunWithFault(const std::shared_ptr<tjhost::Filter>& filter, const std::vector<uint8_t>& bytes,
                             uint16_t fileType, FaultPlan plan, uint32_t rowsPerRead = 1) {
    FaultRun run;
    FaultFile file(bytes.data(), bytes.size(), plan);
    AllocCounter allocs;
    allocs.Plan({plan});
    {
        tjhost::Stream s(filter, file.handle(), fileType);
        s.setAllocGate(&AllocCounter::Gate, &allocs);
        run.events = DriveStream(s, rowsPerRead);
    }
    run.reads = file.reads;
    run.seeks = file.seeks;
    run.allocs = allocs.calls;
    return run;
}

// Whether a faulted run is sound against the clean run of the same file:
// what it delivered before its first report is what the clean run delivered
// (no wrong row, no lost page, no early end passed off as success), and a
// run that reports nothing delivered exactly the clean run. A short read
// (the host delivering in pieces) must change nothing at all. *why says
// what went wrong.
inline bool FaultRunSound(const FaultRun& clean, const FaultRun& faulted, Fault fault, std::string* why) {
    if (fault == Fault::ShortRead) {
        if (faulted.events == clean.events) return true;
        *why = "a short read changed what the host saw";
        return false;
    }
    size_t i = 0;
    for (; i < faulted.events.size(); ++i) {
        const FaultEvent& e = faulted.events[i];
        if (e.kind == 'E') return true;
        if (i >= clean.events.size() || !(clean.events[i] == e)) {
            *why = "event " + std::to_string(i) + " ('" + e.kind + "') differs from the clean run before any report";
            return false;
        }
    }
    if (i != clean.events.size()) {
        *why = "the stream ended after " + std::to_string(i) + " of " + std::to_string(clean.events.size()) +
               " events with no report";
        return false;
    }
    return true;
}

}  // namespace tjtest
