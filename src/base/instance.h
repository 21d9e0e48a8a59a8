/*
 * The instance record: everything one open stream needs, in three parts.
 * The save area is a position the host may copy out and back; the working
 * area holds the TIFF header, the image description record, the image's
 * plan, the strip reader's state (owned by the strip reader) and the JPEG
 * decoder (owned by the frame); the host part holds the host's routines and user words.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "base/alloc_gate.h"
#include "base/filter.h"
#include "base/imag.h"
#include "base/plan.h"

struct StripReader;
// The stream's JPEG decoder with what the frame gives it (frame/jpeg_link.h).
struct FrameJpeg;
struct Reducer;

constexpr int kPendingIfdMax = 19;
// SaveArea::reduction: the section reads its page, not its subfile (base/reduce.h).
constexpr uint16_t kReductionFromPage = 0x8000;
constexpr int kSavedRowBytes = 4096;

// A position. Plain data only: no pointer, so a copy stays valid when it is
// put back into the same record or given to a new one. The JPEG fields
// (saved_mcu_row to mark_next_restart_index) are written by VwStreamTell
// from the decoder's position and read back by VwStreamSeek: the mark names
// the file offset of the next byte to read (frame/jfif.cpp says how).
struct SaveArea {
    // Directory offsets, 32 bits each; one at or past 4 GiB (BigTIFF, read
    // with the host's 64-bit seek) is marked in farIfds, its high word at
    // the end of savedRow (see base/ifd_refs.h).
    uint32_t pendingIfd[kPendingIfdMax];
    uint16_t pendingIfdCount;
    uint16_t farIfds;          // bits 0-15: pendingIfd[0..15] lie past 4 GiB
    uint32_t sectionIfd;
    uint32_t currentRow;
    uint32_t codedByteOffset;
    uint16_t codedBitOffset;
    uint16_t endOfPage;
    uint8_t savedRow[kSavedRowBytes];
    uint32_t saved_mcu_row;
    uint16_t which_view;
    int16_t emit_rows;
    int16_t emit_rows_done;
    uint16_t reduction;        // the section's reduction (0: full size), host option 273251;
                               // kReductionFromPage marks a section sent back from its subfile to the page
    uint32_t mark_buffer_file_pos;
    int16_t mark_buffer_fill;
    int16_t mark_input_bytes_left;
    uint32_t mark_input_next;  // offset of the next byte within input_buffer
    int16_t mark_bit_count;
    uint32_t mark_bit_buffer;
    int16_t mark_dc_predictor[4];
    uint32_t mark_row;
    uint16_t mark_restarts_left;
    uint16_t mark_next_restart_index;
    uint16_t savedCompression;
    uint16_t farIfdsMore;      // bits 0-2: pendingIfd[16..18], bit 3: sectionIfd
    // Images registered on the pending stack so far in this stream; kept
    // with a position so that returning to it counts from there again (and
    // sees the directories registered up to there as registered).
    uint32_t ifdsRegistered;
};

struct TiffHeader {
    uint16_t byteOrder;
    uint16_t version;
    uint64_t firstIfdOffset;  // BigTIFF's may lie past 4 GiB
};

// The directories registered in a stream: each with the number of
// registrations the stream had made before it.
struct IfdLog {
    std::unordered_map<uint64_t, uint32_t> first;
};

struct WorkingArea {
    uint64_t currentIfd;   // the held image's directory
    uint64_t followingIfd;
    // The section the held image serves (its own directory, or the page
    // whose reduced-resolution subfile it is), and the reduction (0: none)
    // its set-up chose the image for.
    uint64_t heldSection;
    uint16_t heldReduction;
    // While a subfile is held: errors its decoding reports are kept from
    // the host and noted here, and send the section back to the page
    // (FallBackToPage); rows the page then decodes again, up to where the
    // subfile's delivery stopped, are passed over (skipRows).
    uint16_t subfileFault;
    uint32_t skipRows;
    HostFileHandle fileHandle;
    TiffHeader tiffHeader;
    Imag imag;
    // The held image's plan, made when its section was set up.
    ImagePlan plan;
    // The strip reader of the held image, made by OpenBC and released by
    // ReleaseStripReader; null when none is set up.
    StripReader* strips;
    uint32_t tiffStart;
    uint16_t fileTypeId;
    // Made when a JPEG route first needs it; null until then.
    FrameJpeg* jpeg;
    // Nonzero when the section's image cannot be delivered (its directory or
    // strip reader failed, or its rows do not fit the announced layout):
    // reads then report this status instead of decoding.
    int16_t sectionStatus;
    uint16_t refusalSignalled;  // the refused image's end was signalled
    uint16_t describeOnly;      // kOptionDescribeOnly as the section's set-up found it
    // The held image's bitmap header, as its set-up describes it (the
    // section sends it; a seek into the image makes it again).
    BitmapHeader header;
    // The most images the file can hold (a directory takes at least 18
    // bytes): registrations stop there, so a cycle of directories ends.
    uint32_t ifdBudget;
    // kFilterDataCleared once an open has cleared the filter's data: only
    // then are the pointers in it the filter's own (a new record's contents
    // are undefined), so only then does an open or a release free them.
    uint32_t clearedMark;
    IfdLog* ifdLog;  // null until the first registration
    // The section's reducer when it is delivered reduced (base/reduce.h).
    Reducer* reducer;
    // A seek refused (a position taken at another reduction): reads return
    // it, delivering nothing, until a seek succeeds.
    int16_t seekRefused;
    // -1 when the host failed a read or seek of a directory link (the next
    // IFD's offset or entry count, the file's size that bounds the chain):
    // the stream's end then reports it (SOReportError, and the read returns
    // chainStatusDue) rather than passing for the last image.
    int16_t chainStatus;
    int16_t chainStatusDue;
    // Reads and seeks of TIFF data the host failed so far in this stream
    // (VReadCount counts them), so a step can tell a failed read from data
    // that are not there.
    uint32_t hostFailures;
};

constexpr uint32_t kFilterDataCleared = 0x544A4F50u;

struct HostPart {
    HostRoutine hostRoutines[kHostRoutineCount];
    uint32_t userWord1;
    uint32_t userWord2;
    // The allocation gate (VwSetAllocGate), in force only while
    // allocGateMark is kAllocGateSet: a record's contents are undefined
    // until the host binds it, and a host may never set a gate.
    AllocGate allocGate;
    uint32_t allocGateMark;
};

constexpr uint32_t kAllocGateSet = 0x47415445u;

struct InstanceRecord {
    SaveArea save;
    WorkingArea work;
    HostPart host;
};


// The allocation gate of the record's streams.
inline const AllocGate* GateOf(const InstanceRecord* rec) {
    return rec->host.allocGateMark == kAllocGateSet ? &rec->host.allocGate : nullptr;
}

static_assert(sizeof(SaveArea) % 4 == 0, "the save area is copied in 32-bit words");
static_assert(sizeof(SaveArea) == 4248, "the save area keeps its size");
static_assert(sizeof(SaveArea) + sizeof(WorkingArea) <= 0xFFFF,
              "the filter's data size is reported as a 16-bit item");
static_assert(offsetof(InstanceRecord, save) == 0, "the save area leads the record");
