/*
 * Row delivery: hands the current section's rows to the host, one SOPutRow
 * per row, adapting decoded rows to the layout the header announced, and
 * asking SOSignalBreak after every row whether to go on.
 */
#include <cstring>

#include "codecs/cmyk.h"
#include "strips/strip_reader.h"
#include "tiff/fields.h"
#include "base/filter.h"
#include "base/host_calls.h"
#include "base/instance.h"
#include "frame/jfif.h"
#include "frame/read.h"
#include "frame/section.h"
#include "base/status.h"

void ExpandRow1to8(uint16_t bytesPerRow, const uint8_t* source, uint8_t* destination,
                   InstanceRecord* /*rec*/) {
    const uint16_t n = static_cast<uint16_t>(bytesPerRow * 8u);
    for (uint32_t i = 0; i < n; ++i)
        destination[i] = ((source[i >> 3] >> (7 - (i & 7))) & 1) ? 0xFF : 0x00;
}

namespace {

// After the image's last row: the next pending image becomes the section,
// and the host learns whether one follows.
void endOfImage(InstanceRecord* rec) {
    if (rec->save.pendingIfdCount != 0) {
        rec->save.pendingIfdCount--;
        rec->save.sectionIfd = rec->save.pendingIfd[rec->save.pendingIfdCount];
        SOSignalBreak(kBreakSectionFollows, rec);
    } else {
        SOSignalBreak(kBreakStreamDone, rec);
    }
}

// Keeps the first sample of every pixel, packed from the row's start. In
// place: a sample is never written before it is read, because each bit's
// new place lies at or before its old one and bits are taken in order.
// The bits after the last pixel in its byte are cleared.
void keepFirstSample(uint8_t* row, uint16_t width, uint16_t bits, uint16_t spp) {
    if (bits == 8) {
        for (uint32_t i = 0, s = 0; i < width; ++i, s += spp) row[i] = row[s];
        return;
    }
    uint32_t to = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t from = i * spp * bits;
        for (uint32_t b = 0; b < bits; ++b, ++to) {
            const uint32_t bit = (row[(from + b) >> 3] >> (7 - ((from + b) & 7))) & 1u;
            const uint8_t place = static_cast<uint8_t>(0x80u >> (to & 7));
            row[to >> 3] = static_cast<uint8_t>(bit ? row[to >> 3] | place : row[to >> 3] & ~place);
        }
    }
    if (to & 7) row[to >> 3] = static_cast<uint8_t>(row[to >> 3] & (0xFF00u >> (to & 7)));
}

}  // namespace

extern "C" int16_t VwStreamRead(HostFileHandle file, InstanceRecord* rec) {
    rec->work.fileHandle = file;
    Imag& m = rec->work.imag;
    const uint16_t compression = fieldShort(m, kSlotCompression);
    if (rec->work.fileTypeId == kFileTypeJfif) return DoJFIFVwRead(file, rec);

    const uint16_t length = fieldShort(m, kSlotImageLength);
    if (rec->work.sectionStatus == 0 && (compression == 6 || compression == 7))
        return DoJFIFVwRead(file, rec);
    if (rec->work.sectionStatus != 0) {
        // The image cannot be delivered: report it and move on to the next
        // section, so the host is never stuck on a refused image.
        SOReportError(rec);
        if (!rec->work.refusalSignalled) {
            rec->work.refusalSignalled = 1;
            rec->save.currentRow = length;
            endOfImage(rec);
        }
        return rec->work.sectionStatus;
    }

    const uint16_t width = fieldShort(m, kSlotImageWidth);
    const uint16_t bits = fieldShort(m, kSlotBitsPerSample);
    const uint16_t photometric = fieldShort(m, kSlotPhotometric);
    const uint16_t spp = fieldShort(m, kSlotSamplesPerPixel);
    const uint16_t bytesPerRow = m.bytesPerRow;
    const bool invertCcitt = photometric == 1 && bits == 1 && compression != 1 &&
                             compression != 5 && compression != 32773;

    // Rows that need no change on the way out are handed to the host where
    // the strip reader holds them, without a copy into hostRow.
    const bool firstSample = FirstSampleOnly(photometric, spp);
    const bool expand = bits == 1 && spp == 3 && !firstSample;
    const bool asDecoded = !invertCcitt && !expand && !firstSample &&
                           !(photometric == 2 && spp >= 4) && photometric != 5;
    // CMYK rows are converted from where the strip reader holds them into
    // hostRow.
    const bool cmykHeld = photometric == 5 && !invertCcitt && !expand && !firstSample;

    while (rec->save.currentRow < length) {
        if ((asDecoded || cmykHeld) && rec->save.endOfPage == 0) {
            const uint8_t* held = m.hostRow;
            const int16_t status = RdBCRowHeld(rec, &m, rec->save.currentRow, m.hostRow, &held);
            if (status != 0) {
                SOReportError(rec);
                return status;
            }
            rec->save.currentRow++;
            if (cmykHeld) {
                CmykToRgbRow(held, m.hostRow, bytesPerRow, spp);
                held = m.hostRow;
            }
            SOPutRow(held, rec);
            if (rec->save.currentRow != length) {
                if (SOSignalBreak(kBreakRowDone, rec) != 0) break;
            } else {
                endOfImage(rec);
            }
            continue;
        }
        if (rec->save.endOfPage == 0) {
            int16_t status = RdBCRow(rec, &m, rec->save.currentRow, bytesPerRow, m.hostRow);
            if (status != 0) {
                SOReportError(rec);
                return status;
            }
        } else {
            std::memset(m.hostRow, 0, bytesPerRow);
        }
        rec->save.currentRow++;

        if (expand) {
            ExpandRow1to8(bytesPerRow, m.hostRow, m.expandRow, rec);
            SOPutRow(m.expandRow, rec);
        } else {
            uint8_t* row = m.hostRow;
            if (invertCcitt)
                for (uint32_t i = 0; i < bytesPerRow; ++i) row[i] = static_cast<uint8_t>(~row[i]);
            if (photometric == 2 && spp >= 4) {
                // Keep red, green and blue of every pixel. Only 8-bit samples
                // reach here: other depths are refused at set-up.
                uint32_t s = 0;
                for (uint32_t i = 0; i < width; ++i, s += spp) {
                    row[3 * i] = row[s];
                    row[3 * i + 1] = row[s + 1];
                    row[3 * i + 2] = row[s + 2];
                }
            }
            if (photometric == 5) CmykToRgbRow(row, row, bytesPerRow, spp);
            if (firstSample) keepFirstSample(row, width, bits, spp);
            SOPutRow(row, rec);
        }

        if (rec->save.currentRow != length) {
            if (SOSignalBreak(kBreakRowDone, rec) != 0) break;
        } else {
            endOfImage(rec);
        }
    }
    if (length == 0) return kStatusBadStream;
    return 0;
}
