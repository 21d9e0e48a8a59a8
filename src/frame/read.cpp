/*
 * Row delivery: hands the current section's rows to the host, one SOPutRow
 * per row, adapting decoded rows to the layout the header announced, and
 * asking SOSignalBreak after every row whether to go on.
 */
#include <cstring>

#include "strips/row_conversion.h"
#include "strips/strip_reader.h"
#include "tiff/fields.h"
#include "base/pixel_bytes.h"
#include "base/filter.h"
#include "base/host_calls.h"
#include "base/instance.h"
#include "frame/jfif.h"
#include "frame/jpeg_tiff.h"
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

// CMYK to RGB in place. Samples a pixel lacks (fewer than four per pixel)
// read as 0, and nothing is written past the row.
void cmykToRgb(uint8_t* row, uint16_t bytesPerRow, uint16_t spp) {
    const int32_t end = static_cast<int16_t>(bytesPerRow);
    const int32_t step = spp ? spp : 1;
    int32_t d = 0;
    int32_t s = 0;
#if defined(__SSE2__)
    if (step == 4) {
        // Four whole pixels a step, the same arithmetic on 16-bit lanes
        // (W x (255 - C) + 127 stays below 65536). The 16 bytes stored end
        // where the 16 loaded begin the next step, so no byte is written
        // before it is read.
        const __m128i zero = _mm_setzero_si128();
        const __m128i c255 = _mm_set1_epi16(255);
        const __m128i c127 = _mm_set1_epi16(127);
        auto convert = [&](__m128i v) {
            const __m128i k = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
            const __m128i t = _mm_mullo_epi16(_mm_sub_epi16(c255, k), _mm_sub_epi16(c255, v));
            return _mm_srli_epi16(_mm_add_epi16(t, c127), 8);
        };
        for (; s + 16 <= end; s += 16, d += 12) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + s));
            const __m128i rgb = _mm_packus_epi16(convert(_mm_unpacklo_epi8(x, zero)),
                                                 convert(_mm_unpackhi_epi8(x, zero)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + d), squeezeFourthBytes(rgb));
        }
    }
#endif
    for (; s < end && d + 2 < end; s += step) {
        auto at = [&](int32_t k) -> uint32_t { return s + k < end ? row[s + k] : 0; };
        const uint32_t c = at(0), m = at(1), y = at(2), k = at(3);
        const uint32_t w = 255 - k;
        row[d] = static_cast<uint8_t>((w * (255 - c) + 127) >> 8);
        row[d + 1] = static_cast<uint8_t>((w * (255 - m) + 127) >> 8);
        row[d + 2] = static_cast<uint8_t>((w * (255 - y) + 127) >> 8);
        d += 3;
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
    // JPEG data read by the JPEG path (JPEG tiles come through the band).
    if (rec->work.sectionStatus == 0 && TiffJpegRouteOf(m) != TiffJpegRoute::None)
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
    // Rows arrive from the strip reader at their delivered depth (8 bits a
    // sample for the depths and kinds it converts).
    const uint16_t bits = DeliveredBits(m);
    const uint16_t photometric = fieldShort(m, kSlotPhotometric);
    const uint16_t spp = fieldShort(m, kSlotSamplesPerPixel);
    const uint16_t bytesPerRow = static_cast<uint16_t>(DeliveredRowBytes(m));
    const bool invertCcitt =
        photometric == 1 && bits == 1 && (compression == 2 || compression == 3 || compression == 4);

    // Rows that need no change on the way out are handed to the host where
    // the strip reader holds them, without a copy into hostRow.
    const bool firstSample = FirstSampleOnly(photometric, spp);
    const bool expand = bits == 1 && spp == 3 && !firstSample;
    const bool asDecoded = !invertCcitt && !expand && !firstSample &&
                           !(photometric == 2 && spp >= 4) && photometric != 5;

    while (rec->save.currentRow < length) {
        if (asDecoded && rec->save.endOfPage == 0) {
            const uint8_t* held = m.hostRow;
            const int16_t status = RdBCRowHeld(rec, &m, rec->save.currentRow, m.hostRow, &held);
            if (status != 0) {
                SOReportError(rec);
                return status;
            }
            rec->save.currentRow++;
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
                // reach here: other depths arrive converted.
                uint32_t s = 0;
                for (uint32_t i = 0; i < width; ++i, s += spp) {
                    row[3 * i] = row[s];
                    row[3 * i + 1] = row[s + 1];
                    row[3 * i + 2] = row[s + 2];
                }
            }
            if (photometric == 5) cmykToRgb(row, bytesPerRow, spp);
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
