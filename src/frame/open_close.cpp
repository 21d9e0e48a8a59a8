/*
 * Stream open and close. Open clears the filter's data, names the type in
 * the host's stream information and checks that the file starts as its type
 * requires: a TIFF header (for type 1504 behind an EPS-style leading header)
 * or, for JFIF, what the JFIF open reads. Close releases the image
 * description record and the JPEG decoder's memory.
 */
#include <cstring>

#include "base/tables.h"
#include "base/blockio.h"
#include "base/filter.h"
#include "base/ifd_refs.h"
#include "base/reduce.h"
#include "base/instance.h"
#include "frame/stream_memory.h"
#include "frame/jfif.h"
#include "frame/jpeg_link.h"
#include "strips/strip_reader.h"
#include "tiff/image_record.h"
#include "tiff/read.h"

namespace {

// Bytes 20 to 23 of the leading header hold the TIFF data's file offset.
constexpr uint32_t kLeadingTiffOffsetAt = 20;

void CopyTypeName(StreamInfo* info, const FileTypeEntry& entry) {
    size_t n = strnlen(entry.typeName, sizeof entry.typeName);
    if (n >= sizeof info->typeName) n = sizeof info->typeName - 1;
    std::memcpy(info->typeName, entry.typeName, n);
    info->typeName[n] = '\0';
}

bool KnownMark(uint16_t mark) { return mark == kTiffLittleEndian || mark == kTiffBigEndian; }

}  // namespace

void ReleaseStreamMemory(InstanceRecord* rec) {
    ReleaseStripReader(rec);
    CloseImag(&rec->work.imag);
    ReleaseJpeg(rec);
    delete rec->work.ifdLog;
    rec->work.ifdLog = nullptr;
    EndReduction(rec);
}

void ReleaseHeldMemory(InstanceRecord* rec) {
    if (rec->work.clearedMark == kFilterDataCleared) ReleaseStreamMemory(rec);
}

namespace {

int16_t OpenStream(HostFileHandle file, uint32_t fileTypeId, StreamInfo* info, InstanceRecord* rec) {
    // A record opened before and never closed still holds that stream's
    // memory: it is released before the clear would lose it.
    ReleaseHeldMemory(rec);
    std::memset(&rec->save, 0, sizeof rec->save);
    std::memset(&rec->work, 0, sizeof rec->work);
    rec->work.clearedMark = kFilterDataCleared;
    info->kind = 4;
    info->flags = 0x00010100;
    rec->work.fileTypeId = static_cast<uint16_t>(fileTypeId);
    rec->work.fileHandle = file;

    if (rec->work.fileTypeId == kFileTypeJfif) {
        uint32_t value = 0, size = 4;
        if (UTGetGlobalOption(kOptionRefuseJfif, &value, &size) == 0 && value != 0)
            UTBailOut(kBailOutRefused);
        CopyTypeName(info, VwTiffId[2]);
        // The stream starts at the file's start, wherever an earlier use of
        // the handle left it.
        VwBlockSeek(file, 0, 0);
        return DoJFIFOpen(file, rec);
    }

    CopyTypeName(info, VwTiffId[0]);
    TiffHeader& header = rec->work.tiffHeader;
    // A BigTIFF file whose first IFD the host cannot address gets its own
    // status; any other unreadable header is not a TIFF stream.
    // A header the host fails to read is reported as that (-1).
    int16_t headerStatus = GtTiffHdr(rec, &header);
    if (headerStatus == kStatusBeyond4GiB) return headerStatus;
    if (headerStatus != 0) return rec->work.hostFailures != 0 ? kStatusFailed : kStatusBadStream;
    rec->work.tiffStart = 0;
    if (!KnownMark(header.byteOrder)) {
        if (rec->work.fileTypeId != kFileTypeTiffBehindHeader) return kStatusBadStream;
        // The leading header gives the TIFF data's offset, little-endian.
        uint8_t bytes[4] = {0, 0, 0, 0};
        uint32_t got = 0;
        if (VReadCount(rec, kLeadingTiffOffsetAt, 4, bytes, &got) != 0) return kStatusFailed;
        if (got < 4) return kStatusBadStream;
        if (TiffNeedsSwap(kTiffLittleEndian)) swapw(bytes, bytes, 4);
        std::memcpy(&rec->work.tiffStart, bytes, 4);
        headerStatus = GtTiffHdr(rec, &header);
        if (headerStatus == kStatusBeyond4GiB) return headerStatus;
        if (headerStatus != 0 && rec->work.hostFailures != 0) return kStatusFailed;
        if (headerStatus != 0 || !KnownMark(header.byteOrder)) return kStatusBadStream;
    }

    rec->work.currentIfd = 0;
    rec->work.heldSection = 0;
    rec->work.heldReduction = 0;
    rec->work.followingIfd = 0;
    SetSectionIfd(rec, header.firstIfdOffset);
    rec->save.pendingIfdCount = 0;
    rec->save.currentRow = 0;
    return 0;
}

}  // namespace

// A failed open leaves nothing allocated: the host releases the record
// without closing a stream that never opened.
extern "C" int16_t VwStreamOpen(HostFileHandle file, uint32_t fileTypeId, uint32_t /*ignored*/,
                                StreamInfo* info, InstanceRecord* rec) {
    const int16_t status = OpenStream(file, fileTypeId, info, rec);
    if (status != 0) ReleaseStreamMemory(rec);
    return status;
}

// Any image of the stream may have used the JPEG decoder, not only the one
// held now: everything is released whatever the last image was.
extern "C" void VwStreamClose(HostFileHandle /*file*/, InstanceRecord* rec) { ReleaseStreamMemory(rec); }
