/*
 * The JPEG state's life per image: reset, the sampling set-up, the choice
 * of colour converter, MCU disassembler and upsamplers, and the check that
 * a filled-in frame and scan can be decoded without a missing table, an
 * oversized MCU or an unset method.
 */
#include "jpeg/method_selection.h"

#include "jpeg/decoder.h"
#include "jpeg/codes.h"
#include "jpeg/color.h"
#include "jpeg/idct.h"

namespace {

// Stands in as the init step of converters that need no preparation, so color_convert_init is set
// for each colour space jseldcolor accepts.
void null_func(JpegDecoder*) {}

}  // namespace

// Pointers are only cleared here, nothing is freed. The image size, component count and sampling
// maxima are not touched; initial_setup derives the maxima once the frame is known.
void initial_vars(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    // While this is 1, ensure_pipeline allocates the row buffers and jpeg_resume cannot take its
    // shortcut for a live set; ensure_pipeline clears it once the buffers exist.
    js.first_call = 1;
    js.jfif_marker_seen = 0;
    js.jfif_segment_seen = 0;
    js.directory_ycbcr = nullptr;
    js.components = nullptr;
    // Kept tables let a stream that brings none of its own pass the table check in
    // jpeg_check_decodable.
    if (!js.keep_tables) {
        for (auto& t : js.dc_tables) t = nullptr;
        for (auto& t : js.ac_tables) t = nullptr;
    }
    js.color_space = kCsUndetermined;
    js.emit_rows = 0;
    js.emit_rows_done = 0;
    js.input_bytes_left = 0;
    js.input_next = js.input_buffer + kJpegPutBackMargin;
    js.resume_row = kNoResumeRow;
    js.pipeline_failed = 0;
    js.position_refused = 0;
    js.bit_pad_bytes = 0;
    js.progressive = 0;
    js.scan_status = 0;
    js.status_pending = 0;
    js.row_status = 0;
    js.row_status_due = 0;
    js.first_stream_cut = 0;
    js.stream_cut = 0;
    js.source_ended = 0;
    js.source_failed = 0;
    js.source_cut_held = 0;
    js.adobe_transform = kNoAdobeTransform;
    js.cmyk_inverted = 0;
    // 1 means full size; jpeg_decode_row_set takes the reduced path only above 1.
    js.reduction = 1;
}

// Works in two passes, because a component's true size depends on the maxima over all components.
int initial_setup(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    js.max_h_sampling = 1;
    js.max_v_sampling = 1;
    // A missing component array is accepted only when the frame claims no components.
    if (js.components == nullptr) return js.num_components <= 0 ? 1 : 0;
    for (int i = 0; i < js.num_components; ++i) {
        const ComponentInfo& c = js.components[i];
        if (c.h_sampling < 1 || c.h_sampling > 4 || c.v_sampling < 1 || c.v_sampling > 4) return 0;
        if (c.h_sampling > js.max_h_sampling) js.max_h_sampling = static_cast<uint16_t>(c.h_sampling);
        if (c.v_sampling > js.max_v_sampling) js.max_v_sampling = static_cast<uint16_t>(c.v_sampling);
    }
    for (int i = 0; i < js.num_components; ++i) {
        ComponentInfo& c = js.components[i];
        // Rounds up so that a partial last sample is kept: width 101 with factor 1 under a maximum
        // of 2 gives (101 + 1) / 2 = 51, and with factor 2 gives 203 / 2 = 101.
        int32_t w = (int32_t(js.image_width) * c.h_sampling + js.max_h_sampling - 1) / js.max_h_sampling;
        int32_t h = (int32_t(js.image_height) * c.v_sampling + js.max_v_sampling - 1) / js.max_v_sampling;
        c.true_width = static_cast<uint32_t>(w);
        c.true_height = static_cast<uint32_t>(h);
    }
    return 1;
}

// Sets the converter and its init step together. On a return of 0 output_components keeps its
// earlier value, so the result must be checked before rows are sized from it.
int jseldcolor(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    switch (js.color_space) {
    case kCsGrey:
        js.color_convert = grayscale_convert;
        js.color_convert_init = null_func;
        if (js.num_components != 1) return 0;
        break;
    case kCsNoConversion:
        js.color_convert = null_convert;
        js.color_convert_init = null_func;
        break;
    case kCsYCbCr:
        js.color_convert = ycc_rgb_convert;
        js.color_convert_init = ycc_rgb_init;
        break;
    case kCsRgbPlanes:
        js.color_convert = rgbplanes_convert;
        js.color_convert_init = null_func;
        break;
    case kCsFourComponents:
        js.color_convert = cmyk_rgb_convert;
        js.color_convert_init = null_func;
        break;
    case kCsYcck:
        js.color_convert = ycck_rgb_convert;
        js.color_convert_init = ycc_rgb_init;
        break;
    default:
        return 0;
    }
    // The converters of codes 2 and 6 read three components, those of 4
    // and 7 four, which become red, green and blue.
    if ((js.color_space == kCsYCbCr || js.color_space == kCsRgbPlanes) && js.num_components != 3) return 0;
    if (js.color_space == kCsFourComponents || js.color_space == kCsYcck) {
        if (js.num_components != 4) return 0;
        // Four components go in but three come out; the pipeline sizes its output rows from this,
        // not from num_components.
        js.output_components = 3;
        return 1;
    }
    js.output_components = static_cast<uint16_t>(js.num_components);
    return 1;
}

// Needs scan_component_count already set. The disassembler is chosen even when no converter fits;
// the result speaks for the colour choice alone.
int d_initial_method_selection(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    int ok = jseldcolor(dec);
    js.disassemble_mcu = js.scan_component_count == 1 ? disassemble_noninterleaved_MCU
                                                       : disassemble_interleaved_MCU;
    return ok;
}

void d_per_scan_method_selection(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    // A slot left null marks a component without a fitting upsampler, which setup_geometry turns
    // into a failure.
    for (int i = 0; i < 4; ++i) js.upsample[i] = nullptr;
    for (int i = 0; i < js.scan_component_count && i < 4; ++i) {
        const ComponentInfo* c = js.scan_components[i];
        if (c == nullptr) continue;
        // The factors must be nonzero for the remainders below. A maximum of 2 over a factor of 1
        // divides evenly and gets gen_upsample; 3 over 2 leaves 1 and the slot stays null.
        if (c->h_sampling == js.max_h_sampling && c->v_sampling == js.max_v_sampling)
            js.upsample[i] = fullsize_upsample;
        else if (js.max_h_sampling % c->h_sampling == 0 && js.max_v_sampling % c->v_sampling == 0)
            js.upsample[i] = gen_upsample;
    }
}

// Changes nothing in the decoder. For a sequential image setup_scan runs it ahead of the geometry
// set-up, which relies on these checks.
int16_t jpeg_check_decodable(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    if (js.image_width < 1 || js.image_height < 1) return kStatusBadStream;
    if (js.components == nullptr || js.num_components < 1) return kStatusBadStream;
    if (js.scan_component_count < 1 || js.scan_component_count > 4) return kStatusBadStream;
    int blocks = 0;
    for (int i = 0; i < js.scan_component_count; ++i) {
        const ComponentInfo* c = js.scan_components[i];
        if (c == nullptr) return kStatusBadStream;
        // Has to precede the ratio test further down, where a factor of zero would be a division
        // by zero.
        if (c->h_sampling < 1 || c->h_sampling > 4 || c->v_sampling < 1 || c->v_sampling > 4)
            return kStatusBadStream;
        if (c->quant_table_no < 0 || c->quant_table_no > 3) return kStatusBadStream;
        if (c->dc_table_no < 0 || c->dc_table_no > 3 || c->ac_table_no < 0 || c->ac_table_no > 3)
            return kStatusBadStream;
        if (js.dc_tables[c->dc_table_no] == nullptr) return kStatusBadStream;
        if (js.max_h_sampling % c->h_sampling != 0 || js.max_v_sampling % c->v_sampling != 0)
            return kStatusBadStream;
        blocks += c->h_sampling * c->v_sampling;
    }
    // With 2x2, 1x1 and 1x1 components the sum is 4 + 1 + 1 = 6. A single-component scan is
    // exempt, since its MCU is one block whatever its factors.
    if (js.scan_component_count > 1 && blocks > kJpegMaxBlocksInMcu) return kStatusBadStream;
    // Every frame component exactly once in the scan: rows of a component
    // the scan does not carry would never be filled.
    if (js.scan_component_count != js.num_components) return kStatusJpegUnsupported;
    // Equal counts alone do not prove coverage: a two-component scan naming the first component
    // twice has the right count, but seen becomes 2. Matching is by address, so scan_components
    // must point into the components array.
    for (int f = 0; f < js.num_components; ++f) {
        int seen = 0;
        for (int i = 0; i < js.scan_component_count; ++i)
            if (js.scan_components[i] == &js.components[f]) ++seen;
        if (seen != 1) return kStatusJpegUnsupported;
    }
    return kStatusOk;
}
