/*
 * The reduced output path (see reduced.h). A row set is one pass of MCU
 * rows (v_sampling of them for a one-component scan), decoded, transformed
 * into the first view of the sampled-row buffer at 8 / N samples a block,
 * upsampled by replication (rows by pointing at the same row, columns by
 * copying) and colour-converted into output_rows. Replication needs no
 * neighbouring set, so a set is handed over as soon as it is made and a
 * return to a position decodes that one set again from its mark.
 */
#include "jpeg/reduced.h"

#include <cstring>

#include "jpeg/bit_reader.h"
#include "jpeg/codes.h"
#include "jpeg/huffman.h"
#include "jpeg/idct_reduced.h"
#include "jpeg/memory.h"
#include "jpeg/pipeline.h"
#include "jpeg/pipeline_steps.h"
#include "jpeg/progressive.h"

// Passing over AC coefficients: for each kSkipBits-bit look-ahead, the
// whole run/size symbols (codes with their value bits) it begins with, up
// to and including an end of block: the bits they take (bits 0-4; 0 when
// not even one fits), the coefficient positions they advance (bits 5-11)
// and whether the last was the end of block (bit 12). Each table is made
// from an AC table's counts and values, and made again when those change
// (a strip may bring its own tables). 14 bits take two symbols a look-up
// in most photographs, and the table (32 KiB) stays in the first-level
// cache.
constexpr int kSkipBits = 14;
constexpr uint32_t kSkipSize = 1u << kSkipBits;
constexpr uint32_t kSkipEndOfBlock = 1u << 12;

struct SkipTable {
    uint8_t made;
    uint8_t key[17 + 256];
    uint16_t entry[kSkipSize];
};

struct ReducedSkipTables {
    SkipTable table[4];
};

namespace {

uint32_t Factor(const JpegDecoder& js) { return js.reduction > 1 ? js.reduction : 1u; }

// The rows of a reduced row set.
int SetRows(const JpegDecoder& js) { return int(8 / Factor(js)) * js.max_v_sampling; }

void MakeSkipTable(const HuffTbl& t, SkipTable* st) {
    for (uint32_t look = 0; look < kSkipSize; ++look) {
        int used = 0, advance = 0;
        bool end = false;
        for (;;) {
            const int left = kSkipBits - used;
            // The next kHuffFastBits bits of the look-ahead (zeros past it:
            // a code no longer than what is left is whole).
            const uint32_t next = ((look << used) & (kSkipSize - 1)) >> (kSkipBits - kHuffFastBits);
            const unsigned e = t.fast_sym[next];
            const int length = int(e >> 8);
            if (length == 0 || length > left) break;
            const int s = int(e & 15), run = int((e >> 4) & 15);
            if (s == 0 && run != 15) {
                used += length;
                end = true;
                break;
            }
            const int step = s == 0 ? 16 : run + 1;
            if (length + s > left || advance + step > 64) break;
            used += length + s;
            advance += step;
        }
        st->entry[look] = static_cast<uint16_t>(uint32_t(used) | (uint32_t(advance) << 5) | (end ? kSkipEndOfBlock : 0u));
    }
}

// The skip table of AC table number `no`, made or made again as its
// counts and values ask; null when it cannot be had.
const uint16_t* SkipTableFor(int no, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    const HuffTbl* t = js.ac_tables[no & 3];
    if (t == nullptr) return nullptr;
    if (js.reduced_skip == nullptr) {
        js.reduced_skip = static_cast<ReducedSkipTables*>(jpeg_calloc(1, sizeof(ReducedSkipTables), dec));
        if (js.reduced_skip == nullptr) return nullptr;
    }
    SkipTable& st = js.reduced_skip->table[no & 3];
    if (!st.made || std::memcmp(st.key, t->bits, 17) != 0 || std::memcmp(st.key + 17, t->huffval, 256) != 0) {
        MakeSkipTable(*t, &st);
        std::memcpy(st.key, t->bits, 17);
        std::memcpy(st.key + 17, t->huffval, 256);
        st.made = 1;
    }
    return st.entry;
}

// A block's DC difference, decoded as the sequential decoder decodes it.
inline int DecodeDcDifference(BitReader& br, const HuffTbl* dct) {
    if (br.cnt < kHuffFastBits) br.fill(0);
    const int32_t f = br.cnt >= kHuffFastBits ? dct->fast_ac[br.peek()] : 0;
    if (f != 0 && (FastValue(f) == 0 || FastRun(f) == 0)) {
        br.skip(FastLength(f));
        return FastValue(f);
    }
    const int s = br.decode(dct);
    // Categories above 15 exist in no table: a zero difference, no bits.
    return s != 0 && s <= 15 ? extend(br.get(s), s) : 0;
}

// One run/size symbol taken with its value bits (not kept): the symbol.
inline int TakeSymbol(BitReader& br, const HuffTbl* act) {
    if (br.cnt < kHuffFastBits) br.fill(0);
    const unsigned f = br.cnt >= kHuffFastBits ? act->fast_sym[br.peek()] : 0u;
    if (f != 0 && int(f >> 8) + int(f & 15) <= br.cnt) {
        // Code and value bits in one step.
        br.skip(int32_t((f >> 8) + (f & 15)));
        return int(f & 255);
    }
    const int rs = br.decode(act);
    if ((rs & 15) != 0) br.get(rs & 15);
    return rs;
}

// Takes a block's AC coefficients without keeping them: the same bits the
// sequential decoder takes (positions 1 to 63, an end of block or ZRL as
// it reads them). The buffer is topped up before every three look-ups
// (three take at most 3 x kSkipBits bits), so that the top-up is taken
// each time and foreseen by the processor; near a marker, where it holds
// fewer bits, every look-up checks.
inline void PassOverAc(BitReader& br, const HuffTbl* act, const uint16_t* skip) {
    int p = 1;  // the next coefficient position
    while (p < 64) {
        if (br.cnt < 3 * kSkipBits) br.fill(0);
        const int steps = br.cnt >= 3 * kSkipBits ? 3 : br.cnt >= kSkipBits ? 1 : 0;
        bool single = steps == 0;
        for (int i = 0; i < steps; ++i) {
            const uint32_t e = skip[br.buf >> (64 - kSkipBits)];
            const int advance = int((e >> 5) & 127);
            const bool end = (e & kSkipEndOfBlock) != 0;
            // Whole symbols that all lie within the block (an end of block
            // is read only before position 64).
            if ((e & 31) == 0 || p + advance + (end ? 1 : 0) > 64) {
                single = true;
                break;
            }
            br.skip(int32_t(e & 31));
            p += advance;
            if (end || p >= 64) return;
        }
        if (!single) continue;
        const int rs = TakeSymbol(br, act);
        const int run = rs >> 4;
        if ((rs & 15) != 0) {
            p += run + 1;
        } else {
            if (run != 15) return;
            p += 16;
        }
    }
}

// A component's own reduction across (fx) and down (fy): the image's,
// less what its subsampling already reduces, so that the component's rows
// come out at the reduced image's size where its sampling allows (a
// factor of 3 does not divide any reduction: it is then upsampled).
struct ComponentScale {
    int fx;
    int fy;
};

ComponentScale ScaleOf(const JpegDecoder& js, const ComponentInfo& c) {
    const int f = int(Factor(js));
    const int h = js.max_h_sampling / c.h_sampling, v = js.max_v_sampling / c.v_sampling;
    return {f % h == 0 ? f / h : 1, f % v == 0 ? f / v : 1};
}

// Where a component's groups reach past the image: the block column (-1:
// none) whose last group holds fewer than fx columns of samples, and how
// many of its columns are samples; the same for block rows.
struct ComponentEdges {
    int64_t column = -1;
    int columns = 8;
    int64_t row = -1;
    int rows = 8;
};

ComponentEdges EdgesOf(const ComponentInfo& c, ComponentScale s) {
    ComponentEdges e;
    if (c.true_width % uint32_t(s.fx) != 0) {
        e.column = (c.true_width - 1) / 8;
        e.columns = int(c.true_width - 8 * uint32_t(e.column));
    }
    if (c.true_height % uint32_t(s.fy) != 0) {
        e.row = (c.true_height - 1) / 8;
        e.rows = int(c.true_height - 8 * uint32_t(e.row));
    }
    return e;
}

// One MCU row of a sequential scan at 1/8: of the blocks of components
// reduced 8 x 8 only the DC terms (the only coefficient of them written),
// of the others every coefficient; every coefficient of the MCUs that hold
// an edge block.
void DecodeRowAtEighth(uint32_t mcu_row, JBLOCKIMAGE coefficient_row, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    const int count = js.blocks_per_mcu > kJpegMaxBlocksInMcu ? kJpegMaxBlocksInMcu : js.blocks_per_mcu;
    JBLOCKROW first[kJpegMaxBlocksInMcu];
    uint32_t step[kJpegMaxBlocksInMcu];
    const uint32_t* q[kJpegMaxBlocksInMcu];
    const HuffTbl* dc[kJpegMaxBlocksInMcu];
    const HuffTbl* ac[kJpegMaxBlocksInMcu];
    const uint16_t* skip[kJpegMaxBlocksInMcu];
    int16_t* predictor[kJpegMaxBlocksInMcu];
    bool full_row = false;
    int64_t full_column[4] = {-1, -1, -1, -1};
    int n = 0;
    for (int ci = 0; ci < js.scan_component_count; ++ci) {
        const ComponentInfo* comp = js.scan_components[ci];
        const ComponentScale scale = ScaleOf(js, *comp);
        const bool dc_only = scale.fx == 8 && scale.fy == 8;
        const ComponentEdges e = EdgesOf(*comp, scale);
        if (e.column >= 0) full_column[ci] = e.column / comp->mcu_width;
        if (e.row >= 0 && uint64_t(e.row / comp->mcu_height) == mcu_row) full_row = true;
        for (int r = 0; r < comp->mcu_height; ++r)
            for (int c = 0; c < comp->mcu_width && n < count; ++c, ++n) {
                first[n] = coefficient_row[ci][r] + c;
                step[n] = uint32_t(comp->mcu_width);
                q[n] = js.quant_place[comp->quant_table_no & 3];
                dc[n] = js.dc_tables[comp->dc_table_no & 3];
                ac[n] = js.ac_tables[comp->ac_table_no & 3];
                // Null: every coefficient kept (also when no table can be had).
                skip[n] = dc_only && ac[n] != nullptr ? SkipTableFor(comp->ac_table_no, dec) : nullptr;
                predictor[n] = &js.dc_predictor[ci];
            }
    }
    BitReader br(dec);
    for (uint32_t m = 0; m < js.mcus_per_row; ++m) {
        bool full = full_row;
        for (int ci = 0; ci < js.scan_component_count; ++ci) full = full || full_column[ci] == int64_t(m);
        if (full) {
            JBLOCKROW blocks[kJpegMaxBlocksInMcu];
            for (int b = 0; b < n; ++b) {
                blocks[b] = first[b] + size_t(m) * step[b];
                std::memset(blocks[b], 0, sizeof(JBLOCK));
            }
            br.store();
            huff_decode_mcu(blocks, dec);
            br.load();
            continue;
        }
        restart_if_due(br, dec);
        for (int b = 0; b < n; ++b) {
            JCOEF* block = *(first[b] + size_t(m) * step[b]);
            if (skip[b] == nullptr) {
                std::memset(block, 0, sizeof(JBLOCK));
                huff_decode_block(br, block, q[b], dc[b], ac[b], predictor[b]);
                continue;
            }
            const int r = dc[b] != nullptr ? DecodeDcDifference(br, dc[b]) : 0;
            *predictor[b] = static_cast<int16_t>(*predictor[b] + r);
            block[0] = static_cast<JCOEF>(int32_t(*predictor[b]) * int32_t(q[b][0] >> 16));
            PassOverAc(br, ac[b], skip[b]);
        }
    }
    br.store();
}

// The blocks of one MCU row (pass `pass` of its set) transformed into the
// first view's rows of each component.
void TransformRow(uint32_t mcu_row, int pass, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    // The full-size rows of the first component, at least 8 rows of at
    // least every component's sampled width, hold a block row's full
    // transform (ConvertSet uses them only after this).
    const JSAMPARRAY scratch = js.fullsize_rows[0];
    for (int ci = 0; ci < js.scan_component_count; ++ci) {
        const ComponentInfo* comp = js.scan_components[ci];
        const ComponentScale s = ScaleOf(js, *comp);
        const uint32_t kx = uint32_t(8 / s.fx);
        const int ky = 8 / s.fy;
        const uint32_t blocks = comp->sampled_width / 8;
        const ComponentEdges e = EdgesOf(*comp, s);
        for (int b = 0; b < comp->mcu_height; ++b) {
            const uint64_t block_row = uint64_t(mcu_row) * uint32_t(comp->mcu_height) + uint32_t(b);
            JSAMPARRAY out = js.sampled_views[0][ci] + ky * (pass + b);
            const JBLOCKROW row = js.coefficient_row[ci][b];
            if (int64_t(block_row) == e.row) {
                for (uint32_t x = 0; x < blocks; ++x)
                    idct_block_reduced_edge(row[x], out, kx * x, s.fx, s.fy, int64_t(x) == e.column ? e.columns : 8,
                                            e.rows);
                continue;
            }
            if (e.column < 0 || uint64_t(e.column) >= blocks) {
                idct_row_reduced(row, blocks, out, 0, s.fx, s.fy, scratch);
                continue;
            }
            const uint32_t edge = uint32_t(e.column);
            idct_row_reduced(row, edge, out, 0, s.fx, s.fy, scratch);
            idct_block_reduced_edge(row[edge], out, kx * edge, s.fx, s.fy, e.columns, 8);
            idct_row_reduced(row + edge + 1, blocks - edge - 1, out, kx * (edge + 1), s.fx, s.fy, scratch);
        }
    }
}

// Decodes and transforms the set starting at MCU row `cur`.
void DecodeSet(uint32_t cur, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    const int p = passes_per_set(js);
    for (int r = 0; r < p; ++r) {
        const uint32_t row = cur + uint32_t(r);
        if (row < js.mcu_rows && js.progressive) {
            progressive_load_mcu_row(row, js.coefficient_row, dec);
            TransformRow(row, r, dec);
        } else if (row < js.mcu_rows) {
            if (js.strip_mcu_rows != 0 && js.strip_streams && row != 0 && row % js.strip_mcu_rows == 0)
                js.events->EnterStrip(row / js.strip_mcu_rows);
            if (Factor(js) == 8) DecodeRowAtEighth(row, js.coefficient_row, dec);
            else js.disassemble_mcu(js.coefficient_row, dec);
            TransformRow(row, r, dec);
        } else if (r > 0) {
            // Past the scan's last MCU row: repeat the last row made (a
            // one-component scan: reduced alike both ways).
            const int k = 8 / int(Factor(js));
            duplicate_row(js.sampled_views[0][0], js.scan_components[0]->sampled_width / Factor(js), k * r - 1, k);
        }
    }
    if (!js.progressive) hold_source_trouble(cur, dec);
}

// The set just made, upsampled and colour-converted: its first `rows` rows
// into output_rows. Output pixel (x, y) of the set takes its component's
// sample (x N / (h fx), y N / (v fy)), h and v the component's subsampling:
// the same sample where the component's own reduction made up for it.
void ConvertSet(int rows, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    const uint32_t factor = Factor(js);
    const int set_rows = SetRows(js);
    const uint32_t width = jpeg_output_width(js);
    JSAMPROW planes_rows[4][4 * 8];
    JSAMPARRAY planes[4] = {planes_rows[0], planes_rows[1], planes_rows[2], planes_rows[3]};
    for (int ci = 0; ci < js.scan_component_count; ++ci) {
        const ComponentInfo* comp = js.scan_components[ci];
        const ComponentScale s = ScaleOf(js, *comp);
        const uint32_t across = uint32_t(js.max_h_sampling / comp->h_sampling * s.fx);
        const uint32_t down = uint32_t(js.max_v_sampling / comp->v_sampling * s.fy);
        const int index = comp->component_index & 3;
        JSAMPARRAY source = js.sampled_views[0][ci];
        if (across != factor) {
            // Columns replicated into the full-size rows of the component.
            JSAMPARRAY wide = js.fullsize_rows[comp->component_index];
            const int made = int(8 / s.fy) * comp->v_sampling;
            for (int i = 0; i < made; ++i) {
                const JSAMPLE* in = source[i];
                JSAMPLE* out = wide[i];
                for (uint32_t x = 0; x < width; ++x) out[x] = in[x * factor / across];
            }
            source = wide;
        }
        for (int y = 0; y < set_rows; ++y) planes[index][y] = source[uint32_t(y) * factor / down];
    }
    js.color_convert(rows, width, planes, js.output_rows, dec);
}

// Decodes the set starting at MCU row `cur`, `rows` reduced rows having
// been delivered, and leaves its rows in output_rows.
int MakeSet(uint32_t cur, uint32_t rows, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    const uint32_t height = jpeg_output_height(js);
    js.emit_rows_done = 0;
    if (cur >= js.mcu_rows || rows >= height) {
        js.emit_rows = 0;
        return 0;
    }
    JpegMark m;
    take_mark(&m, js);
    DecodeSet(cur, dec);
    js.saved_mcu_row = cur;
    js.which_view = 0;
    publish_set_mark(m, rows, dec);
    const uint32_t set_rows = uint32_t(SetRows(js));
    const int n = int(height - rows < set_rows ? height - rows : set_rows);
    ConvertSet(n, dec);
    js.emit_rows = static_cast<int16_t>(n);
    return n;
}

}  // namespace

void jpeg_set_reduction(JpegDecoder* dec, uint32_t factor) {
    const uint16_t f = factor == 2 || factor == 4 || factor == 8 ? uint16_t(factor) : uint16_t(1);
    if (f == Factor(*dec)) return;
    dec->reduction = f;
    // The rows the decoder holds are of the other size: a position is not
    // taken from them.
    dec->resume_row = kNoResumeRow;
}

uint32_t jpeg_output_width(const JpegDecoder& js) {
    const uint32_t f = Factor(js);
    return (uint32_t(uint16_t(js.image_width)) + f - 1) / f;
}

uint32_t jpeg_output_height(const JpegDecoder& js) {
    const uint32_t f = Factor(js);
    return (uint32_t(uint16_t(js.image_height)) + f - 1) / f;
}

int jpeg_decode_reduced_set(uint32_t rows, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    uint32_t cur = 0;
    if (rows == 0) {
        if (!ensure_pipeline(dec)) return 0;
        if (!js.progressive) huff_decode_init(dec);
        js.resume_row = kNoResumeRow;
    } else {
        if (js.first_call == 1 || js.pipeline_failed) return 0;
        cur = js.saved_mcu_row + uint32_t(passes_per_set(js));
    }
    return MakeSet(cur, rows, dec);
}

int16_t jpeg_resume_reduced(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    const JpegMark& mark = js.published;
    js.which_view = 0;
    const uint32_t p = uint32_t(passes_per_set(js));
    // A set starts at a whole number of passes within the scan: anything
    // else is not a position of this image, which then starts again.
    if (js.saved_mcu_row % p != 0 || js.saved_mcu_row >= js.mcu_rows) {
        js.saved_mcu_row = 0;
        js.emit_rows = js.emit_rows_done = 0;
        resume_at(mark, 0, dec);
        js.resume_row = kNoResumeRow;
        return kStatusOk;
    }
    // The set the position lies in, made again from its mark.
    resume_at(mark, js.saved_mcu_row, dec);
    DecodeSet(js.saved_mcu_row, dec);
    const int64_t left = int64_t(jpeg_output_height(js)) - int64_t(js.mark_row);
    const int n = left < 0 ? 0 : left > SetRows(js) ? SetRows(js) : int(left);
    if (n > 0) ConvertSet(n, dec);
    js.resume_row = js.mark_row;
    return kStatusOk;
}
