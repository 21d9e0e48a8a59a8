/*
 * The JFIF stream path: opening a JPEG stream (also behind a MacBinary
 * header) up to its first scan, describing it to the host as one section,
 * delivering its rows through the pipeline controller, and returning to a
 * saved position.
 */
#include "base/reduce.h"
#include "frame/jfif.h"

#include <cstring>

#include "base/blockio.h"
#include "base/host_calls.h"
#include "base/instance.h"
#include "base/rows.h"
#include "frame/jpeg_link.h"
#include "frame/section.h"
#include "jpeg/codes.h"
#include "jpeg/markers.h"
#include "jpeg/memory.h"
#include "jpeg/method_selection.h"
#include "jpeg/pipeline.h"
#include "jpeg/progressive.h"
#include "jpeg/reduced.h"
#include "jpeg/source.h"

int16_t CheckMacBin(InstanceRecord* rec) {
    HostFileHandle fh = rec->work.fileHandle;
    uint8_t id[8] = {};
    uint32_t got = 0;
    if (VwBlockSeek(fh, 65, 0) != 0 || ReadFully(fh, id, 8, &got) != 0) {
        Jpeg(rec).source_failed = 1;
        return 0;
    }
    if (got != 8 || std::memcmp(id, "JPEG8BIM", 8) != 0) return 0;
    JpegDecoder* dec = &Jpeg(rec);
    jpeg_source_at(128, dec);
    return jpeg_next_byte(dec) == 0xFF ? 1 : 0;
}

namespace {

int16_t OpenJfif(HostFileHandle file, InstanceRecord* rec) {
    rec->save.currentRow = 0;
    rec->work.fileHandle = file;
    if (!EnsureJpeg(rec)) return kStatusJpegNoMemory;
    JpegDecoder& js = Jpeg(rec);
    JpegDecoder* dec = &js;
    initial_vars(dec);

    if (jpeg_next_byte(dec) != 0xFF && CheckMacBin(rec) == 0) return kStatusBadStream;
    if (jpeg_next_byte(dec) != kM_SOI) return kStatusBadStream;

    get_soi(dec);
    int m = process_tables(dec);
    switch (m) {
    case kM_SOF0:
    case kM_SOF1:
    case kM_SOF2:
        if (get_sof(m, dec) != 0) return kStatusBadStream;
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
                free_all(dec);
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

    if (read_scan_header(dec) == 0) return kStatusBadStream;
    if (initial_setup(dec) == 0) return kStatusBadStream;
    if (js.progressive) {
        // Scans come one after another, each with the tables defined before
        // it: what the frame needs is checked here, the scans as they come.
        // The coefficient buffer's size is known now, before it is taken.
        const int16_t status = progressive_check_frame(dec);
        if (status != kStatusOk) return status;
    } else {
        if (js.ac_tables[0] == nullptr) return kStatusJpegUnsupported;
        // Everything the pipeline relies on, before any row is decoded.
        const int16_t status = jpeg_check_decodable(dec);
        if (status != kStatusOk) return status;
    }

    // A colour space the selection refuses has no converter: not decoded.
    if (d_initial_method_selection(dec) == 0) return kStatusJpegUnsupported;
    js.color_convert_init(dec);
    if ((js.color_space == kCsYCbCr || js.color_space == kCsYcck) && js.cr_r_table == nullptr)
        return kStatusBadStream;
    return kStatusOk;
}

}  // namespace

int16_t DoJFIFOpen(HostFileHandle file, InstanceRecord* rec) {
    const int16_t status = OpenJfif(file, rec);
    // A read of the file that failed is reported as that, not as a stream
    // of another type or a damaged one (the markers then read as its end).
    if (status != kStatusOk && rec->work.jpeg != nullptr && Jpeg(rec).source_failed) {
        Jpeg(rec).source_failed = 0;
        return kStatusFailed;
    }
    return status;
}

void FillJpegBitmapHeader(const InstanceRecord* rec, BitmapHeader* header) {
    const JpegDecoder& js = Jpeg(rec);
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

void AnnounceJpegSection(InstanceRecord* rec, const BitmapHeader& header) {
    jpeg_set_reduction(&Jpeg(rec), AnnounceSection(rec, header, true));
}

int16_t ResumeJpegReduction(InstanceRecord* rec, const BitmapHeader& header) {
    uint32_t factor = 1;
    const int16_t status = ResumeReduction(rec, header, true, &factor);
    if (status == kStatusOk) jpeg_set_reduction(&Jpeg(rec), factor);
    return status;
}

int16_t DoJFIFVwSection(HostFileHandle, InstanceRecord* rec) {
    BitmapHeader h;
    FillJpegBitmapHeader(rec, &h);
    AnnounceJpegSection(rec, WithStoredKind(rec, h));
    jpeg_take_first_mark(rec->save.currentRow, &Jpeg(rec));
    return 0;
}

int32_t put_rows_from(int first, JSAMPARRAY output, InstanceRecord* rec) {
    SaveArea& sa = rec->save;
    JpegDecoder& js = Jpeg(rec);
    int32_t answer = 0;
    for (int i = first; i < js.emit_rows; ++i) {
        // A status held for this row ends the read before the row; the next
        // read goes on with it.
        if (js.row_status != 0 && uint16_t(sa.currentRow) >= js.row_status_row) {
            js.row_status_due = js.row_status;
            js.row_status = 0;
            SOReportError(rec);
            return 1;
        }
        bool ended = false;
        answer = HandOverRow(output[i], jpeg_output_height(js), rec, &ended);
        js.emit_rows_done = static_cast<int16_t>(i + 1);
        if (ended) return answer;
        if (answer == 1) return 1;
    }
    return answer;
}

int32_t simple_dcontroller(InstanceRecord* rec) {
    JpegDecoder& js = Jpeg(rec);
    for (;;) {
        if (jpeg_decode_row_set(rec->save.currentRow, &js) <= 0) return 0;
        const int32_t answer = put_rows_from(0, js.output_rows, rec);
        if (answer == 1) return 1;
    }
}

int16_t PutOutRemaining(JSAMPARRAY rows, InstanceRecord* rec) {
    const JpegDecoder& js = Jpeg(rec);
    const int k = js.emit_rows_done;
    if (rows == nullptr || k < 0 || k >= js.emit_rows || js.emit_rows > js.rows_per_set) return 0;
    return static_cast<int16_t>(put_rows_from(k, rows, rec));
}

int16_t DoJFIFVwRead(HostFileHandle, InstanceRecord* rec) {
    JpegDecoder& js = Jpeg(rec);
    // After a position that could not be read the decoder stands nowhere.
    if (js.position_refused) return kStatusJpegPositionUnreadable;
    int16_t r = 0;
    if (js.emit_rows_done < js.emit_rows) r = PutOutRemaining(js.output_rows, rec);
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

namespace {

// The save area's JPEG mark of the present layout: mark_buffer_fill holds
// kSavedMarkAbsolute, mark_buffer_file_pos the file offset of the next byte
// to read, and mark_input_next that offset with kSavedMarkCheck mixed in;
// mark_bit_count and mark_bit_buffer the bits still unread of the bytes
// before it (fewer than 8). A save area of the earlier layout held the
// buffer load instead (the load's file offset, its fill, the bytes left and
// the offset of the next byte in the input buffer, its 4-byte put-back
// margin included, with up to 32 bits), from which the offset follows.
constexpr int16_t kSavedMarkAbsolute = -0x5A0F;
constexpr uint32_t kSavedMarkCheck = 0x4A504D4Bu;

// The mark of a save area, of either layout; false when it names no place.
bool ReadSavedMark(const SaveArea& sa, JpegMark* m) {
    int64_t pos;
    int bits = sa.mark_bit_count;
    if (sa.mark_buffer_fill == kSavedMarkAbsolute) {
        if ((sa.mark_buffer_file_pos ^ kSavedMarkCheck) != sa.mark_input_next || sa.mark_input_bytes_left != 0)
            return false;
        if (bits < 0 || bits > 7) return false;
        pos = sa.mark_buffer_file_pos;
    } else {
        // The earlier layout: the byte at mark_input_next of the load read at
        // mark_buffer_file_pos (bytes in the margin before the load are the
        // file's bytes just before it).
        constexpr int64_t kMargin = 4, kLoad = 4096, kSpan = kMargin + kLoad;
        const int64_t next = sa.mark_input_next;
        if (sa.mark_buffer_fill < 0 || sa.mark_buffer_fill > kLoad) return false;
        if (next > kSpan || sa.mark_input_bytes_left < 0 || next + sa.mark_input_bytes_left > kSpan) return false;
        if (bits < 0 || bits > 32) return false;
        pos = int64_t(sa.mark_buffer_file_pos) + next - kMargin;
        if (pos < 0 || pos > int64_t(0xFFFFFFFFu)) return false;
    }
    m->file_pos = static_cast<uint32_t>(pos);
    m->bit_count = static_cast<int16_t>(bits);
    m->bit_buffer = bits == 0 ? 0 : bits == 32 ? sa.mark_bit_buffer : sa.mark_bit_buffer & ((1u << bits) - 1);
    std::memcpy(m->dc_predictor, sa.mark_dc_predictor, sizeof m->dc_predictor);
    m->restarts_left = sa.mark_restarts_left;
    m->next_restart_index = sa.mark_next_restart_index;
    return true;
}

}  // namespace

void SaveJpegPosition(InstanceRecord* rec) {
    if (rec->work.jpeg == nullptr) return;
    const JpegPosition p = jpeg_mark(&Jpeg(rec));
    SaveArea& sa = rec->save;
    sa.saved_mcu_row = p.saved_mcu_row;
    sa.which_view = p.which_view;
    sa.emit_rows = p.emit_rows;
    sa.emit_rows_done = p.emit_rows_done;
    sa.mark_buffer_file_pos = p.mark.file_pos;
    sa.mark_buffer_fill = kSavedMarkAbsolute;
    sa.mark_input_bytes_left = 0;
    sa.mark_input_next = p.mark.file_pos ^ kSavedMarkCheck;
    sa.mark_bit_count = p.mark.bit_count;
    sa.mark_bit_buffer = p.mark.bit_buffer;
    std::memcpy(sa.mark_dc_predictor, p.mark.dc_predictor, sizeof sa.mark_dc_predictor);
    sa.mark_row = p.mark_row;
    sa.mark_restarts_left = p.mark.restarts_left;
    sa.mark_next_restart_index = p.mark.next_restart_index;
}

int16_t DoJFIFVwSeek(HostFileHandle, InstanceRecord* rec) {
    // A status held for a row before the position is not reported there.
    JpegDecoder& js = Jpeg(rec);
    const SaveArea& sa = rec->save;
    if (js.row_status != 0 && js.row_status_row < uint16_t(sa.currentRow)) js.row_status = 0;
    js.row_status_due = 0;
    JpegPosition p{};
    if (!ReadSavedMark(sa, &p.mark)) {
        js.position_refused = 1;
        js.emit_rows = js.emit_rows_done = 0;
        return kStatusJpegPositionUnreadable;
    }
    p.mark_row = sa.mark_row;
    p.saved_mcu_row = sa.saved_mcu_row;
    p.which_view = sa.which_view;
    p.emit_rows = sa.emit_rows;
    p.emit_rows_done = sa.emit_rows_done;
    return jpeg_resume(p, sa.currentRow, &js);
}
