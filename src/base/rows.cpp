/* Handing rows to the host (see rows.h). */
#include "base/rows.h"

#include "base/host_calls.h"
#include "base/ifd_refs.h"
#include "base/instance.h"
#include "base/reduce.h"
#include "base/status.h"

int32_t EndOfImage(InstanceRecord* rec) {
    // The image is done: a subfile read for the section no longer stands for
    // it, and what is reported from here on reaches the host.
    rec->work.heldSection = rec->work.currentIfd;
    SaveArea& sa = rec->save;
    if (sa.pendingIfdCount == 0) {
        if (rec->work.chainStatus != 0) {
            // Images after this one may be lost to a failed read.
            rec->work.chainStatusDue = rec->work.chainStatus;
            rec->work.chainStatus = 0;
            SOReportError(rec);
        }
        return SOSignalBreak(kBreakStreamDone, rec);
    }
    --sa.pendingIfdCount;
    SectionFromPending(rec, sa.pendingIfdCount);
    return SOSignalBreak(kBreakSectionFollows, rec);
}

int32_t HandOverRow(const uint8_t* row, uint32_t imageRows, InstanceRecord* rec, bool* ended) {
    if (rec->work.subfileFault != 0) {
        // A subfile reported an error: none of its rows goes on, and the
        // read ends so that the section can go back to its page.
        *ended = false;
        return 1;
    }
    if (rec->work.skipRows != 0 && rec->save.currentRow + 1 < imageRows) {
        // A page decoded again after its subfile failed: the rows the
        // subfile delivered already are passed over.
        --rec->work.skipRows;
        ++rec->save.currentRow;
        *ended = false;
        return 0;
    }
    if (rec->work.reducer == nullptr) SOPutRow(row, rec);
    ++rec->save.currentRow;
    // Images of at most 65535 rows compare 16-bit counts, as they always
    // did (a save area brought back can hold any row number).
    const uint32_t delivered = rec->save.currentRow;
    *ended = imageRows <= 0xFFFFu ? uint16_t(delivered) >= uint16_t(imageRows) : delivered >= imageRows;
    // A reduced section: a row for the host after every block of rows; the
    // host is asked whether to go on only then, so positions fall on blocks.
    if (rec->work.reducer != nullptr) {
        const uint8_t* reduced = nullptr;
        if (!ReduceRow(rec, row, *ended, &reduced)) return 0;
        SOPutRow(reduced, rec);
    }
    return *ended ? EndOfImage(rec) : SOSignalBreak(kBreakRowDone, rec);
}
