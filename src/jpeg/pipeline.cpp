/*
 * The decompression pipeline controller: decodes the scan a row set at a
 * time into one of two views of the sampled-row buffer, upsamples and
 * converts the set into output rows for the driver to hand over, one set
 * behind the decoding so that the last row group of a set has the next set
 * as its context. At every set it keeps the entropy decoder's place, and
 * when a set's hand-over begins it publishes the place at that set's start
 * as the decoder's mark, so that any position can be returned to
 * (jpeg_resume).
 */
#include "jpeg/pipeline.h"
#include "jpeg/pipeline_steps.h"

#include <cstring>

#include "jpeg/decoder.h"
#include "jpeg/codes.h"
#include "jpeg/color.h"
#include "jpeg/huffman.h"
#include "jpeg/idct.h"
#include "jpeg/memory.h"
#include "jpeg/method_selection.h"
#include "jpeg/progressive.h"
#include "jpeg/reduced.h"
#include "jpeg/source.h"

namespace {

// Scan geometry (mcus_per_row, mcu_rows, per-component MCU sizes); 0 when
// the scan cannot be decoded.
int interleaved_scan_setup(JpegDecoder* dec);
int noninterleaved_scan_setup(JpegDecoder* dec);
JBLOCKIMAGE alloc_MCU_row(JpegDecoder* dec);
int alloc_sampling_buffer(JSAMPIMAGE views[2], JpegDecoder* dec);
void expand(int view, JSAMPIMAGE fullsize, uint32_t fullsize_width, int above, int current, int below,
            int out, JpegDecoder* dec);
void make_group(int view, int above, int current, int below, int out, JpegDecoder* dec);

uint32_t fullsize_width(const JpegDecoder& js) {
    return static_cast<uint32_t>(jround_up(js.image_width, int32_t(js.max_h_sampling) * 8));
}

}  // namespace

// The steps the reduced output path shares (jpeg/pipeline_steps.h).

int passes_per_set(const JpegDecoder& js) {
    return js.scan_component_count == 1 ? js.scan_components[0]->v_sampling : 1;
}

// A place with no file offset (never met by a stream the file gave) keeps
// the start of the file.
void take_mark(JpegMark* m, const JpegDecoder& js) {
    if (!jpeg_source_mark(js, m)) {
        m->file_pos = 0;
        m->bit_count = 0;
        m->bit_buffer = 0;
    }
    std::memcpy(m->dc_predictor, js.dc_predictor, sizeof m->dc_predictor);
    m->restarts_left = js.restarts_left;
    m->next_restart_index = js.next_restart_index;
}

namespace {

void record_set_mark(int view, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    take_mark(&js.set_marks[view], js);
}

}  // namespace

// The mark of a set whose hand-over begins with `rows` rows delivered. A
// progressive image's rows come from the coefficient buffer: its mark keeps
// the start of the first scan (the first mark), from which the scans are
// decoded again when the buffer is not held; only the row is renewed.
void publish_set_mark(const JpegMark& m, uint32_t rows, JpegDecoder* dec) {
    if (!dec->progressive) dec->published = m;
    dec->mark_row = rows;
    dec->resume_row = rows;
}

void reload_buffer(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    int16_t left = js.input_bytes_left;
    uint8_t* next = js.input_next;
    if (js.source->Seek(js.buffer_file_pos) != 0) {
        jpeg_source_failed(dec);
        return;
    }
    read_jpeg_data(dec);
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
void resume_at(const JpegMark& m, uint32_t mcu_row, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    if (!js.progressive && js.strip_mcu_rows != 0 && js.strip_streams &&
        (mcu_row < js.strip_mcu_rows || mcu_row % js.strip_mcu_rows != 0)) {
        // Only for its headers: a cut the strip holds was the strip's first
        // row's to report, which lies before the set.
        const int16_t status = js.row_status;
        const uint16_t status_row = js.row_status_row;
        js.events->EnterStrip(mcu_row / js.strip_mcu_rows);
        js.row_status = status;
        js.row_status_row = status_row;
    }
    js.source_cut_held = 0;
    jpeg_source_resume(m, dec);
    std::memcpy(js.dc_predictor, m.dc_predictor, sizeof js.dc_predictor);
    js.restarts_left = m.restarts_left;
    js.next_restart_index = m.next_restart_index;
}

namespace {

int setup_geometry(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    int ok = js.scan_component_count == 1 ? noninterleaved_scan_setup(dec) : interleaved_scan_setup(dec);
    if (!ok) return 0;
    for (int i = 0; i < js.scan_component_count; ++i)
        if (js.upsample[i] == nullptr) return 0;
    if (js.color_convert == nullptr || js.disassemble_mcu == nullptr) return 0;
    if ((js.color_space == kCsYCbCr || js.color_space == kCsYcck) && js.cr_r_table == nullptr) return 0;
    return 1;
}

int setup_scan(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    if (!js.progressive) return jpeg_check_decodable(dec) == kStatusOk ? setup_geometry(dec) : 0;
    // A progressive image's rows are made as a sequential scan of all its
    // components in frame order would make them.
    progressive_output_scan(dec);
    return setup_geometry(dec);
}

// Whether the rows can be made straight from the sampled rows: grey, and
// YCbCr at full size or 4:2:0, with the converters of the decoder's own.
uint16_t direct_kind(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    if (js.color_convert == grayscale_convert && js.num_components == 1 && js.scan_component_count == 1 &&
        js.upsample[0] == fullsize_upsample) {
        js.direct_component[0] = 0;
        return kDirectGrey;
    }
    if (js.color_convert != ycc_rgb_convert || js.num_components != 3 || js.scan_component_count != 3) {
        return kDirectNone;
    }
    int seen = 0;
    for (int ci = 0; ci < 3; ++ci) {
        const int i = js.scan_components[ci]->component_index;
        if (i < 0 || i > 2 || (seen & (1 << i))) return kDirectNone;
        seen |= 1 << i;
        js.direct_component[i] = static_cast<int16_t>(ci);
    }
    const ComponentInfo* y = js.scan_components[js.direct_component[0]];
    const ComponentInfo* cb = js.scan_components[js.direct_component[1]];
    const ComponentInfo* cr = js.scan_components[js.direct_component[2]];
    bool full = true;
    for (int ci = 0; ci < 3; ++ci) full = full && js.upsample[ci] == fullsize_upsample;
    if (full) return kDirectYcc;
    if (js.max_h_sampling == 2 && js.max_v_sampling == 2 && y->h_sampling == 2 && y->v_sampling == 2 &&
        cb->h_sampling == 1 && cb->v_sampling == 1 && cr->h_sampling == 1 && cr->v_sampling == 1 &&
        js.upsample[js.direct_component[0]] == fullsize_upsample)
        return kDirectYcc420;
    return kDirectNone;
}

}  // namespace

int ensure_pipeline(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    if (js.pipeline_failed) return 0;
    // A progressive image: every scan into the coefficient buffer first.
    if (js.progressive && js.first_call == 1 && progressive_decode_image(dec) == 0) {
        js.pipeline_failed = 1;
        js.events->ReportError();
        return 0;
    }
    if (!setup_scan(dec)) {
        js.pipeline_failed = 1;
        js.events->ReportError();
        return 0;
    }
    js.rows_per_set = static_cast<int16_t>(js.max_v_sampling * 8);
    if (js.first_call == 1) {
        uint32_t fw = fullsize_width(js);
        bool ok = prepare_range_limit_table(dec) != 0;
        if (ok) {
            js.coefficient_row = alloc_MCU_row(dec);  // reports its own failure
            if (js.coefficient_row == nullptr) {
                js.pipeline_failed = 1;
                return 0;
            }
        }
        ok = ok && alloc_sampling_buffer(js.sampled_views, dec) != 0;
        if (ok) js.fullsize_rows = alloc_sampimage(js.num_components, js.rows_per_set, fw, dec);
        ok = ok && js.fullsize_rows != nullptr;
        if (ok) js.output_rows = alloc_small_sarray(uint32_t(js.output_components) * fw, js.rows_per_set, dec);
        ok = ok && js.output_rows != nullptr;
        // Made straight (at full size), a second set of output rows; the
        // full-size rows stay for the reduced path a later section may take.
        js.direct_kind = ok && js.reduction <= 1 ? direct_kind(dec) : kDirectNone;
        if (js.direct_kind != kDirectNone) {
            js.direct_output[0] = js.output_rows;
            js.direct_output[1] = alloc_small_sarray(uint32_t(js.output_components) * fw, js.rows_per_set, dec);
            ok = js.direct_output[1] != nullptr;
            js.direct_fill = 1;
            js.direct_written = 0;
        }
        if (!ok) {
            js.pipeline_failed = 1;
            js.events->ReportError();
            return 0;
        }
        js.first_call = 0;
    }
    return 1;
}

void hold_source_trouble(uint32_t cur, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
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
    if (js.sink_active) {
        if (js.sink_status == kStatusOk) js.sink_status = status;
        return;
    }
    const uint32_t set_rows = uint32_t(js.rows_per_set) / (js.reduction > 1 ? js.reduction : 1u);
    const uint64_t row = uint64_t(cur / uint32_t(passes_per_set(js))) * set_rows;
    const uint16_t first = static_cast<uint16_t>(row > 0xFFFFu ? 0xFFFFu : row);
    if (js.row_status == 0 || first < js.row_status_row) {
        js.row_status = status;
        js.row_status_row = first;
    }
}

namespace {

// Decodes the set starting at MCU row `cur` into view w.
void decode_set(uint32_t cur, int w, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    int p = passes_per_set(js);
    for (int r = 0; r < p; ++r) {
        const uint32_t row = cur + uint32_t(r);
        if (row < js.mcu_rows && js.progressive) {
            progressive_load_mcu_row(row, js.coefficient_row, dec);
            reverse_DCT(js.coefficient_row, js.sampled_views[w], 8 * r, dec);
        } else if (row < js.mcu_rows) {
            // A strip boundary: the entropy-coded data continue in the next
            // stream. The set's mark is taken before this, so a return to the
            // set enters the strip again the same way.
            if (js.strip_mcu_rows != 0 && js.strip_streams && row != 0 && row % js.strip_mcu_rows == 0)
                js.events->EnterStrip(row / js.strip_mcu_rows);
            js.disassemble_mcu(js.coefficient_row, dec);
            reverse_DCT(js.coefficient_row, js.sampled_views[w], 8 * r, dec);
        } else if (r > 0) {
            // Past the scan's last MCU row: repeat the last row decoded.
            duplicate_row(js.sampled_views[w][0], js.scan_components[0]->sampled_width, 8 * r - 1, 8);
        }
    }
    if (!js.progressive) hold_source_trouble(cur, dec);
}

void expand_groups(int w, int first, int last, JpegDecoder* dec) {
    for (int g = first; g <= last; ++g) make_group(w, g == 0 ? -1 : g - 1, g, g == 7 ? -1 : g + 1, g, dec);
}

}  // namespace

int prepare_range_limit_table(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    if (js.range_limit_block == nullptr) {
        js.range_limit_block = static_cast<JSAMPLE*>(jpeg_malloc(768, dec));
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

int interleaved_scan_setup(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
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
    d_per_scan_method_selection(dec);
    return 1;
}

int noninterleaved_scan_setup(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    ComponentInfo* c = js.scan_components[0];
    c->mcu_width = c->mcu_height = c->mcu_blocks = 1;
    c->sampled_width = uint32_t(jround_up(int32_t(c->true_width), 8));
    c->sampled_height = uint32_t(jround_up(int32_t(c->true_height), 8));
    js.mcus_per_row = c->sampled_width / 8;
    js.mcu_rows = c->sampled_height / 8;
    js.blocks_per_mcu = 1;
    js.mcu_block_component[0] = 0;
    d_per_scan_method_selection(dec);
    return 1;
}

JBLOCKIMAGE alloc_MCU_row(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    auto* table = static_cast<JBLOCKIMAGE>(alloc_small(sizeof(JBLOCKARRAY) * size_t(js.scan_component_count), dec));
    bool ok = table != nullptr;
    for (int ci = 0; ok && ci < js.scan_component_count; ++ci) {
        const ComponentInfo* c = js.scan_components[ci];
        table[ci] = alloc_small_barray(c->sampled_width / 8, c->mcu_height, dec);
        ok = table[ci] != nullptr;
    }
    if (!ok) {
        js.events->ReportError();
        return nullptr;
    }
    return table;
}

int alloc_sampling_buffer(JSAMPIMAGE views[2], JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    size_t n = size_t(js.scan_component_count);
    views[0] = static_cast<JSAMPIMAGE>(alloc_small(sizeof(JSAMPARRAY) * n, dec));
    views[1] = static_cast<JSAMPIMAGE>(alloc_small(sizeof(JSAMPARRAY) * n, dec));
    if (views[0] == nullptr || views[1] == nullptr) return 0;
    for (size_t ci = 0; ci < n; ++ci) {
        const ComponentInfo* c = js.scan_components[ci];
        int v = c->v_sampling;
        JSAMPARRAY rows = alloc_small_sarray(c->sampled_width, 10 * v, dec);
        JSAMPARRAY other = static_cast<JSAMPARRAY>(alloc_small(sizeof(JSAMPROW) * size_t(10 * v), dec));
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
            int out, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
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
                        rows + current * v, below_rows, output, dec);
    }
}

}  // namespace

void duplicate_row(JSAMPARRAY rows, uint32_t samples_per_row, int source_row, int count) {
    for (int k = 1; k <= count; ++k) std::memcpy(rows[source_row + k], rows[source_row], samples_per_row);
}

namespace {

// Row group `current` of view `view` straight into the output rows of group
// `out` (direct_kind): max_v_sampling rows of image_width pixels.
void convert_group(int view, int current, JSAMPARRAY output, int out, JpegDecoder* dec) {
    const JpegDecoder& js = *dec;
    // Chosen once for the processor; constant from then on.
    static const YccRowFn kRow = ycc_row_kernel(jpeg_simd_best());
    static const Ycc420RowsFn kRows420 = ycc420_rows_kernel(jpeg_simd_best());
    const int mv = js.max_v_sampling;
    const uint32_t columns = uint32_t(js.image_width);
    JSAMPARRAY o = output + out * mv;
    const JSAMPIMAGE rows = js.sampled_views[view];
    if (js.direct_kind == kDirectGrey) {
        const JSAMPARRAY y = rows[0] + current * mv;
        for (int j = 0; j < mv; ++j) std::memcpy(o[j], y[j], columns);
        return;
    }
    const JSAMPARRAY y = rows[js.direct_component[0]];
    const JSAMPARRAY cb = rows[js.direct_component[1]];
    const JSAMPARRAY cr = rows[js.direct_component[2]];
    if (js.direct_kind == kDirectYcc420) {
        kRows420(y[2 * current], y[2 * current + 1], cb[current], cr[current], o[0], o[1], columns, js);
        return;
    }
    for (int j = 0; j < mv; ++j) {
        const int r = current * mv + j;
        kRow(y[r], cb[r], cr[r], o[j], columns, js);
    }
}

// Row group `current` of view `view` (with its neighbours above and below,
// -1 at an edge) made into output group `out`: upsampled into the full-size
// rows, or converted straight into the output rows being filled.
void make_group(int view, int above, int current, int below, int out, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    if (js.direct_kind == kDirectNone) {
        expand(view, js.fullsize_rows, fullsize_width(js), above, current, below, out, dec);
        return;
    }
    convert_group(view, current, js.direct_output[js.direct_fill & 1], out, dec);
    js.direct_written = static_cast<uint16_t>(js.direct_written | 1u << (out & 7));
}

}  // namespace

namespace {

// The set just made, colour-converted into output_rows for the driver to
// hand over (emit_rows of them, none taken yet).
//
// Made straight, the rows hold what the upsampled path's rows would hold at
// every step, also after a return that rebuilds nothing: the output rows
// being filled stand for the full-size rows converted, each group written
// since the last emission (direct_written) in them and the others still in
// output_rows, which stand for the converter's output. A whole set: the
// groups not written are copied over and the filled rows become output_rows
// (in the normal course every group was written: nothing is copied). A
// shorter set (the last): its rows are copied into output_rows, the rest of
// them kept, as the converter leaves them.
void convert_set(int rows, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    if (rows <= 0) return;
    if (js.direct_kind == kDirectNone) {
        js.color_convert(rows, uint32_t(js.image_width), js.fullsize_rows, js.output_rows, dec);
        return;
    }
    JSAMPARRAY filled = js.direct_output[js.direct_fill & 1];
    JSAMPARRAY shown = js.output_rows;
    const size_t bytes = size_t(js.output_components) * fullsize_width(js);
    const int mv = js.max_v_sampling;
    auto written = [&js, mv](int row) { return (js.direct_written >> (row / mv) & 1) != 0; };
    if (rows < js.rows_per_set) {
        for (int r = 0; r < rows; ++r)
            if (written(r)) std::memcpy(shown[r], filled[r], bytes);
        return;
    }
    for (int r = 0; r < js.rows_per_set; ++r)
        if (!written(r)) std::memcpy(filled[r], shown[r], bytes);
    js.output_rows = filled;
    js.direct_fill ^= 1;
    js.direct_written = 0;
}

int emit_1pass(int rows, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    convert_set(rows, dec);
    js.emit_rows = static_cast<int16_t>(rows < 0 ? 0 : rows);
    js.emit_rows_done = 0;
    return js.emit_rows;
}

}  // namespace

void jpeg_take_first_mark(uint32_t rows, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    // The scan's data start here: nothing of them is in the bit buffer yet
    // (what it holds is left from the headers or an earlier image).
    js.bit_count = 0;
    js.bit_buffer = 0;
    js.bit_pad_bytes = 0;
    record_set_mark(0, dec);
    js.published = js.set_marks[0];
    js.mark_row = rows;
    js.resume_row = kNoResumeRow;
}

int jpeg_decode_row_set(uint32_t rows, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    if (js.reduction > 1) return jpeg_decode_reduced_set(rows, dec);
    uint32_t cur;
    if (rows == 0) {
        if (!ensure_pipeline(dec)) return 0;
        if (!js.progressive) huff_decode_init(dec);
        js.which_view = 1;
        js.resume_row = kNoResumeRow;
        cur = 0;
    } else {
        if (js.first_call == 1 || js.pipeline_failed) return 0;
        cur = js.saved_mcu_row + uint32_t(passes_per_set(js));
    }
    const uint32_t p = uint32_t(passes_per_set(js));
    const int rps = js.rows_per_set;
    int w = js.which_view & 1;
    while (cur < js.mcu_rows) {
        w = 1 - w;
        js.which_view = static_cast<uint16_t>(w);
        record_set_mark(w, dec);
        decode_set(cur, w, dec);
        if (cur != 0) {
            // The set before this one is complete with this one as the
            // context of its last row group: it is handed over.
            make_group(w, 8, 9, 0, 7, dec);
            js.saved_mcu_row = cur;
            publish_set_mark(js.set_marks[1 - w], rows, dec);
            const int n = emit_1pass(rps, dec);
            make_group(w, 9, 0, 1, 0, dec);
            for (int g = 1; g <= 6; ++g) make_group(w, g - 1, g, g + 1, g, dec);
            return n;
        }
        make_group(w, -1, 0, 1, 0, dec);
        for (int g = 1; g <= 6; ++g) make_group(w, g - 1, g, g + 1, g, dec);
        cur += p;
    }
    // The last set: handed over once; a later call finds no row left.
    if (uint16_t(rows) >= uint16_t(js.image_height)) {
        js.emit_rows = 0;
        return 0;
    }
    make_group(w, 6, 7, -1, 7, dec);
    js.saved_mcu_row = cur;
    publish_set_mark(js.set_marks[w], rows, dec);
    int n = int16_t(uint16_t(js.image_height) - uint16_t(rows));
    if (n > rps) n = rps;
    return emit_1pass(n < 0 ? 0 : n, dec);
}

JpegPosition jpeg_mark(const JpegDecoder* dec) {
    JpegPosition p{};
    p.mark = dec->published;
    p.mark_row = dec->mark_row;
    p.saved_mcu_row = dec->saved_mcu_row;
    p.which_view = dec->which_view;
    p.emit_rows = dec->emit_rows;
    p.emit_rows_done = dec->emit_rows_done;
    return p;
}

int16_t jpeg_resume(const JpegPosition& at, uint32_t rows, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    // The controller's place as the position has it, brought into range.
    js.published = at.mark;
    js.published.next_restart_index &= 7;
    const JpegMark& mark = js.published;
    js.mark_row = at.mark_row;
    js.saved_mcu_row = at.saved_mcu_row;
    js.which_view = at.which_view & 1;
    js.emit_rows = at.emit_rows;
    js.emit_rows_done = at.emit_rows_done;
    // A set holds 8 x max_v_sampling rows (of the reduced size in a
    // preview), also before the pipeline of a decoder set up afresh (a
    // return from another image) exists.
    const int max_rows = 8 * js.max_v_sampling / (js.reduction > 1 ? js.reduction : 1);
    if (js.emit_rows < 0 || js.emit_rows > max_rows) js.emit_rows = 0;
    if (js.emit_rows_done < 0 || js.emit_rows_done > js.emit_rows) js.emit_rows_done = js.emit_rows;
    js.position_refused = 0;

    if (rows == 0) {
        // The controller starts the scan again from the position at its start;
        // no row of a set is pending (a position taken after a read that
        // stopped on a status before the first row names one).
        js.emit_rows = js.emit_rows_done = 0;
        resume_at(mark, 0, dec);
        js.resume_row = kNoResumeRow;
        return kStatusOk;
    }
    if (js.resume_row == js.mark_row && js.first_call == 0) {
        // The live decoder is emitting the very set the position lies in.
        int32_t pos = js.source->Tell();
        if (uint32_t(pos - js.buffer_fill) != js.buffer_file_pos) reload_buffer(dec);
        return kStatusOk;
    }
    if (js.first_call == 1) {
        // A progressive image's scans are decoded from its first scan's
        // start, which its mark names.
        if (js.progressive) resume_at(mark, 0, dec);
        if (!ensure_pipeline(dec)) return kStatusOk;
        if (!js.progressive) huff_decode_init(dec);  // derives the decoding tables
    }
    if (js.pipeline_failed) return kStatusOk;
    if (js.reduction > 1) return jpeg_resume_reduced(dec);
    const uint32_t p = uint32_t(passes_per_set(js));
    // A set starts at a whole number of passes and no later than the set
    // after the last one: anything else is not a position of this image.
    if (js.saved_mcu_row % p != 0 || js.saved_mcu_row > js.mcu_rows + p - 1) js.saved_mcu_row = 0;
    if (js.saved_mcu_row < p) {
        js.emit_rows = js.emit_rows_done = 0;
        resume_at(mark, 0, dec);
        return kStatusOk;
    }
    // Rebuild what the pass that published this mark left: the emitted set
    // decoded, expanded and converted into output_rows, and (unless it was
    // the last set) the following set decoded into the current view with
    // its row groups 0 to 6 expanded.
    const uint32_t emitted = js.saved_mcu_row - p;
    const bool last = js.saved_mcu_row >= js.mcu_rows;
    const int w = js.which_view;
    const int ew = last ? w : 1 - w;
    resume_at(mark, emitted, dec);
    record_set_mark(ew, dec);
    decode_set(emitted, ew, dec);
    expand_groups(ew, 0, 7, dec);
    int n = js.rows_per_set;
    if (last) {
        // The mark's row comes from the save area: any 32-bit value.
        const int64_t left = int64_t(uint16_t(js.image_height)) - int64_t(js.mark_row);
        n = left < 0 ? 0 : left > n ? n : int(left);
    }
    convert_set(n, dec);
    if (!last) {
        record_set_mark(w, dec);
        decode_set(js.saved_mcu_row, w, dec);
        expand_groups(w, 0, 6, dec);
    }
    js.resume_row = js.mark_row;
    return kStatusOk;
}
