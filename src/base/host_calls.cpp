/* Calls of the host routines through the record's slots. */
#include "base/host_calls.h"

#include "base/instance.h"

namespace {

// The slot of a routine identifier, or null when the host left SODummy there
// (SODummy does nothing and answers 0, so skipping it is the same).
template <typename Rtn>
Rtn SlotOf(const InstanceRecord* rec, int identifier) {
    HostRoutine r = rec->host.hostRoutines[identifier - 1];
    if (r == nullptr || r == reinterpret_cast<HostRoutine>(&SODummy)) return nullptr;
    return reinterpret_cast<Rtn>(r);
}

}  // namespace

int32_t SOSignalBreak(uint32_t code, InstanceRecord* rec) {
    auto r = SlotOf<SOSignalBreakRtn>(rec, kSOSignalBreak);
    // The host's answer goes back unchanged. A skipped slot yields 0, just as a call of SODummy
    // would, so callers cannot tell the two apart.
    return r ? r(code, 0, rec->host.userWord1, rec->host.userWord2) : 0;
}

void SOSetSectionKind(InstanceRecord* rec) {
    if (auto r = SlotOf<SOSetSectionKindRtn>(rec, kSOSetSectionKind))
        r(4, 0, 0, rec->host.userWord1, rec->host.userWord2);
}

void SOReportError(InstanceRecord* rec) {
    // An error while the rows of a reduced-resolution subfile are decoded
    // (the section reads it instead of its page): the section goes back to
    // the page, and the host sees none. (From the image's end on, reports
    // are the stream's: EndOfImage.)
    if (rec->work.currentIfd != rec->work.heldSection) {
        rec->work.subfileFault = 1;
        return;
    }
    if (auto r = SlotOf<SOReportErrorRtn>(rec, kSOReportError))
        r(1, rec->host.userWord1, rec->host.userWord2);
}

void SOSetBitmapHeader(const BitmapHeader* header, InstanceRecord* rec) {
    if (auto r = SlotOf<SOSetBitmapHeaderRtn>(rec, kSOSetBitmapHeader))
        r(header, rec->host.userWord1, rec->host.userWord2);
}

void SOBeginPalette(InstanceRecord* rec) {
    if (auto r = SlotOf<SOBeginPaletteRtn>(rec, kSOBeginPalette))
        r(rec->host.userWord1, rec->host.userWord2);
}

// The 8-bit components widen to the routine's 32-bit parameters, so the host receives values from
// 0 to 255.
void SOAddPaletteColor(uint8_t red, uint8_t green, uint8_t blue, InstanceRecord* rec) {
    if (auto r = SlotOf<SOAddPaletteColorRtn>(rec, kSOAddPaletteColor))
        r(red, green, blue, rec->host.userWord1, rec->host.userWord2);
}

void SOClosePalette(InstanceRecord* rec) {
    if (auto r = SlotOf<SOClosePaletteRtn>(rec, kSOClosePalette))
        r(rec->host.userWord1, rec->host.userWord2);
}

// Only the pointer is handed over, with no length or row number.
void SOPutRow(const uint8_t* row, InstanceRecord* rec) {
    if (auto r = SlotOf<SOPutRowRtn>(rec, kSOPutRow))
        r(row, rec->host.userWord1, rec->host.userWord2);
}

bool HostSeeksPast4GiB(const InstanceRecord* rec) {
    return SlotOf<SOFileSeek64Rtn>(rec, kSOFileSeek64) != nullptr;
}

int32_t SOFileSeek64(uint32_t origin, uint64_t offset, uint64_t* position, InstanceRecord* rec) {
    auto r = SlotOf<SOFileSeek64Rtn>(rec, kSOFileSeek64);
    uint64_t at = 0;
    const int32_t status = r ? r(rec->work.fileHandle, origin, offset, &at, rec->host.userWord1,
                                 rec->host.userWord2)
                             : -1;
    if (position != nullptr) *position = at;
    return status == 0 ? 0 : -1;
}
