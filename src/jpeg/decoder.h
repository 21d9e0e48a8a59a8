/*
 * The JPEG decoder: one object owning everything one image's decoding
 * needs — the frame and scan description, the tables, the data source and
 * bit buffer, the coefficient and sample buffers, the method slots chosen
 * once per image, and the marks positions are made of. It reads bytes from
 * a JpegByteSource and tells its driver of failures and strip changes
 * through JpegEvents; both are the driver's (the frame implements them over
 * block I/O). It knows nothing of the instance record or the save area:
 * jpeg_mark gives its position as a plain value and jpeg_resume returns to
 * one (jpeg/pipeline.h).
 */
#pragma once

#include <cstdint>

#include "base/alloc_gate.h"

struct JpegDecoder;

// Where the decoder's bytes come from: the file, at absolute offsets.
class JpegByteSource {
public:
    // Up to count bytes at the current offset; their number in *got. 0, or
    // -1 for a failed read (with the bytes it delivered counted).
    virtual int32_t Read(uint8_t* destination, uint32_t count, uint16_t* got) = 0;
    virtual int32_t Seek(uint32_t offset) = 0;
    // The current offset, or -1.
    virtual int32_t Tell() = 0;

protected:
    ~JpegByteSource() = default;
};

// What the decoder tells the code that drives it.
class JpegEvents {
public:
    // A failure the host must hear of (memory, damaged progressive scans).
    virtual void ReportError() = 0;
    // Image data in several streams (JPEG strips inside TIFF): the stream of
    // strip `strip` is to be read from now on (see strip_mcu_rows).
    virtual void EnterStrip(uint32_t strip) = 0;

protected:
    ~JpegEvents() = default;
};

// Sample and coefficient containers of the pipeline.
using JSAMPLE = uint8_t;
using JSAMPROW = JSAMPLE*;
using JSAMPARRAY = JSAMPROW*;   // rows of samples
using JSAMPIMAGE = JSAMPARRAY*; // one sample array per component
using JCOEF = int16_t;
using JBLOCK = JCOEF[64];       // 64 coefficients, row-major
using JBLOCKROW = JBLOCK*;      // a row of blocks
using JBLOCKARRAY = JBLOCKROW*; // rows of blocks
using JBLOCKIMAGE = JBLOCKARRAY*;

constexpr int kJpegInputBufferSize = 4096;
constexpr int kJpegPutBackMargin = 4;
constexpr int kJpegMaxBlocksInMcu = 10;

struct ComponentInfo {
    int16_t component_id;
    int16_t component_index;
    int16_t h_sampling;
    int16_t v_sampling;
    int16_t quant_table_no;
    int16_t dc_table_no;
    int16_t ac_table_no;
    uint32_t true_width;
    uint32_t true_height;
    int16_t mcu_width;
    int16_t mcu_height;
    int16_t mcu_blocks;
    uint32_t sampled_width;
    uint32_t sampled_height;
};

// Bits of the decoders' wide look-ahead: a code of up to this many bits is
// decoded with one look-up (fast_sym), and so is a code with its value bits
// when both fit (fast_ac).
constexpr int kHuffFastBits = 10;
constexpr unsigned kHuffFastSize = 1u << kHuffFastBits;

struct HuffTbl {
    uint8_t bits[17];
    uint8_t huffval[256];
    int32_t mincode[17];
    int32_t maxcode[18];
    int16_t valptr[17];
    uint16_t look_nbits[256];
    uint8_t look_sym[256];
    // The wide look-ahead: for each kHuffFastBits-bit value, the length of
    // the code it begins with (bits 8-11) and its value (bits 0-7), or 0
    // when that code is longer.
    uint16_t fast_sym[kHuffFastSize];
    // Decoding in one step: for each kHuffFastBits-bit look-ahead whose code
    // and the value bits after it both lie within it, the dequantisation-
    // ready value (bits 16-31, signed and extended: never 0), the run (bits
    // 8-11) and the bits used (bits 0-5); for a code of a symbol without
    // value bits other than ZRL (0xF0: the end of a block in a sequential
    // scan), the same with the value 0; 0 otherwise. The bits used lie low
    // so that a shift by the entry takes them. Set by fix_huff_tbl with the
    // other derived fields.
    int32_t fast_ac[kHuffFastSize];
    // Two coefficients of a sequential scan in one step: for each look-ahead
    // that begins with a fast_ac code, that code and, when the code after it
    // (with its value bits) also lies within the look-ahead and is neither
    // ZRL nor a code fast_ac leaves out, that one too. Bits 0-5: the bits
    // used; bit 6: the block ends (the second is an end of block, or the
    // first is); bits 8-11: the run before the first value; bits 12-16: the
    // step from the first value's place to the second's (its run + 1, or 0
    // when there is no second value: the second is then the first again);
    // bits 17-22: the bits of the first code alone; bits 32-47: the first
    // value (0 for an end of block); bits 48-63: the second. 0 where fast_ac
    // is 0.
    uint64_t fast_pair[kHuffFastSize];
};

// The parts of a fast_ac entry.
inline int FastValue(int32_t entry) { return entry >> 16; }
inline int FastRun(int32_t entry) { return (entry >> 8) & 15; }
inline int FastLength(int32_t entry) { return entry & 63; }

// The parts of a fast_pair entry.
constexpr uint64_t kPairEnds = 64;
inline int PairRun(uint64_t entry) { return int(entry >> 8) & 15; }
inline int PairStep(uint64_t entry) { return int(entry >> 12) & 31; }
inline int PairFirstLength(uint64_t entry) { return int(entry >> 17) & 63; }
inline int PairFirst(uint64_t entry) { return int16_t(uint16_t(entry >> 32)); }
inline int PairSecond(uint64_t entry) { return int16_t(uint16_t(entry >> 48)); }

// Method slots: every routine takes the decoder last.
using ColorConvertFn = void (*)(int rows, uint32_t columns, JSAMPIMAGE fullsize,
                                JSAMPARRAY output, JpegDecoder* dec);
using InitFn = void (*)(JpegDecoder* dec);
using DisassembleFn = void (*)(JBLOCKIMAGE coefficient_row, JpegDecoder* dec);
using UpsampleFn = void (*)(int component, uint32_t in_width, int in_rows, uint32_t out_width,
                            int out_rows, JSAMPARRAY above, JSAMPARRAY current, JSAMPARRAY below,
                            JSAMPARRAY output, JpegDecoder* dec);

// A place in the entropy-coded data from which decoding resumes exactly,
// whatever handle or record reads it: the file offset of the next byte not
// yet taken into the bit buffer, the bits of the bytes before it still
// unread (bit_count of them, the low bits of bit_buffer; a mark taken by the
// decoder holds fewer than 8), and the entropy decoder's state there.
struct JpegMark {
    uint32_t file_pos;
    int16_t bit_count;
    uint32_t bit_buffer;
    int16_t dc_predictor[4];
    uint16_t restarts_left;
    uint16_t next_restart_index;
};

// A position of the decoder, as a plain value: the mark of the row set
// being handed out (the entropy decoder's place at that set's start) with
// the rows delivered when its hand-over began, and the controller's place:
// the MCU row the pass that made the set started at, the view it was
// decoded into, and how many of the set's rows there are and were taken.
struct JpegPosition {
    JpegMark mark;
    uint32_t mark_row;
    uint32_t saved_mcu_row;
    uint16_t which_view;
    int16_t emit_rows;
    int16_t emit_rows_done;
};

// resume_row when the live decoder has not begun emitting any row set.
constexpr uint32_t kNoResumeRow = 0xFFFFFFFFu;

struct JpegDecoder {
    // The driver's: where the bytes come from, and whom to tell.
    JpegByteSource* source;
    JpegEvents* events;

    int16_t image_height;
    int16_t image_width;
    uint16_t restart_interval;
    int16_t num_components;
    ComponentInfo* component_block;
    ComponentInfo* components;
    ComponentInfo* scan_components[4];
    uint16_t color_space;
    uint16_t restarts_left;
    uint16_t next_restart_index;
    uint16_t max_h_sampling;
    uint16_t max_v_sampling;
    uint16_t output_components;
    int16_t scan_component_count;
    uint16_t quant_tables[4][64];
    // The same in zig-zag order, padded to 80 entries with entry 0 (what a
    // run past position 63 is scaled with); made by huff_decode_init.
    uint16_t quant_padded[4][80];
    // For each zig-zag place k of the same 80: the natural place of the
    // coefficient (bits 0-7; 0 past 63) and its factor (bits 16-31), read in
    // one load by the sequential decoder; made with quant_padded.
    uint32_t quant_place[4][80];
    HuffTbl* dc_tables[4];
    HuffTbl* ac_tables[4];
    uint32_t mcus_per_row;
    uint32_t mcu_rows;
    int16_t blocks_per_mcu;
    int16_t mcu_block_component[kJpegMaxBlocksInMcu];
    void* color_table_blocks[4];
    int16_t* cr_r_table;
    int16_t* cb_b_table;
    int32_t* cr_g_table;
    int32_t* cb_g_table;
    JSAMPLE* range_limit;
    JSAMPLE* range_limit_block;
    int16_t rows_per_set;
    JSAMPARRAY output_rows;
    void* small_list;
    void* sarray_list;
    void* barray_list;
    uint8_t input_buffer[kJpegPutBackMargin + kJpegInputBufferSize];
    JBLOCKIMAGE coefficient_row;
    JSAMPIMAGE sampled_views[2];
    JSAMPIMAGE fullsize_rows;
    uint32_t buffer_file_pos;
    int16_t buffer_fill;
    int16_t input_bytes_left;
    uint8_t* input_next;
    // The bit buffer: bit_count valid bits, the newest in the low bits; up
    // to 64 (topped up to more than 56 between markers).
    int16_t bit_count;
    uint64_t bit_buffer;
    int16_t dc_predictor[4];
    uint32_t resume_row;
    ColorConvertFn color_convert;
    InitFn color_convert_init;
    DisassembleFn disassemble_mcu;
    UpsampleFn upsample[4];
    uint16_t first_call;
    uint16_t jfif_marker_seen;

    // Beyond the fields above:
    // the controller's place (what a position holds besides the mark): the
    // MCU row the last pass that made a row set started at, the view it was
    // decoded into, and the rows of that set (in output_rows) and how many
    // of them the driver has taken;
    uint32_t saved_mcu_row;
    uint16_t which_view;
    int16_t emit_rows;
    int16_t emit_rows_done;
    // the mark of the set being handed out and the rows delivered when its
    // hand-over began (what jpeg_mark gives);
    JpegMark published;
    uint32_t mark_row;
    // the mark of the set decoded into each view (published when it is emitted);
    JpegMark set_marks[2];
    // zero bytes the bit buffer was topped up with at a marker since it was
    // last emptied (they are its newest bytes and come from no file byte);
    uint16_t bit_pad_bytes;
    // 1 after a seek to a position that could not be read: no row is
    // decoded until a position that can be is sought;
    uint16_t position_refused;
    // 1 when the pipeline buffers could not be obtained: no row is decoded;
    uint16_t pipeline_failed;
    // allocations the manager may still make before it fails, when
    // alloc_limited is 1 (a test hook for exhaustion; 0 means unlimited).
    uint16_t alloc_limited;
    uint32_t alloc_budget;
    // The driver's allocation gate, which every allocation asks (null: none).
    const AllocGate* alloc_gate;
    // Image data in several separate streams (JPEG strips inside TIFF), when
    // strip_streams is 1: every strip_mcu_rows MCU rows (0: one stream) the
    // pipeline tells events->EnterStrip the number of the strip that starts
    // there, before that MCU row is decoded; strip 0 is entered by whoever
    // sets up.
    uint16_t strip_streams;
    uint32_t strip_mcu_rows;
    // A progressive image in several streams: the rows each holds (0: one
    // stream); the decoding of its scans enters each strip in turn, and
    // EnterStrip leaves the strip's first scan header read (or no scan,
    // scan_component_count 0).
    uint32_t strip_rows;
    // 1 while a stream is opened whose Huffman tables were loaded before it
    // (a tables-only stream, as JPEG inside TIFF stores them): the reset at
    // the stream's start keeps them.
    uint16_t keep_tables;
    // 1 while a JPEG stream inside TIFF is opened: the directory's
    // PhotometricInterpretation has decided the colour space (tiff_color_space)
    // whatever the stream's markers and component identifiers suggest.
    uint16_t tiff_color_set;
    uint16_t tiff_color_space;
    // 1 while the rows are decoded into memory (a JPEG tile) rather than
    // handed to the host: what the data source meets (a failed read, data
    // cut short) goes to sink_status (0 when nothing) instead of being held
    // for a row.
    uint16_t sink_active;
    int16_t sink_status;

    // Progressive frames (SOF2): every scan is decoded into the coefficient
    // buffer before the first row, and rows are made from it a row set at a
    // time. The spectral selection and successive approximation of the scan
    // last read (every scan header fills them);
    uint16_t progressive;
    int16_t scan_ss;
    int16_t scan_se;
    int16_t scan_ah;
    int16_t scan_al;
    // the quantised coefficients of each component in zig-zag order: a
    // table of block rows, each row obtained when a scan first writes into
    // it (a row never written holds zeros), so the memory grows with the
    // data the file holds;
    JCOEF** coef_rows[4];
    uint32_t coef_blocks_wide[4];
    uint32_t coef_blocks_high[4];
    // the image rows of the stream whose scans are being decoded;
    uint32_t stream_row0;
    uint32_t stream_rows;
    // what the scans left: 0 when every scan decoded, else the status of
    // the damage, returned by the next read once (status_pending).
    int16_t scan_status;
    uint16_t status_pending;
    // The container's (the decoder only resets them with the stream): a
    // status it holds for a row (a strip whose data the end of the file
    // cuts short): row_status (0: none) is reported by the read that
    // reaches row row_status_row, before that row is handed over, and that
    // read returns it (row_status_due); once.
    int16_t row_status;
    uint16_t row_status_row;
    int16_t row_status_due;
    // 1 while the stream being decoded is cut short by the end of the file
    // (first_stream_cut for the stream set up first; EnterStrip sets
    // stream_cut for the others): its damage is the cut's, which row_status
    // reports, so a progressive stream's damaged scans are not reported too.
    uint16_t first_stream_cut;
    uint16_t stream_cut;
    // 1 once the source has met the end of the file (it then reads EOI).
    uint16_t source_ended;
    // 1 when a read of the file failed (the load then reads as EOI) and no
    // one has reported it yet; whoever reports it clears it.
    uint16_t source_failed;
    // 1 once the decoding has held the end of the file's cut of the image's
    // data for a row (it is held once, until a position is returned to).
    uint16_t source_cut_held;
    // Set by the entropy decoding, cleared by whoever wants to know:
    // kEntropyRanOut when zero bits had to stand in for data a marker cut
    // short, kEntropyBadCode when the data held no code of the table.
    uint16_t entropy_damage;

    // Four components: the Adobe segment's transform (kNoAdobeTransform
    // when there is none), whether the samples are Adobe's inverted ones
    // (255 - ink), and, set by JPEG inside TIFF, that the container says the
    // samples are its own C, M, Y, K.
    uint16_t adobe_transform;
    uint16_t cmyk_inverted;
    uint16_t container_cmyk;

    // 1 once a JFIF segment (APP0 "JFIF") was read.
    uint16_t jfif_segment_seen;
    // Set by JPEG inside TIFF for an old-style (Compression 6) stream: three
    // components are YCbCr unless the stream itself says RGB (an Adobe
    // segment with transform 0, or components 'R', 'G', 'B' and no JFIF
    // segment), whatever the directory's PhotometricInterpretation.
    uint16_t old_jpeg_colour;
    // The converter of a YCbCr image whose directory gives its own
    // YCbCrCoefficients or ReferenceBlackWhite (installed with its
    // color_convert by the container), or null.
    const struct YCbCrConverter* directory_ycbcr;

    // Rows made straight from the sampled rows, without full-size rows
    // (kDirectNone: through the upsamplers, fullsize_rows and color_convert):
    // chosen with the buffers when the pipeline is set up. Each row group is
    // converted, where the upsampled path would expand it, into the output
    // rows being filled (direct_output[direct_fill]; bit g of direct_written
    // set once group g was written there since the last emission); emitting
    // a set points output_rows at them and fills the others next (see
    // convert_set). direct_component[i]: the scan component of frame
    // component i.
    uint16_t direct_kind;
    uint16_t direct_fill;
    uint16_t direct_written;
    int16_t direct_component[3];
    JSAMPARRAY direct_output[2];

    // A preview: 2, 4 or 8 while the rows are made at that fraction of the
    // image's size in each direction by the reduced inverse DCT
    // (jpeg/reduced.h), else 1 (0 reads as 1). Set by the driver
    // (jpeg_set_reduction) after the stream is opened; the open sets 1.
    uint16_t reduction;
    // The reduced path's tables for passing over AC coefficients at a
    // reduction of 8, made when first needed (released by free_all).
    struct ReducedSkipTables* reduced_skip;
};

constexpr uint16_t kDirectNone = 0;
constexpr uint16_t kDirectGrey = 1;    // one component, its rows as they are
constexpr uint16_t kDirectYcc = 2;     // YCbCr, every component at full size
constexpr uint16_t kDirectYcc420 = 3;  // YCbCr, Y 2 x 2, Cb and Cr 1 x 1

constexpr uint16_t kNoAdobeTransform = 0xFFFF;
constexpr uint16_t kEntropyRanOut = 1;
constexpr uint16_t kEntropyBadCode = 2;
