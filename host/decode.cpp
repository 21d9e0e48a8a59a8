/* Whole-file decoding and position verification through the driver. */
#include "host/decode.h"

#include <algorithm>
#include <random>

#include "base/status.h"
#include "host/file_handle.h"

namespace tjhost {

const char* statusMeaning(int16_t status) {
    if (status == kStatusBailedOut) return "refused by a host option";
    return StatusText(status);
}

// A refused section counts as well, because decodeHandle sets failed along with refused when
// set-up returns a status, and host errors counted during set-up also make a section failed.
bool DecodedFile::failed() const {
    if (openStatus != 0) return true;
    for (const auto& s : sections)
        if (s.failed) return true;
    return false;
}

DecodedFile decodeBytes(const std::shared_ptr<Filter>& filter, const std::vector<uint8_t>& bytes,
                        const DecodeOptions& options) {
    // A file type of 0 in the options means that the type is detected from the bytes.
    uint16_t type = options.fileType ? options.fileType : detectFileType(bytes.data(), bytes.size());
    // The handle belongs to this object, which therefore has to live until decodeHandle has
    // returned.
    auto file = memoryView(bytes.data(), bytes.size());
    return decodeHandle(filter, file->handle(), type, options);
}

// Damaged progressive scans still leave a full picture from the scans before them, so decodeHandle
// doesn't cut goodRows for this status.
bool keepsEveryRow(int16_t status) { return status == kStatusJpegDamagedScans; }

DecodedFile decodeHandle(const std::shared_ptr<Filter>& filter, HostFileHandle file,
                         uint16_t fileType, const DecodeOptions& options) {
    DecodedFile out;
    out.fileType = fileType;
    Stream stream(filter, file, fileType);
    stream.rowsPerRead = options.rowsPerRead;
    if (options.fileSeek64) stream.enableFileSeek64();
    out.openStatus = stream.open();
    out.typeName = stream.info.typeName;
    if (out.openStatus != 0) return out;
    const std::vector<UTOption> describe = {{kOptionDescribeOnly, 1}};
    for (uint32_t n = 0; n < options.maxSections; ++n) {
        // onlySection counts from 0, and a negative value means all sections.
        const bool wanted = options.onlySection < 0 || int(n) == options.onlySection;
        // Set before section(), because the options go with the calls that follow. Unwanted
        // sections are gone through in describe-only form, as the stream has to pass them in order
        // to reach the wanted one.
        stream.callOptions = options.describeOnly || !wanted ? describe : std::vector<UTOption>{};
        DecodedSection sec;
        int16_t s = stream.section();
        // A section that doesn't set up ends the loop, as there is no section end to read on from.
        // It is kept with its status, but only if it was wanted.
        if (s != 0) {
            sec.status = s;
            sec.failed = sec.refused = true;
            sec.result = stream.current;
            if (wanted) out.sections.push_back(std::move(sec));
            break;
        }
        sec.refused = stream.current.errors != 0;
        // Read until the section ends. A read that fails is retried while it
        // makes progress (damaged data is decoded as far as it goes).
        int stuck = 0;
        // The number of rows after the read that first failed, including any that this read itself
        // delivered.
        size_t rowsAtStatus = 0;
        // Two reads in a row without a new row or break end the loop, so damaged data can't keep
        // it going forever. Breaks count as progress because a read may deliver one without any
        // rows.
        while (!stream.sectionDone() && stuck < 2) {
            size_t rows = stream.current.rows.size();
            size_t breaks = stream.current.breaks.size();
            int16_t r = stream.read();
            // The first status is kept; later ones tend to be consequences of it.
            if (r != 0 && sec.status == 0) {
                sec.status = r;
                rowsAtStatus = stream.current.rows.size();
            }
            if (stream.current.rows.size() == rows && stream.current.breaks.size() == breaks) ++stuck;
            else stuck = 0;
        }
        sec.result = stream.current;
        // A section can also fail with status 0: when the host counted errors in what it received,
        // or when the reads stopped before the end of the section.
        sec.failed = sec.status != 0 || sec.result.errors != 0 || !stream.sectionDone();
        sec.goodRows = sec.result.rows.size();
        if (sec.failed && !keepsEveryRow(sec.status)) {
            // The earliest sign of damage wins. With 100 rows delivered, the first status after
            // row 60 and the first host error at row 55, goodRows is 55.
            if (sec.status != 0) sec.goodRows = std::min(sec.goodRows, rowsAtStatus);
            if (sec.result.errors != 0) sec.goodRows = std::min(sec.goodRows, sec.result.rowsAtFirstError);
        }
        // The next section can be reached only when this one ended properly and its last break
        // announced another.
        bool more = stream.sectionDone() && stream.lastBreak() == kBreakSectionFollows;
        if (wanted) out.sections.push_back(std::move(sec));
        if (!more || (options.onlySection >= 0 && int(n) >= options.onlySection)) break;
    }
    stream.close();
    return out;
}

bool PositionReport::ok() const {
    if (openStatus != 0) return false;
    for (const auto& s : sections)
        if (s.mismatches) return false;
    return true;
}

namespace {

struct Taken {
    // Counted from 0; the messages add 1.
    size_t section;
    size_t row;  // rows of that section delivered before the position
    // The position as the stream gave it, handed back to seek unchanged.
    std::vector<uint8_t> area;
};

// Reads on from a position just sought to the end of the stream and
// compares the rows with the first pass; empty when they agree, else what
// differs.
std::string readOnFrom(Stream& stream, const Taken& t, const std::vector<std::vector<std::vector<uint8_t>>>& rows) {
    std::string why;
    // The first section is compared from the row of the position, and those after it from row 0.
    for (size_t section = t.section, row = t.row; section < rows.size(); ++section, row = 0) {
        const auto& want = rows[section];
        // After a seek no header is sent again: measure rows as the first
        // pass delivered them.
        stream.current = SectionResult{};
        // The width is given as the row's length in bytes at 8 bits a pixel: a row of 300 bytes
        // becomes 300 pixels wide, whatever its real format.
        stream.current.header.width = static_cast<uint32_t>(want.empty() ? 0 : want[0].size());
        stream.current.header.bitsPerPixel = 8;
        int stuck = 0;
        while (!stream.sectionDone() && stuck < 2) {
            size_t before = stream.current.rows.size();
            stream.read();
            stuck = stream.current.rows.size() == before ? stuck + 1 : 0;
        }
        const auto& got = stream.current.rows;
        // Rows before the position plus rows read after it must make up the section: with 100 rows
        // and a position at row 40, exactly 60 are expected. Checking this first also keeps the
        // comparison below within bounds.
        if (got.size() + row != want.size()) {
            why = "section " + std::to_string(section + 1) + ": " + std::to_string(got.size()) +
                  " rows after returning to row " + std::to_string(t.row) + ", expected " +
                  std::to_string(want.size() - row);
            break;
        }
        for (size_t i = 0; why.empty() && i < got.size(); ++i)
            if (got[i] != want[row + i])
                why = "section " + std::to_string(section + 1) + " row " + std::to_string(row + i) +
                      " differs after returning to row " + std::to_string(t.row) + " of section " +
                      std::to_string(t.section + 1);
        if (!why.empty() || stream.lastBreak() != kBreakSectionFollows) break;
        // Setting up the next section belongs to reading on, so a failure here counts as a
        // mismatch too.
        if (section + 1 < rows.size() && stream.section() != 0) {
            why = "section " + std::to_string(section + 2) + " did not set up again";
            break;
        }
    }
    return why;
}

}  // namespace

PositionReport verifyPositions(const std::shared_ptr<Filter>& filter, HostFileHandle file,
                               uint16_t fileType, uint32_t every, uint32_t seed, bool fileSeek64) {
    PositionReport report;
    // 0 would ask for reads of no rows, so it is taken as 1.
    if (every == 0) every = 1;
    Stream stream(filter, file, fileType);
    stream.rowsPerRead = every;
    if (fileSeek64) stream.enableFileSeek64();
    report.openStatus = stream.open();
    if (report.openStatus != 0) return report;

    // First pass: every row of every section, a position every `every` rows.
    std::vector<std::vector<std::vector<uint8_t>>> rows;
    std::vector<Taken> taken;
    for (size_t n = 0; n < 1000; ++n) {
        if (stream.section() != 0) break;
        rows.emplace_back();
        report.sections.emplace_back();
        int stuck = 0;
        while (!stream.sectionDone() && stuck < 2) {
            // Taken before the read, so the first position of a section is at row 0 and the area
            // belongs to exactly the number of rows stored with it.
            taken.push_back({n, stream.current.rows.size(), stream.position()});
            size_t before = stream.current.rows.size();
            // The status isn't looked at: whatever rows the first pass delivers are the reference,
            // and the stuck count ends a section that stops delivering.
            stream.read();
            stuck = stream.current.rows.size() == before ? stuck + 1 : 0;
        }
        rows.back() = stream.current.rows;
        if (stream.lastBreak() != kBreakSectionFollows) break;
    }

    // Second pass: back to each position, in a shuffled order, in the
    // stream that took it; third pass: each in a fresh record on a fresh
    // handle, as a host that saved it, closed the document and opened it
    // again returns to it (open, then seek).
    std::mt19937 rng(seed);
    // A given seed repeats the same order, so a mismatch can be reproduced. Shuffling makes the
    // stream jump backwards, forwards and across sections.
    std::shuffle(taken.begin(), taken.end(), rng);
    for (const auto& t : taken) {
        auto& sec = report.sections[t.section];
        sec.positions++;
        stream.seek(t.area);
        const std::string why = readOnFrom(stream, t, rows);
        // Every mismatch is counted, but the text is that of the first one.
        if (!why.empty() && sec.mismatches++ == 0) sec.firstMismatch = why;
    }
    auto* original = FileHandle::fromHandle(file);
    for (const auto& t : taken) {
        // A handle that can't be reopened ends this pass without a mismatch; freshReturns tells
        // how many positions were tried. The new handle is declared before the stream that uses
        // it, so it outlives that stream.
        auto again = original->reopen();
        if (!again) break;
        auto& sec = report.sections[t.section];
        sec.freshReturns++;
        Stream fresh(filter, again->handle(), fileType);
        fresh.rowsPerRead = every;
        if (fileSeek64) fresh.enableFileSeek64();
        std::string why;
        if (fresh.open() != 0) why = "a fresh stream did not open";
        else if (fresh.seek(t.area) != 0) why = "a fresh stream refused the position of row " + std::to_string(t.row);
        else why = readOnFrom(fresh, t, rows);
        fresh.close();
        if (!why.empty() && sec.mismatches++ == 0) sec.firstMismatch = "in a fresh record: " + why;
    }
    stream.close();
    return report;
}

}  // namespace tjhost
