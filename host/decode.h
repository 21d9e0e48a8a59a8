/*
 * Whole-file decoding through the driver: open, every section, every row,
 * close. What tjconvert, the tests and the fuzzers use.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/driver.h"

namespace tjhost {

struct DecodedSection {
    SectionResult result;
    int16_t status = 0;     // first nonzero status of the section's calls
    bool failed = false;    // a nonzero status or an SOReportError call
    bool refused = false;   // its set-up failed: no row of it can be read
    // The rows a host keeps: those delivered before the fault (all of them
    // without one). The rows after a fault are the decoder's guess, not the
    // file's, and are not shown; after damaged progressive scans every row
    // is kept, since each comes from the scans before the damage.
    size_t goodRows = 0;
};

struct DecodedFile {
    uint16_t fileType = 0;
    std::string typeName;
    int16_t openStatus = 0;
    std::vector<DecodedSection> sections;
    bool failed() const;
};

struct DecodeOptions {
    uint16_t fileType = 0;       // 0: detect from the first bytes
    uint32_t rowsPerRead = 0;    // host break policy
    uint32_t maxSections = 1000; // a bound against endless section chains
    int onlySection = -1;        // decode this section only (0-based); -1 all
                                 // (the ones before it are set up, not decoded)
    bool describeOnly = false;   // set every section up, decode no row
    bool fileSeek64 = false;     // offer the 64-bit seek (BigTIFF past 4 GiB)
};

// Whether a section whose reads returned this status still shows every row
// it delivered (the fault coarsens the picture instead of cutting it).
bool keepsEveryRow(int16_t status);

// What a status of an entry point means (the filter's StatusText, and the
// driver's own kStatusBailedOut); null for a value no step returns.
const char* statusMeaning(int16_t status);

// Decodes bytes already in memory.
DecodedFile decodeBytes(const std::shared_ptr<Filter>& filter, const std::vector<uint8_t>& bytes,
                        const DecodeOptions& options);
// Decodes through a file handle (the file's type must be given or detectable).
DecodedFile decodeHandle(const std::shared_ptr<Filter>& filter, HostFileHandle file,
                         uint16_t fileType, const DecodeOptions& options);

// Verifies positions as a host uses them: reads the stream once taking a
// position every `every` rows (and at row 0 of each section), then returns
// to the positions in a shuffled order and checks that the rows after each
// equal the rows of the first pass, to the end of the stream: in the
// stream that took them, and each again in a fresh record on a fresh
// handle (FileHandle::reopen; skipped for a handle that cannot), opened
// and then sought without a section call.
struct PositionReport {
    struct Section {
        uint32_t positions = 0;
        uint32_t freshReturns = 0;  // of those, returned to in fresh records too
        uint32_t mismatches = 0;
        std::string firstMismatch;
    };
    int16_t openStatus = 0;
    std::vector<Section> sections;
    bool ok() const;
};
PositionReport verifyPositions(const std::shared_ptr<Filter>& filter, HostFileHandle file,
                               uint16_t fileType, uint32_t every, uint32_t seed = 12345,
                               bool fileSeek64 = false);

}  // namespace tjhost
