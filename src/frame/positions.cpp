/*
 * Positions. A position is the save area: tell completes it with what is
 * not kept there all along (the compression, and for two-dimensional fax
 * coding the last decoded row); seek rebuilds the working state a save
 * area cannot hold (the right image's record and strip reader, the
 * reference row).
 */
#include <cstring>

#include "frame/jpeg_tiff.h"
#include "strips/strip_reader.h"
#include "tiff/fields.h"
#include "base/filter.h"
#include "base/host_calls.h"
#include "base/instance.h"
#include "frame/jfif.h"
#include "frame/section.h"
#include "tiff/image_record.h"

namespace {

bool twoDimensionalFax(const Imag& m, uint16_t compression) {
    return compression == 4 ||
           (compression == 3 && fieldPresent(m, kSlotT4Options) && (fieldLong(m, kSlotT4Options) & 1));
}

}  // namespace

extern "C" int16_t VwStreamTell(HostFileHandle /*file*/, InstanceRecord* rec) {
    Imag& m = rec->work.imag;
    const uint16_t compression = fieldShort(m, kSlotCompression);
    rec->save.savedCompression = compression;
    if (rec->work.fileTypeId == kFileTypeJfif || TiffJpegRouteOf(m) != TiffJpegRoute::None) return 0;
    if (twoDimensionalFax(m, compression) && m.stripData != nullptr) {
        const size_t n = m.bytesPerRow < kSavedRowBytes ? m.bytesPerRow : kSavedRowBytes;
        std::memcpy(rec->save.savedRow, m.stripData, n);
    }
    return 0;
}

extern "C" int16_t VwStreamSeek(HostFileHandle file, InstanceRecord* rec) {
    rec->work.fileHandle = file;
    Imag& m = rec->work.imag;
    if (rec->work.fileTypeId == kFileTypeJfif) return DoJFIFVwSeek(file, rec);

    // A save area comes back from the host: keep its fields in range before
    // anything indexes with them.
    if (rec->save.pendingIfdCount > kPendingIfdMax) rec->save.pendingIfdCount = kPendingIfdMax;
    rec->save.codedBitOffset &= 7;

    if (rec->work.currentIfd != rec->save.sectionIfd) {
        // The position belongs to another image: read its directory and set
        // its decoder up again, silently (the host knows the section). The
        // set-up of a JPEG image starts a decoder afresh, which would
        // overwrite the position just put back, so the save area is kept.
        const SaveArea position = rec->save;
        rec->work.currentIfd = rec->save.sectionIfd;
        rec->work.sectionStatus = 0;
        rec->work.refusalSignalled = 0;
        ReleaseStripReader(&m);
        int16_t status = GtIfdInfo(rec, rec->work.currentIfd, rec->work.tiffHeader.byteOrder,
                               rec->work.tiffHeader.version, &m);
        if (status == 0) {
            const TiffJpegRoute route = TiffJpegRouteOf(m);
            if (route == TiffJpegRoute::Interchange || route == TiffJpegRoute::StripStreams)
                status = OpenTiffJpegStream(rec, route);
            else if (route == TiffJpegRoute::Fields)
                status = InitializeJTIF(rec);
            else if ((status = OpenBC(rec, &m)) == 0) {
                AttachJpegTiles(m);
                status = CheckRowLayout(rec);
            }
        }
        rec->save = position;
        if (status != 0) {
            SOReportError(rec);
            rec->work.sectionStatus = status;
        }
    }
    // The record now holds the position's image; its own compression decides
    // how it resumes (a damaged save area cannot change how it decodes).
    const uint16_t held = fieldShort(m, kSlotCompression);
    if (TiffJpegRouteOf(m) != TiffJpegRoute::None) return rec->work.sectionStatus == 0 ? DoJFIFVwSeek(file, rec) : 0;
    if (twoDimensionalFax(m, held) && m.stripData != nullptr) {
        const size_t n = m.bytesPerRow < kSavedRowBytes ? m.bytesPerRow : kSavedRowBytes;
        std::memcpy(m.stripData, rec->save.savedRow, n);
    }
    return 0;
}
