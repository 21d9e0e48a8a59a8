/*
 * Row delivery: hands the current section's rows to the host, one SOPutRow
 * per row, adapting decoded rows to the layout the header announced, and
 * asking SOSignalBreak after every row whether to go on. Rows are shaped
 * to that layout by the row conversion (strips/row_conversion.h).
 */
#include <cstring>

#include "base/filter.h"
#include "base/host_calls.h"
#include "base/instance.h"
#include "base/rows.h"
#include "base/status.h"
#include "frame/jfif.h"
#include "frame/jpeg_tiff.h"
#include "frame/section.h"
#include "strips/row_conversion.h"
#include "strips/strip_reader.h"

namespace {

int16_t ReadRows(HostFileHandle file, InstanceRecord* rec) {
    const ImagePlan& p = rec->work.plan;
    const uint32_t length = p.length;
    if (rec->work.sectionStatus == 0 && rec->work.describeOnly) {
        // No row is decoded: the image ends here and the next one follows.
        if (rec->work.fileTypeId != kFileTypeJfif) rec->save.currentRow = length;
        EndOfImage(rec);
        return 0;
    }
    if (rec->work.fileTypeId == kFileTypeJfif) return DoJFIFVwRead(file, rec);
    if (rec->work.sectionStatus == 0 && IsJpegSource(p)) {
        const int16_t status = DoJFIFVwRead(file, rec);
        // A reduced-resolution subfile that fails: its page instead.
        if ((status != 0 || rec->work.subfileFault != 0) && FallBackToPage(rec)) return ReadRows(file, rec);
        return status;
    }
    if (rec->work.sectionStatus != 0) {
        // The image cannot be delivered: report it and move on to the next
        // section, so the host is never stuck on a refused image.
        SOReportError(rec);
        if (!rec->work.refusalSignalled) {
            rec->work.refusalSignalled = 1;
            rec->save.currentRow = length;
            EndOfImage(rec);
        }
        return rec->work.sectionStatus;
    }

    Imag& m = rec->work.imag;
    StripReader* s = rec->work.strips;  // null only when no image was set up
    uint8_t* hostRow = s != nullptr ? s->hostRow : nullptr;
    while (rec->save.currentRow < length) {
        const uint8_t* row = hostRow;
        int16_t status = 0;
        if (hostRow != nullptr && s->faxAt.endOfPage != 0) {
            // After the end of a fax page: white rows.
            std::memset(hostRow, 0, p.deliveredRowBytes);
        } else if (p.asDecoded) {
            // Rows that need no change on the way out are handed to the host
            // where the strip reader holds them, without a copy into hostRow;
            // a row the uncompressed read-ahead holds is taken from it at once.
            if (const uint8_t* held = HeldWindowRow(s, rec->save.currentRow, p.bytesPerRow))
                row = held;
            else
                status = RdBCRowHeld(rec, &m, rec->save.currentRow, hostRow, &row);
        } else {
            status = RdBCRow(rec, &m, rec->save.currentRow, p.deliveredRowBytes, hostRow);
        }
        if (status != 0 || rec->work.subfileFault != 0) {
            // A reduced-resolution subfile that fails: its page instead.
            if (FallBackToPage(rec)) return ReadRows(file, rec);
            SOReportError(rec);
            return status;
        }
        if (!p.asDecoded) row = ShapeDeliveredRow(p, *s);
        bool ended = false;
        if (HandOverRow(row, length, rec, &ended) != 0 && !ended) break;
    }
    if (length == 0) return kStatusBadStream;
    return 0;
}

}  // namespace

extern "C" int16_t VwStreamRead(HostFileHandle file, InstanceRecord* rec) {
    rec->work.fileHandle = file;
    // After a position refused at the seek: nothing until a good one.
    if (rec->work.seekRefused != 0) return rec->work.seekRefused;
    const int16_t status = ReadRows(file, rec);
    // The end of the stream came after a failed read of a directory link.
    const int16_t due = rec->work.chainStatusDue;
    rec->work.chainStatusDue = 0;
    return status != 0 ? status : due;
}
