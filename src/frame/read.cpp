/*
 * Row delivery: hands the current section's rows to the host, one SOPutRow
 * per row, adapting decoded rows to the layout the header announced, and
 * asking SOSignalBreak after every row whether to go on.
 */
#include <cstring>

#include "base/filter.h"
#include "base/host_calls.h"
#include "base/instance.h"
#include "base/pixel_bytes.h"
#include "base/rows.h"
#include "base/status.h"
#include "codecs/sample_select.h"
#include "frame/jfif.h"
#include "frame/jpeg_tiff.h"
#include "frame/read.h"
#include "strips/strip_reader.h"

void ExpandRow1to8(uint32_t bytesPerRow, const uint8_t* source, uint8_t* destination,
                   InstanceRecord* /*rec*/) {
    // (A count of 16 bits for rows of at most 65535 bytes; wider rows are
    // counted whole.)
    const uint32_t n = bytesPerRow <= 0xFFFFu ? uint16_t(bytesPerRow * 8u) : bytesPerRow * 8u;
    for (uint32_t i = 0; i < n; ++i)
        destination[i] = ((source[i >> 3] >> (7 - (i & 7))) & 1) ? 0xFF : 0x00;
}

namespace {

// CMYK to RGB in place. Samples a pixel lacks (fewer than four per pixel)
// read as 0, and nothing is written past the row. A row of at most 65535
// bytes is measured as a signed 16-bit count, as it always was; longer
// rows whole.
void CmykToRgb(uint8_t* row, uint32_t bytesPerRow, uint16_t spp) {
    const int32_t end = bytesPerRow <= 0xFFFFu ? static_cast<int16_t>(bytesPerRow)
                                               : static_cast<int32_t>(bytesPerRow);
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
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + d), SqueezeFourthBytes(rgb));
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

// The decoded row in hostRow brought to the announced layout, as the plan
// says; the row to hand over.
const uint8_t* ConvertRow(const ImagePlan& p, StripReader& s, InstanceRecord* rec) {
    // Rows arrive from the strip reader at their delivered depth (8 bits a
    // sample for the depths and kinds it converts).
    const uint32_t bytesPerRow = p.deliveredRowBytes;
    if (p.expandBits) {
        ExpandRow1to8(bytesPerRow, s.hostRow, s.expandRow, rec);
        return s.expandRow;
    }
    uint8_t* row = s.hostRow;
    if (p.invert)
        for (uint32_t i = 0; i < bytesPerRow; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    // Only 8-bit samples reach the RGB narrowing: other depths arrive
    // converted.
    if (p.keepRgb) KeepFirstSamples(row, row, p.width, 8, p.samplesPerPixel, 3, false);
    if (p.cmykToRgb) CmykToRgb(row, bytesPerRow, p.samplesPerPixel);
    if (p.firstSample) KeepFirstSamples(row, row, p.width, p.deliveredBits, p.samplesPerPixel, 1, true);
    if (p.keepWithAlpha) KeepFirstSamples(row, row, p.width, 8, p.samplesPerPixel, p.keepWithAlpha, false);
    return row;
}

}  // namespace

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
    if (rec->work.sectionStatus == 0 && IsJpegSource(p)) return DoJFIFVwRead(file, rec);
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
        if (rec->save.endOfPage != 0 && hostRow != nullptr) {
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
        if (status != 0) {
            SOReportError(rec);
            return status;
        }
        if (!p.asDecoded) row = ConvertRow(p, *s, rec);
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
