/*
 * The decompression pipeline controller: decodes the scan a row set at a
 * time into one of two views of the sampled-row buffer, upsamples and
 * converts the set, and hands its rows to the host one row at a time,
 * one set behind the decoding so that the last row group of a set has
 * the next set as its context. At every set it keeps the entropy
 * decoder's position, and when a set's emission begins it publishes the
 * position at that set's start in the save area, so that any saved
 * position can be returned to (jpeg_seek_to_mark).
 */
#include "jpeg/pipeline.h"

#include <cstring>

#include "base/blockio.h"
#include "base/host_calls.h"
#include "base/rows.h"
#include "base/instance.h"
#include "jpeg/codes.h"
#include "jpeg/huffman.h"
#include "jpeg/idct.h"
#include "jpeg/memory.h"
#include "jpeg/method_selection.h"
#include "jpeg/progressive.h"
#include "jpeg/source.h"

namespace {

// Scan geometry (mcus_per_row, mcu_rows, per-component MCU sizes); 0 when
// the scan cannot be decoded.
int interleaved_scan_setup(InstanceRecord* rec);
int noninterleaved_scan_setup(InstanceRecord* rec);
JBLOCKIMAGE alloc_MCU_row(InstanceRecord* rec);
int alloc_sampling_buffer(JSAMPIMAGE views[2], InstanceRecord* rec);
void expand(int view, JSAMPIMAGE fullsize, uint32_t fullsize_width, int above, int current, int below,
            int out, InstanceRecord* rec);
void duplicate_row(JSAMPARRAY rows, uint32_t samples_per_row, int source_row, int count);
int32_t emit_1pass(int rows, JSAMPIMAGE fullsize, InstanceRecord* rec);

uint32_t fullsize_width(const JpegState& js) {
    return static_cast<uint32_t>(jround_up(js.image_width, int32_t(js.max_h_sampling) * 8));
}

int passes_per_set(const JpegState& js) {
    return js.scan_component_count == 1 ? js.scan_components[0]->v_sampling : 1;
}

// The save area's mark of the present layout: mark_buffer_fill holds
// kSavedMarkAbsolute, mark_buffer_file_pos the file offset, and
// mark_input_next that offset with kSavedMarkCheck mixed in. A save area of
// the earlier layout held the buffer load instead (the load's file offset,
// its fill, the bytes left and the offset of the next byte in the input
// buffer, margin included), from which the offset follows.
constexpr int16_t kSavedMarkAbsolute = -0x5A0F;
constexpr uint32_t kSavedMarkCheck = 0x4A504D4Bu;

// The decoder's place now. A place with no file offset (never met by a
// stream the file gave) keeps the start of the file.
void take_mark(JpegMark* m, const JpegState& js) {
    if (!jpeg_source_mark(js, m)) {
        m->file_pos = 0;
        m->bit_count = 0;
        m->bit_buffer = 0;
    }
    std::memcpy(m->dc_predictor, js.dc_predictor, sizeof m->dc_predictor);
    m->restarts_left = js.restarts_left;
    m->next_restart_index = js.next_restart_index;
}

void record_set_mark(int view, InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    take_mark(&js.set_marks[view], js);
}

void publish_mark(const JpegMark& m, InstanceRecord* rec) {
    SaveArea& sa = rec->save;
    sa.mark_buffer_file_pos = m.file_pos;
    sa.mark_buffer_fill = kSavedMarkAbsolute;
    sa.mark_input_bytes_left = 0;
    sa.mark_input_next = m.file_pos ^ kSavedMarkCheck;
    sa.mark_bit_count = m.bit_count;
    sa.mark_bit_buffer = m.bit_buffer;
    std::memcpy(sa.mark_dc_predictor, m.dc_predictor, sizeof sa.mark_dc_predictor);
    sa.mark_restarts_left = m.restarts_left;
    sa.mark_next_restart_index = m.next_restart_index;
    sa.mark_row = sa.currentRow;
    rec->work.jpeg.resume_row = sa.currentRow;
}

// The save area's mark, of either layout; false when it names no place.
bool read_saved_mark(const SaveArea& sa, JpegMark* m) {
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
        constexpr int64_t kSpan = kJpegPutBackMargin + kJpegInputBufferSize;
        const int64_t next = sa.mark_input_next;
        if (sa.mark_buffer_fill < 0 || sa.mark_buffer_fill > kJpegInputBufferSize) return false;
        if (next > kSpan || sa.mark_input_bytes_left < 0 || next + sa.mark_input_bytes_left > kSpan) return false;
        if (bits < 0 || bits > 32) return false;
        pos = int64_t(sa.mark_buffer_file_pos) + next - kJpegPutBackMargin;
        if (pos < 0 || pos > int64_t(0xFFFFFFFFu)) return false;
    }
    m->file_pos = static_cast<uint32_t>(pos);
    m->bit_count = static_cast<int16_t>(bits);
    m->bit_buffer = bits == 0 ? 0 : bits == 32 ? sa.mark_bit_buffer : sa.mark_bit_buffer & ((1u << bits) - 1);
    std::memcpy(m->dc_predictor, sa.mark_dc_predictor, sizeof m->dc_predictor);
    m->restarts_left = sa.mark_restarts_left;
    m->next_restart_index = static_cast<uint16_t>(sa.mark_next_restart_index & 7);
    return true;
}

// The mark of a set whose emission begins. A progressive image's rows come
// from the coefficient buffer: its mark keeps the start of the first scan
// (the first mark), from which the scans are decoded again when the buffer
// is not held; only the row is renewed.
void publish_set_mark(const JpegMark& m, InstanceRecord* rec) {
    if (!rec->work.jpeg.progressive) {
        publish_mark(m, rec);
        return;
    }
    rec->save.mark_row = rec->save.currentRow;
    rec->work.jpeg.resume_row = rec->save.currentRow;
}

// Re-reads the buffer load at buffer_file_pos, keeping the take position.
void reload_buffer(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    int16_t left = js.input_bytes_left;
    uint8_t* next = js.input_next;
    if (VwBlockSeek(rec->work.fileHandle, js.buffer_file_pos, 0) != 0) {
        jpeg_source_failed(rec);
        return;
    }
    read_jpeg_data(rec);
    // (A load that failed reads as EOI from its start.)
    if (js.source_failed) return;
    js.input_bytes_left = left;
    js.input_next = next;
}

// The decoder at a mark, for the set that starts at MCU row `mcu_row`. In
// an image of several streams (JPEG strips inside TIFF) the headers of the
// strip the set lies in are read first (unless the set starts the strip
// and decoding enters it), so that the tables the strip brought are the
// ones in use, whatever strip the decoder read last.
void resume_at(const JpegMark& m, uint32_t mcu_row, InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    if (!js.progressive && js.strip_mcu_rows != 0 && js.enter_strip != nullptr &&
        (mcu_row < js.strip_mcu_rows || mcu_row % js.strip_mcu_rows != 0)) {
        // Only for its headers: a cut the strip holds was the strip's first
        // row's to report, which lies before the set.
        const int16_t status = js.row_status;
        const uint16_t status_row = js.row_status_row;
        js.enter_strip(mcu_row / js.strip_mcu_rows, rec);
        js.row_status = status;
        js.row_status_row = status_row;
    }
    js.source_cut_held = 0;
    jpeg_source_resume(m, rec);
    std::memcpy(js.dc_predictor, m.dc_predictor, sizeof js.dc_predictor);
    js.restarts_left = m.restarts_left;
    js.next_restart_index = m.next_restart_index;
}

int setup_geometry(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    int ok = js.scan_component_count == 1 ? noninterleaved_scan_setup(rec) : interleaved_scan_setup(rec);
    if (!ok) return 0;
    for (int i = 0; i < js.scan_component_count; ++i)
        if (js.upsample[i] == nullptr) return 0;
    if (js.color_convert == nullptr || js.disassemble_mcu == nullptr) return 0;
    if ((js.color_space == kCsYCbCr || js.color_space == kCsYcck) && js.cr_r_table == nullptr) return 0;
    return 1;
}

int setup_scan(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    if (!js.progressive) return jpeg_check_decodable(rec) == kStatusOk ? setup_geometry(rec) : 0;
    // A progressive image's rows are made as a sequential scan of all its
    // components in frame order would make them.
    progressive_output_scan(rec);
    return setup_geometry(rec);
}

// Scan geometry and, once per image, the buffers. 0 when the image cannot
// be decoded; the host is told once, and no row is delivered.
int ensure_pipeline(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    if (js.pipeline_failed) return 0;
    // A progressive image: every scan into the coefficient buffer first.
    if (js.progressive && js.first_call == 1 && progressive_decode_image(rec) == 0) {
        js.pipeline_failed = 1;
        SOReportError(rec);
        return 0;
    }
    if (!setup_scan(rec)) {
        js.pipeline_failed = 1;
        SOReportError(rec);
        return 0;
    }
    js.rows_per_set = static_cast<int16_t>(js.max_v_sampling * 8);
    if (js.first_call == 1) {
        uint32_t fw = fullsize_width(js);
        bool ok = prepare_range_limit_table(rec) != 0;
        if (ok) {
            js.coefficient_row = alloc_MCU_row(rec);  // reports its own failure
            if (js.coefficient_row == nullptr) {
                js.pipeline_failed = 1;
                return 0;
            }
        }
        ok = ok && alloc_sampling_buffer(js.sampled_views, rec) != 0;
        if (ok) js.fullsize_rows = alloc_sampimage(js.num_components, js.rows_per_set, fw, rec);
        ok = ok && js.fullsize_rows != nullptr;
        if (ok) js.output_rows = alloc_small_sarray(uint32_t(js.output_components) * fw, js.rows_per_set, rec);
        ok = ok && js.output_rows != nullptr;
        if (!ok) {
            js.pipeline_failed = 1;
            SOReportError(rec);
            return 0;
        }
        js.first_call = 0;
    }
    return 1;
}

// What the data source met while the set starting at MCU row `cur` was
// decoded: a failed read of the file (-1), or data the end of the file cut
// short (kStatusJpegCut, once; not for a stream whose cut the container
// already holds). The status is held for the set's first row, so the rows
// before it go out as decoded and the read that reaches it reports it; a
// tile decoded into memory returns it instead (sink_status).
void hold_source_trouble(uint32_t cur, InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    const bool ran_out = (js.entropy_damage & kEntropyRanOut) != 0;
    js.entropy_damage = 0;
    int16_t status = kStatusOk;
    if (js.source_failed) {
        status = kStatusFailed;
        js.source_failed = 0;
    } else if (js.source_ended && ran_out && !js.source_cut_held) {
        const uint32_t strip = js.strip_mcu_rows != 0 ? cur / js.strip_mcu_rows : 0;
        js.source_cut_held = 1;
        if (!(strip == 0 ? js.first_stream_cut : js.stream_cut)) status = kStatusJpegCut;
    }
    if (status == kStatusOk) return;
    if (js.sink_out != nullptr) {
        if (js.sink_status == kStatusOk) js.sink_status = status;
        return;
    }
    const uint64_t row = uint64_t(cur / uint32_t(passes_per_set(js))) * uint32_t(js.rows_per_set);
    const uint16_t first = static_cast<uint16_t>(row > 0xFFFFu ? 0xFFFFu : row);
    if (js.row_status == 0 || first < js.row_status_row) {
        js.row_status = status;
        js.row_status_row = first;
    }
}

// Decodes the set starting at MCU row `cur` into view w.
void decode_set(uint32_t cur, int w, InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    int p = passes_per_set(js);
    for (int r = 0; r < p; ++r) {
        const uint32_t row = cur + uint32_t(r);
        if (row < js.mcu_rows && js.progressive) {
            progressive_load_mcu_row(row, js.coefficient_row, rec);
            reverse_DCT(js.coefficient_row, js.sampled_views[w], 8 * r, rec);
        } else if (row < js.mcu_rows) {
            // A strip boundary: the entropy-coded data continue in the next
            // stream. The set's mark is taken before this, so a return to the
            // set enters the strip again the same way.
            if (js.strip_mcu_rows != 0 && js.enter_strip != nullptr && row != 0 && row % js.strip_mcu_rows == 0)
                js.enter_strip(row / js.strip_mcu_rows, rec);
            js.disassemble_mcu(js.coefficient_row, rec);
            reverse_DCT(js.coefficient_row, js.sampled_views[w], 8 * r, rec);
        } else if (r > 0) {
            // Past the scan's last MCU row: repeat the last row decoded.
            duplicate_row(js.sampled_views[w][0], js.scan_components[0]->sampled_width, 8 * r - 1, 8);
        }
    }
    if (!js.progressive) hold_source_trouble(cur, rec);
}

void expand_groups(int w, int first, int last, InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    uint32_t fw = fullsize_width(js);
    for (int g = first; g <= last; ++g)
        expand(w, js.fullsize_rows, fw, g == 0 ? -1 : g - 1, g, g == 7 ? -1 : g + 1, g, rec);
}

}  // namespace

int prepare_range_limit_table(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    if (js.range_limit_block == nullptr) {
        js.range_limit_block = static_cast<JSAMPLE*>(jpeg_malloc(768, rec));
        if (js.range_limit_block == nullptr) return 0;
    }
    JSAMPLE* t = js.range_limit_block;
    std::memset(t, 0, 256);
    for (int i = 0; i < 256; ++i) t[256 + i] = static_cast<JSAMPLE>(i);
    std::memset(t + 512, 255, 256);
    js.range_limit = t + 256;
    return 1;
}

namespace {

int interleaved_scan_setup(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    js.mcus_per_row = uint32_t(jround_up(js.image_width, 8 * js.max_h_sampling) / (8 * js.max_h_sampling));
    js.mcu_rows = uint32_t(jround_up(js.image_height, 8 * js.max_v_sampling) / (8 * js.max_v_sampling));
    int blocks = 0;
    for (int ci = 0; ci < js.scan_component_count; ++ci) {
        ComponentInfo* c = js.scan_components[ci];
        c->mcu_width = c->h_sampling;
        c->mcu_height = c->v_sampling;
        c->mcu_blocks = static_cast<int16_t>(c->mcu_width * c->mcu_height);
        c->sampled_width = uint32_t(jround_up(int32_t(c->true_width), 8 * c->mcu_width));
        c->sampled_height = uint32_t(jround_up(int32_t(c->true_height), 8 * c->mcu_height));
        // The blocks the disassembler addresses must lie in the sampled width.
        if (c->sampled_width / 8 < js.mcus_per_row * uint32_t(c->mcu_width)) return 0;
        for (int b = 0; b < c->mcu_blocks; ++b) {
            if (blocks >= kJpegMaxBlocksInMcu) return 0;
            js.mcu_block_component[blocks++] = static_cast<int16_t>(ci);
        }
    }
    js.blocks_per_mcu = static_cast<int16_t>(blocks);
    d_per_scan_method_selection(rec);
    return 1;
}

int noninterleaved_scan_setup(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    ComponentInfo* c = js.scan_components[0];
    c->mcu_width = c->mcu_height = c->mcu_blocks = 1;
    c->sampled_width = uint32_t(jround_up(int32_t(c->true_width), 8));
    c->sampled_height = uint32_t(jround_up(int32_t(c->true_height), 8));
    js.mcus_per_row = c->sampled_width / 8;
    js.mcu_rows = c->sampled_height / 8;
    js.blocks_per_mcu = 1;
    js.mcu_block_component[0] = 0;
    d_per_scan_method_selection(rec);
    return 1;
}

JBLOCKIMAGE alloc_MCU_row(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    auto* table = static_cast<JBLOCKIMAGE>(alloc_small(sizeof(JBLOCKARRAY) * size_t(js.scan_component_count), rec));
    bool ok = table != nullptr;
    for (int ci = 0; ok && ci < js.scan_component_count; ++ci) {
        const ComponentInfo* c = js.scan_components[ci];
        table[ci] = alloc_small_barray(c->sampled_width / 8, c->mcu_height, rec);
        ok = table[ci] != nullptr;
    }
    if (!ok) {
        SOReportError(rec);
        return nullptr;
    }
    return table;
}

int alloc_sampling_buffer(JSAMPIMAGE views[2], InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    size_t n = size_t(js.scan_component_count);
    views[0] = static_cast<JSAMPIMAGE>(alloc_small(sizeof(JSAMPARRAY) * n, rec));
    views[1] = static_cast<JSAMPIMAGE>(alloc_small(sizeof(JSAMPARRAY) * n, rec));
    if (views[0] == nullptr || views[1] == nullptr) return 0;
    for (size_t ci = 0; ci < n; ++ci) {
        const ComponentInfo* c = js.scan_components[ci];
        int v = c->v_sampling;
        JSAMPARRAY rows = alloc_small_sarray(c->sampled_width, 10 * v, rec);
        JSAMPARRAY other = static_cast<JSAMPARRAY>(alloc_small(sizeof(JSAMPROW) * size_t(10 * v), rec));
        if (rows == nullptr || other == nullptr) return 0;
        views[0][ci] = rows;
        for (int i = 0; i < 10 * v; ++i) other[i] = rows[i];
        for (int i = 0; i < 2 * v; ++i) {
            other[8 * v + i] = rows[6 * v + i];
            other[6 * v + i] = rows[8 * v + i];
        }
        views[1][ci] = other;
    }
    return 1;
}

void expand(int view, JSAMPIMAGE fullsize, uint32_t fullsize_width, int above, int current, int below,
            int out, InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    for (int ci = 0; ci < js.scan_component_count; ++ci) {
        const ComponentInfo* c = js.scan_components[ci];
        int v = c->v_sampling;
        JSAMPARRAY rows = js.sampled_views[view][ci];
        JSAMPROW above_edge[4];
        JSAMPROW below_edge[4];
        JSAMPARRAY above_rows = rows + above * v;
        JSAMPARRAY below_rows = rows + below * v;
        if (above < 0) {
            for (int j = 0; j < v; ++j) above_edge[j] = rows[0];
            above_rows = above_edge;
        }
        if (below < 0) {
            for (int j = 0; j < v; ++j) below_edge[j] = rows[(current + 1) * v - 1];
            below_rows = below_edge;
        }
        JSAMPARRAY output = fullsize[c->component_index] + out * js.max_v_sampling;
        js.upsample[ci](ci, c->sampled_width, v, fullsize_width, js.max_v_sampling, above_rows,
                        rows + current * v, below_rows, output, rec);
    }
}

void duplicate_row(JSAMPARRAY rows, uint32_t samples_per_row, int source_row, int count) {
    for (int k = 1; k <= count; ++k) std::memcpy(rows[source_row + k], rows[source_row], samples_per_row);
}

}  // namespace

int32_t put_rows_from(int first, JSAMPARRAY output, InstanceRecord* rec) {
    SaveArea& sa = rec->save;
    JpegState& js = rec->work.jpeg;
    int32_t answer = 0;
    for (int i = first; i < sa.emit_rows; ++i) {
        // A status held for this row ends the read before the row; the next
        // read goes on with it.
        if (js.row_status != 0 && uint16_t(sa.currentRow) >= js.row_status_row) {
            js.row_status_due = js.row_status;
            js.row_status = 0;
            SOReportError(rec);
            return 1;
        }
        bool ended = false;
        answer = HandOverRow(output[i], uint16_t(js.image_height), rec, &ended);
        sa.emit_rows_done = static_cast<int16_t>(i + 1);
        if (ended) return answer;
        if (answer == 1) return 1;
    }
    return answer;
}

namespace {

int32_t put_rows(int rows, JSAMPARRAY output, InstanceRecord* rec) {
    SaveArea& sa = rec->save;
    JpegState& js = rec->work.jpeg;
    if (js.sink_out != nullptr) {
        // Into memory, the whole image in one call.
        for (int i = 0; i < rows; ++i) {
            if (js.sink_done < js.sink_rows)
                std::memcpy(js.sink_out + size_t(js.sink_done++) * js.sink_row_bytes, output[i],
                            js.sink_copy_bytes);
            ++sa.currentRow;
            // Done at the image's end, or once the memory holds its rows (a
            // frame taller than the tile is not decoded further).
            if (uint16_t(sa.currentRow) >= uint16_t(js.image_height) || js.sink_done >= js.sink_rows) return 1;
        }
        return 0;
    }
    sa.emit_rows = static_cast<int16_t>(rows);
    sa.emit_rows_done = 0;
    return put_rows_from(0, output, rec);
}

int32_t emit_1pass(int rows, JSAMPIMAGE fullsize, InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    if (rows > 0) js.color_convert(rows, uint32_t(js.image_width), fullsize, js.output_rows, rec);
    return put_rows(rows, js.output_rows, rec);
}

}  // namespace

void jpeg_take_first_mark(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    // The scan's data start here: nothing of them is in the bit buffer yet
    // (what it holds is left from the headers or an earlier image).
    js.bit_count = 0;
    js.bit_buffer = 0;
    js.bit_pad_bytes = 0;
    record_set_mark(0, rec);
    publish_mark(js.set_marks[0], rec);
    js.resume_row = kNoResumeRow;
}

int32_t simple_dcontroller(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    SaveArea& sa = rec->save;
    uint32_t cur;
    if (sa.currentRow == 0) {
        if (!ensure_pipeline(rec)) return 0;
        if (!js.progressive) huff_decode_init(rec);
        sa.which_view = 1;
        js.resume_row = kNoResumeRow;
        cur = 0;
    } else {
        if (js.first_call == 1 || js.pipeline_failed) return 0;
        cur = sa.saved_mcu_row + uint32_t(passes_per_set(js));
    }
    const uint32_t p = uint32_t(passes_per_set(js));
    const int rps = js.rows_per_set;
    int w = sa.which_view & 1;
    int32_t result = 0;
    while (cur < js.mcu_rows) {
        w = 1 - w;
        sa.which_view = static_cast<uint16_t>(w);
        record_set_mark(w, rec);
        decode_set(cur, w, rec);
        if (cur != 0) {
            expand(w, js.fullsize_rows, fullsize_width(js), 8, 9, 0, 7, rec);
            sa.saved_mcu_row = cur;
            publish_set_mark(js.set_marks[1 - w], rec);
            result = emit_1pass(rps, js.fullsize_rows, rec);
            expand(w, js.fullsize_rows, fullsize_width(js), 9, 0, 1, 0, rec);
        } else {
            expand(w, js.fullsize_rows, fullsize_width(js), -1, 0, 1, 0, rec);
        }
        for (int g = 1; g <= 6; ++g) expand(w, js.fullsize_rows, fullsize_width(js), g - 1, g, g + 1, g, rec);
        if (result == 1) return 1;
        cur += p;
    }
    // The last set: emitted once; a later call finds no row left.
    if (uint16_t(sa.currentRow) >= uint16_t(js.image_height)) {
        sa.emit_rows = 0;
        return 0;
    }
    expand(w, js.fullsize_rows, fullsize_width(js), 6, 7, -1, 7, rec);
    sa.saved_mcu_row = cur;
    publish_set_mark(js.set_marks[w], rec);
    int n = int16_t(uint16_t(js.image_height) - uint16_t(sa.currentRow));
    if (n > rps) n = rps;
    return emit_1pass(n < 0 ? 0 : n, js.fullsize_rows, rec);
}

int16_t jpeg_seek_to_mark(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    SaveArea& sa = rec->save;
    sa.which_view &= 1;
    // A set holds 8 x max_v_sampling rows, also before the pipeline of a
    // decoder set up afresh (a return from another image) exists.
    int max_rows = 8 * js.max_v_sampling;
    if (sa.emit_rows < 0 || sa.emit_rows > max_rows) sa.emit_rows = 0;
    if (sa.emit_rows_done < 0 || sa.emit_rows_done > sa.emit_rows) sa.emit_rows_done = sa.emit_rows;

    JpegMark mark;
    if (!read_saved_mark(sa, &mark)) {
        js.position_refused = 1;
        sa.emit_rows = sa.emit_rows_done = 0;
        return kStatusJpegPositionUnreadable;
    }
    js.position_refused = 0;
    if (sa.currentRow == 0) {
        // The controller starts the scan again from the position at its start.
        resume_at(mark, 0, rec);
        js.resume_row = kNoResumeRow;
        return kStatusOk;
    }
    if (js.resume_row == sa.mark_row && js.first_call == 0) {
        // The live decoder is emitting the very set the position lies in.
        int32_t pos = VwBlockTell(rec->work.fileHandle);
        if (uint32_t(pos - js.buffer_fill) != js.buffer_file_pos) reload_buffer(rec);
        return kStatusOk;
    }
    if (js.first_call == 1) {
        // A progressive image's scans are decoded from its first scan's
        // start, which its mark names.
        if (js.progressive) resume_at(mark, 0, rec);
        if (!ensure_pipeline(rec)) return kStatusOk;
        if (!js.progressive) huff_decode_init(rec);  // derives the decoding tables
    }
    if (js.pipeline_failed) return kStatusOk;
    const uint32_t p = uint32_t(passes_per_set(js));
    // A set starts at a whole number of passes and no later than the set
    // after the last one: anything else is not a position of this image.
    if (sa.saved_mcu_row % p != 0 || sa.saved_mcu_row > js.mcu_rows + p - 1) sa.saved_mcu_row = 0;
    if (sa.saved_mcu_row < p) {
        sa.emit_rows = sa.emit_rows_done = 0;
        resume_at(mark, 0, rec);
        return kStatusOk;
    }
    // Rebuild what the pass that published this mark left: the emitted set
    // decoded, expanded and converted into output_rows, and (unless it was
    // the last set) the following set decoded into the current view with
    // its row groups 0 to 6 expanded.
    const uint32_t emitted = sa.saved_mcu_row - p;
    const bool last = sa.saved_mcu_row >= js.mcu_rows;
    const int w = sa.which_view;
    const int ew = last ? w : 1 - w;
    resume_at(mark, emitted, rec);
    record_set_mark(ew, rec);
    decode_set(emitted, ew, rec);
    expand_groups(ew, 0, 7, rec);
    int n = js.rows_per_set;
    if (last) {
        int32_t left = int32_t(uint16_t(js.image_height)) - int32_t(sa.mark_row);
        n = left < 0 ? 0 : left > n ? n : left;
    }
    if (n > 0) js.color_convert(n, uint32_t(js.image_width), js.fullsize_rows, js.output_rows, rec);
    if (!last) {
        record_set_mark(w, rec);
        decode_set(sa.saved_mcu_row, w, rec);
        expand_groups(w, 0, 6, rec);
    }
    js.resume_row = sa.mark_row;
    return kStatusOk;
}
