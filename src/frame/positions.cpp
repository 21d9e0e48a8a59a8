/*
 * Positions. A position is the save area, and this file is the one place
 * that converts the row sources' own positions to it and back: tell
 * completes it with what is not kept there all along (the compression, the
 * fax coding position, for two-dimensional fax coding the last decoded row,
 * the JPEG decoder's mark); seek rebuilds the working state from it (the
 * right image's record and strip reader, the fax coding position, the
 * reference row, the JPEG decoder's place).
 */
#include <cstring>

#include "frame/jpeg_tiff.h"
#include "strips/strip_reader.h"
#include "tiff/fields.h"
#include "base/filter.h"
#include "base/host_calls.h"
#include "base/ifd_refs.h"
#include "base/instance.h"
#include "base/reduce.h"
#include "frame/jfif.h"
#include "frame/section.h"
#include "tiff/image_record.h"
#include "tiff/plan.h"

namespace {

// The row two-dimensional fax coding continues from, which the save area
// keeps; null for other images.
uint8_t* ReferenceSource(const InstanceRecord* rec) {
    return rec->work.strips != nullptr ? LastFaxRow(*rec->work.strips, rec->work.plan) : nullptr;
}

// The fax coding position between the strip reader and the save area.
void SaveFaxPosition(InstanceRecord* rec) {
    const StripReader* s = rec->work.strips;
    if (s == nullptr) return;
    rec->save.codedByteOffset = s->faxAt.byteOffset;
    rec->save.codedBitOffset = s->faxAt.bitOffset;
    rec->save.endOfPage = s->faxAt.endOfPage;
}

void ResumeFaxPosition(InstanceRecord* rec) {
    StripReader* s = rec->work.strips;
    if (s == nullptr) return;
    s->faxAt.byteOffset = rec->save.codedByteOffset;
    s->faxAt.bitOffset = rec->save.codedBitOffset;
    s->faxAt.endOfPage = rec->save.endOfPage;
}

}  // namespace

extern "C" int16_t VwStreamTell(HostFileHandle /*file*/, InstanceRecord* rec) {
    const ImagePlan& p = rec->work.plan;
    rec->save.savedCompression = p.compressionCode;
    if (rec->work.fileTypeId == kFileTypeJfif || p.jpegPath) {
        SaveJpegPosition(rec);
        return 0;
    }
    SaveFaxPosition(rec);
    if (const uint8_t* last = ReferenceSource(rec)) {
        const size_t n = p.bytesPerRow < kSavedRowBytes ? p.bytesPerRow : kSavedRowBytes;
        std::memcpy(rec->save.savedRow, last, n);
    }
    return 0;
}

namespace {

// A position taken at another reduction is refused: the seek and the reads
// after it say so, and no row is delivered until a good position is sought.
// A section whose rows the JPEG decoder hands over is reduced by it
// (jpegRows).
int16_t RefuseAtOtherReduction(InstanceRecord* rec, const BitmapHeader& header, bool jpegRows) {
    const int16_t status = jpegRows ? ResumeJpegReduction(rec, header) : ResumeReduction(rec, header);
    rec->work.seekRefused = status;
    return status;
}

}  // namespace

extern "C" int16_t VwStreamSeek(HostFileHandle file, InstanceRecord* rec) {
    rec->work.fileHandle = file;
    rec->work.seekRefused = 0;
    const ImagePlan& p = rec->work.plan;
    if (rec->work.fileTypeId == kFileTypeJfif) {
        BitmapHeader header;
        FillJpegBitmapHeader(rec, &header);
        if (const int16_t refused = RefuseAtOtherReduction(rec, header, true)) return refused;
        return DoJFIFVwSeek(file, rec);
    }

    // A save area comes back from the host: keep its fields in range before
    // anything indexes with them.
    if (rec->save.pendingIfdCount > kPendingIfdMax) rec->save.pendingIfdCount = kPendingIfdMax;
    rec->save.codedBitOffset &= 7;

    if (rec->work.heldSection != SectionIfd(rec) || rec->work.heldReduction != rec->save.reduction) {
        // The position belongs to another image (or to the same one at
        // another reduction, which may read another subfile): set it up as
        // its section did, silently (the host knows the section). The set-up
        // of a JPEG image starts a decoder afresh, which would overwrite the
        // position just put back, so the save area is kept.
        const SaveArea position = rec->save;
        BitmapHeader reduced;
        SetUpHeldImage(rec);
        SetUpSectionSource(rec, (position.reduction & kReductionFromPage) != 0, &reduced);
        rec->save = position;
    }
    if (!p.jpegPath) ResumeFaxPosition(rec);
    // (A subfile's JPEG rows go through the section's reducer.)
    const bool jpegRows = p.jpegPath && rec->work.sectionStatus == 0 && rec->work.jpeg != nullptr &&
                          rec->work.currentIfd == rec->work.heldSection;
    if (const int16_t refused = RefuseAtOtherReduction(rec, rec->work.header, jpegRows)) return refused;
    const Imag& m = rec->work.imag;
    if (rec->work.reducer != nullptr && FieldPresent(m, kSlotColorMap) && FieldShort(m, kSlotPhotometric) == 3 &&
        !PaletteAsRgb(m))
        SendPalette(rec, rec->work.header.bitsPerPixel, false);
    // The record now holds the position's image; its own compression decides
    // how it resumes (a damaged save area cannot change how it decodes).
    if (p.jpegPath) return rec->work.sectionStatus == 0 ? DoJFIFVwSeek(file, rec) : 0;
    if (uint8_t* last = ReferenceSource(rec)) {
        const size_t n = p.bytesPerRow < kSavedRowBytes ? p.bytesPerRow : kSavedRowBytes;
        std::memcpy(last, rec->save.savedRow, n);
    }
    return 0;
}
