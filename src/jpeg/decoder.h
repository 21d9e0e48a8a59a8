/*
 * The JPEG decoder's routines, shared by its stages, the JFIF stream path
 * and JPEG inside TIFF. Every routine takes the instance record last.
 */
#pragma once

#include <cstdint>

#include "base/instance.h"
#include "base/status.h"
#include "jpeg/memory.h"
#include "base/jpeg_state.h"

// Colour-space codes of color_space.
enum : uint16_t {
    kCsGrey = 0,
    kCsNoConversion = 1,
    kCsYCbCr = 2,
    kCsIds145 = 3,
    kCsFourComponents = 4,
    kCsUndetermined = 5,
    kCsRgbPlanes = 6
};

// Marker codes (the byte after 0xFF).
enum : int {
    kM_SOF0 = 0xC0, kM_SOF1 = 0xC1, kM_SOF2 = 0xC2, kM_DHT = 0xC4, kM_JPG = 0xC8,
    kM_SOF9 = 0xC9, kM_DAC = 0xCC, kM_RST0 = 0xD0, kM_SOI = 0xD8, kM_EOI = 0xD9,
    kM_SOS = 0xDA, kM_DQT = 0xDB, kM_DRI = 0xDD, kM_APP0 = 0xE0, kM_APP14 = 0xEE,
    kM_COM = 0xFE
};

// --- state and method selection
void initial_vars(InstanceRecord* rec);
int initial_setup(InstanceRecord* rec);
int jseldcolor(InstanceRecord* rec);
int d_initial_method_selection(InstanceRecord* rec);
void d_per_scan_method_selection(InstanceRecord* rec);
void null_func(InstanceRecord* rec);
// Everything the pipeline needs of a filled-in frame and scan, checked
// before any row is decoded: dimensions, table numbers and presence,
// blocks per MCU, upsampling ratios, the scan covering every frame
// component. kStatusOk, kStatusBadStream or kStatusJpegUnsupported.
int16_t jpeg_check_decodable(InstanceRecord* rec);

// --- data source and markers
uint8_t read_jpeg_data(InstanceRecord* rec);
inline uint8_t jpeg_next_byte(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    if (--js.input_bytes_left >= 0) return *js.input_next++;
    return read_jpeg_data(rec);
}
void jpeg_put_back(uint8_t byte, InstanceRecord* rec);
void fill_bit_buffer(int wanted, InstanceRecord* rec);
uint16_t get_2bytes(InstanceRecord* rec);
void skip_variable(int marker, InstanceRecord* rec);
int next_marker(InstanceRecord* rec);
int process_tables(InstanceRecord* rec);
int read_scan_header(InstanceRecord* rec);
int get_soi(InstanceRecord* rec);
int get_sof(int marker, InstanceRecord* rec);
int get_sos(InstanceRecord* rec);
int get_dht(InstanceRecord* rec);
int get_dqt(InstanceRecord* rec);
int get_dri(InstanceRecord* rec);
int get_dac(InstanceRecord* rec);
int get_app0(InstanceRecord* rec);
int get_appe(InstanceRecord* rec);
int get_com(InstanceRecord* rec);
// 1 when the counts fit the code space of their lengths and total <= 256.
int huff_counts_valid(const uint8_t bits[17]);

// --- Huffman decoding
void fix_huff_tbl(HuffTbl* table);
void huff_decode_init(InstanceRecord* rec);
void huff_decode_mcu(JBLOCKROW* blocks, InstanceRecord* rec);
int huff_DECODE_func(const HuffTbl* table, InstanceRecord* rec);
int slow_DECODE(const HuffTbl* table, int min_bits, InstanceRecord* rec);
void process_restart(InstanceRecord* rec);
void resync_to_restart(int marker, InstanceRecord* rec);

// --- inverse DCT and MCU disassembly
void j_rev_dct(JCOEF* block, InstanceRecord* rec);
void reverse_DCT(JBLOCKIMAGE coefficient_row, JSAMPIMAGE sampled, int first_row, InstanceRecord* rec);
void disassemble_noninterleaved_MCU(JBLOCKIMAGE coefficient_row, InstanceRecord* rec);
void disassemble_interleaved_MCU(JBLOCKIMAGE coefficient_row, InstanceRecord* rec);

// --- colour conversion and upsampling
void ycc_rgb_init(InstanceRecord* rec);
void grayscale_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, InstanceRecord* rec);
void null_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, InstanceRecord* rec);
void ycc_rgb_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, InstanceRecord* rec);
void rgbplanes_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, InstanceRecord* rec);
void fullsize_upsample(int component, uint32_t in_width, int in_rows, uint32_t out_width, int out_rows,
                       JSAMPARRAY above, JSAMPARRAY current, JSAMPARRAY below, JSAMPARRAY output,
                       InstanceRecord* rec);
void gen_upsample(int component, uint32_t in_width, int in_rows, uint32_t out_width, int out_rows,
                  JSAMPARRAY above, JSAMPARRAY current, JSAMPARRAY below, JSAMPARRAY output,
                  InstanceRecord* rec);

// --- pipeline controller
int32_t simple_dcontroller(InstanceRecord* rec);
// Scan geometry (mcus_per_row, mcu_rows, per-component MCU sizes); 0 when
// the scan cannot be decoded.
int interleaved_scan_setup(InstanceRecord* rec);
int noninterleaved_scan_setup(InstanceRecord* rec);
int prepare_range_limit_table(InstanceRecord* rec);
JBLOCKIMAGE alloc_MCU_row(InstanceRecord* rec);
int alloc_sampling_buffer(JSAMPIMAGE views[2], InstanceRecord* rec);
void expand(int view, JSAMPIMAGE fullsize, uint32_t fullsize_width, int above, int current, int below,
            int out, InstanceRecord* rec);
void duplicate_row(JSAMPARRAY rows, uint32_t samples_per_row, int source_row, int count);
int32_t emit_1pass(int rows, JSAMPIMAGE fullsize, InstanceRecord* rec);
int32_t put_rows(int rows, JSAMPARRAY output, InstanceRecord* rec);
// The save area's first mark, taken when the section begins.
void jpeg_take_first_mark(InstanceRecord* rec);
// Returns the decoder to the position the save area holds (JFIF seek).
void jpeg_seek_to_mark(InstanceRecord* rec);
