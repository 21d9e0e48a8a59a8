/*
 * The JFIF stream path: opening a JPEG stream (also behind a MacBinary
 * header) up to its first scan, describing it to the host as one section,
 * delivering its rows through the pipeline controller, and returning to a
 * saved position.
 */
#include "frame/jfif.h"

#include <cstring>

#include "base/blockio.h"
#include "base/host_calls.h"
#include "base/instance.h"
#include "frame/section.h"
#include "jpeg/codes.h"
#include "jpeg/markers.h"
#include "jpeg/memory.h"
#include "jpeg/method_selection.h"
#include "jpeg/pipeline.h"
#include "jpeg/progressive.h"
#include "jpeg/source.h"

int16_t CheckMacBin(InstanceRecord* rec) {
    HostFileHandle fh = rec->work.fileHandle;
    uint8_t id[8] = {};
    uint32_t got = 0;
    if (VwBlockSeek(fh, 65, 0) != 0 || ReadFully(fh, id, 8, &got) != 0) {
        rec->work.jpeg.source_failed = 1;
        return 0;
    }
    if (got != 8 || std::memcmp(id, "JPEG8BIM", 8) != 0) return 0;
    jpeg_source_at(128, rec);
    return jpeg_next_byte(rec) == 0xFF ? 1 : 0;
}

namespace {

int16_t OpenJfif(HostFileHandle file, InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    rec->save.currentRow = 0;
    rec->work.fileHandle = file;
    initial_vars(rec);

    if (jpeg_next_byte(rec) != 0xFF && CheckMacBin(rec) == 0) return kStatusBadStream;
    if (jpeg_next_byte(rec) != kM_SOI) return kStatusBadStream;

    get_soi(rec);
    int m = process_tables(rec);
    switch (m) {
    case kM_SOF0:
    case kM_SOF1:
    case kM_SOF2:
        if (get_sof(m, rec) != 0) return kStatusBadStream;
        js.progressive = m == kM_SOF2 ? 1 : 0;
        break;
    case 0xC3:
        return kStatusJpegLossless;
    case 0xC5: case 0xC6: case 0xC7: case 0xCD: case 0xCE: case 0xCF:
        return kStatusJpegHierarchical;
    case kM_SOF9: case 0xCA: case 0xCB:
        return kStatusJpegArithmetic;
    default:
        return kStatusBadStream;
    }

    switch (js.num_components) {
    case 1:
        js.color_space = kCsGrey;
        break;
    case 3: {
        const ComponentInfo* c = js.components;
        // Components named 'R', 'G', 'B' are red, green and blue samples
        // unless an Adobe segment says otherwise (a JFIF segment is
        // written by programs that name their components that way too).
        const bool rgbIds = c[0].component_id == 'R' && c[1].component_id == 'G' && c[2].component_id == 'B';
        if (js.old_jpeg_colour) {
            // An old-style stream inside TIFF is YCbCr unless it says
            // otherwise itself.
            const bool rgb = js.adobe_transform == 0 ||
                             (rgbIds && js.adobe_transform == kNoAdobeTransform && !js.jfif_segment_seen);
            js.color_space = rgb ? kCsRgbPlanes : kCsYCbCr;
        } else if (rgbIds && js.adobe_transform == kNoAdobeTransform) {
            js.color_space = kCsRgbPlanes;
        } else if (js.color_space == kCsUndetermined) {
            if (c[0].component_id == 1 && c[1].component_id == 4 && c[2].component_id == 5)
                js.color_space = kCsIds145;
            else
                js.color_space = kCsYCbCr;
        }
        break;
    }
    case 4:
        // Inside a TIFF the container says the samples are its own C, M, Y,
        // K; a JFIF file's are read by its Adobe segment: transform 2 is
        // YCCK, any other CMYK, both with Adobe's inverted samples. Without
        // an Adobe segment the samples are taken as the inks themselves.
        if (js.container_cmyk) {
            if (js.adobe_transform == 2) {
                free_all(rec);
                return kStatusJpegUnsupported;
            }
            js.color_space = kCsFourComponents;
            js.cmyk_inverted = 0;
        } else {
            js.color_space = js.adobe_transform == 2 ? kCsYcck : kCsFourComponents;
            js.cmyk_inverted = js.adobe_transform == kNoAdobeTransform ? 0 : 1;
        }
        break;
    default:
        js.color_space = kCsUndetermined;
        break;
    }
    // Inside TIFF the directory says what the samples are.
    if (js.tiff_color_set && js.num_components == (js.tiff_color_space == kCsGrey ? 1 : 3))
        js.color_space = js.tiff_color_space;

    if (read_scan_header(rec) == 0) return kStatusBadStream;
    if (initial_setup(rec) == 0) return kStatusBadStream;
    if (js.progressive) {
        // Scans come one after another, each with the tables defined before
        // it: what the frame needs is checked here, the scans as they come.
        // The coefficient buffer's size is known now, before it is taken.
        const int16_t status = progressive_check_frame(rec);
        if (status != kStatusOk) return status;
    } else {
        if (js.ac_tables[0] == nullptr) return kStatusJpegUnsupported;
        // Everything the pipeline relies on, before any row is decoded.
        const int16_t status = jpeg_check_decodable(rec);
        if (status != kStatusOk) return status;
    }

    // A colour space the selection refuses has no converter: not decoded.
    if (d_initial_method_selection(rec) == 0) return kStatusJpegUnsupported;
    js.color_convert_init(rec);
    if ((js.color_space == kCsYCbCr || js.color_space == kCsYcck) && js.cr_r_table == nullptr)
        return kStatusBadStream;
    return kStatusOk;
}

}  // namespace

int16_t DoJFIFOpen(HostFileHandle file, InstanceRecord* rec) {
    const int16_t status = OpenJfif(file, rec);
    // A read of the file that failed is reported as that, not as a stream
    // of another type or a damaged one (the markers then read as its end).
    JpegState& js = rec->work.jpeg;
    if (status != kStatusOk && js.source_failed) {
        js.source_failed = 0;
        return kStatusFailed;
    }
    return status;
}

void FillJpegBitmapHeader(const InstanceRecord* rec, BitmapHeader* header) {
    const JpegState& js = rec->work.jpeg;
    BitmapHeader h{};
    h.size = 52;
    h.flags = js.output_components == 1 ? kBitmapGreyScale : kBitmapRgb24;
    // Grey samples of a WhiteIsZero TIFF image are delivered as decoded and
    // announced with 0 white, as the image's uncompressed rows would be.
    if (js.output_components == 1 && rec->work.fileTypeId != kFileTypeJfif && rec->work.plan.whiteIsZero)
        h.flags |= kBitmapWhiteIsZero;
    h.width = uint32_t(uint16_t(js.image_width));
    h.bandWidth = h.width;
    h.bandRows = 8u * js.max_v_sampling;
    h.height = uint32_t(uint16_t(js.image_height));
    if (h.height < h.bandRows) h.height = h.bandRows;
    h.bitsPerPixel = 8u * uint32_t(js.output_components);
    h.planes = 1;
    h.xDpi = 72;
    h.yDpi = 72;
    // A JPEG stream inside a TIFF image has the resolution its directory gives.
    if (rec->work.fileTypeId != kFileTypeJfif) TiffResolution(rec, &h);
    *header = h;
}

int16_t DoJFIFVwSection(HostFileHandle, InstanceRecord* rec) {
    BitmapHeader h;
    FillJpegBitmapHeader(rec, &h);
    SOSetSectionKind(rec);
    SOSetBitmapHeader(&h, rec);
    jpeg_take_first_mark(rec);
    return 0;
}

int16_t PutOutRemaining(JSAMPARRAY rows, InstanceRecord* rec) {
    SaveArea& sa = rec->save;
    const JpegState& js = rec->work.jpeg;
    const int k = sa.emit_rows_done;
    if (rows == nullptr || k < 0 || k >= sa.emit_rows || sa.emit_rows > js.rows_per_set) return 0;
    return static_cast<int16_t>(put_rows_from(k, rows, rec));
}

int16_t DoJFIFVwRead(HostFileHandle, InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    // After a position that could not be read the decoder stands nowhere.
    if (js.position_refused) return kStatusJpegPositionUnreadable;
    int16_t r = 0;
    if (rec->save.emit_rows_done < rec->save.emit_rows) r = PutOutRemaining(js.output_rows, rec);
    if (r == 0) simple_dcontroller(rec);
    // Damaged scans of a progressive image: the read that found them says so.
    if (js.status_pending) {
        js.status_pending = 0;
        return js.scan_status;
    }
    if (js.row_status_due != 0) {
        const int16_t status = js.row_status_due;
        js.row_status_due = 0;
        return status;
    }
    return 0;
}

int16_t DoJFIFVwSeek(HostFileHandle, InstanceRecord* rec) {
    // A status held for a row before the position is not reported there.
    JpegState& js = rec->work.jpeg;
    if (js.row_status != 0 && js.row_status_row < uint16_t(rec->save.currentRow)) js.row_status = 0;
    js.row_status_due = 0;
    return jpeg_seek_to_mark(rec);
}
