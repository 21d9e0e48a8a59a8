/* Handing rows to the host (see rows.h). */
#include "base/rows.h"

#include "base/host_calls.h"
#include "base/instance.h"
#include "base/status.h"

int32_t EndOfImage(InstanceRecord* rec) {
    SaveArea& sa = rec->save;
    if (sa.pendingIfdCount == 0) {
        if (rec->work.chainFailed) {
            // Images after this one may be lost to a failed read.
            rec->work.chainFailed = 0;
            rec->work.chainStatusDue = kStatusFailed;
            SOReportError(rec);
        }
        return SOSignalBreak(kBreakStreamDone, rec);
    }
    --sa.pendingIfdCount;
    sa.sectionIfd = sa.pendingIfd[sa.pendingIfdCount < kPendingIfdMax ? sa.pendingIfdCount : 0];
    return SOSignalBreak(kBreakSectionFollows, rec);
}

int32_t HandOverRow(const uint8_t* row, uint32_t imageRows, InstanceRecord* rec, bool* ended) {
    SOPutRow(row, rec);
    ++rec->save.currentRow;
    *ended = uint16_t(rec->save.currentRow) >= uint16_t(imageRows);
    return *ended ? EndOfImage(rec) : SOSignalBreak(kBreakRowDone, rec);
}
