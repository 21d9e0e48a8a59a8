/*
 * Progressive Huffman decoding into the coefficient buffer (ITU-T T.81
 * G.1.2): every scan of the image is decoded before its first row, each
 * adding spectral bands or bits of precision to the quantised coefficients
 * of its components. A scan that is malformed, runs out of data or meets
 * the end of the file ends the decoding; the coefficients decoded so far
 * stay, so the rows still show the whole image, coarser.
 */
#include "jpeg/progressive.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/tables.h"
#include "jpeg/decoder.h"
#include "jpeg/bit_reader.h"
#include "jpeg/codes.h"
#include "jpeg/huffman.h"
#include "jpeg/markers.h"
#include "jpeg/memory.h"
#include "jpeg/source.h"

namespace {

// The blocks held for component c: the padded MCU grid of an image of
// several components (what its interleaved scans cover), the component's
// own blocks for a single-component image.
void plane_geometry(const JpegDecoder& js, int c, uint32_t* wide, uint32_t* high) {
    const ComponentInfo& comp = js.components[c];
    if (js.num_components == 1) {
        *wide = (comp.true_width + 7) / 8;
        *high = (comp.true_height + 7) / 8;
        return;
    }
    const uint32_t mw = 8u * js.max_h_sampling, mh = 8u * js.max_v_sampling;
    *wide = (uint32_t(js.image_width) + mw - 1) / mw * uint32_t(comp.h_sampling);
    *high = (uint32_t(js.image_height) + mh - 1) / mh * uint32_t(comp.v_sampling);
}

inline JCOEF shifted(int32_t v, int al) { return static_cast<JCOEF>(uint32_t(v) << al); }

// Bit k set where coefficient k of the block (zig-zag order) is not 0.
inline uint64_t nonzero_mask(const JCOEF* block) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        mask |= uint64_t(uint16_t(~_mm_movemask_epi8(zeros))) << (16 * i);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k)
        if (block[k] != 0) mask |= uint64_t(1) << k;
    return mask;
#endif
}

// Bits from..to (to at most 63).
inline uint64_t band_mask(int from, int to) {
    const uint64_t upto = to >= 63 ? ~uint64_t(0) : (uint64_t(1) << (to + 1)) - 1;
    return upto & ~((uint64_t(1) << from) - 1);
}

// Where one block of the buffer lies. Its row is obtained when a value is
// first written into it; until then every coefficient of the row is 0.
struct BlockRef {
    JCOEF** row;
    size_t offset;  // coefficients before the block within the row
    size_t row_length;
};

// The decoding of one scan's blocks; every member works on one block,
// whose coefficients are held in zig-zag order.
// The reader of the scans: bits from the bottom (see BitReaderOf).
using ProgressiveBits = BitReaderOf<false>;

// What a block row not yet obtained reads as (never written).
const JCOEF kZeroBlock[64] = {};

// The scan's loop keeps the decoder below (and its bit buffer) in
// registers only when every member is inlined into it.
#define TJ_INLINE inline __attribute__((always_inline))

struct ScanDecoder {
    // The bit buffer, held here (not through a reference) so that it can
    // stay in registers across the scan.
    ProgressiveBits bits;
    JpegDecoder* dec;
    int ss, se, al;
    uint32_t eobrun;
    bool no_memory;

    bool failed() const { return bits.js.entropy_damage != 0 || no_memory; }
    void damaged() { bits.js.entropy_damage |= kEntropyBadCode; }

    TJ_INLINE JCOEF* written(const BlockRef& b) {
        if (*b.row == nullptr) {
            *b.row = static_cast<JCOEF*>(jpeg_calloc(b.row_length, sizeof(JCOEF), dec));
            if (*b.row == nullptr) {
                no_memory = true;
                return nullptr;
            }
        }
        return *b.row + b.offset;
    }

    TJ_INLINE void dc_first(const BlockRef& b, const HuffTbl* dc, int16_t* predictor) {
        const int s = bits.decode(dc);
        int diff = 0;
        if (s > 15) damaged();
        else if (s != 0) diff = extend(bits.get(s), s);
        *predictor = static_cast<int16_t>(*predictor + diff);
        if (JCOEF* block = written(b)) block[0] = shifted(*predictor, al);
    }

    TJ_INLINE void dc_refine(const BlockRef& b) {
        if (!bits.get(1)) return;
        if (JCOEF* block = written(b)) block[0] = static_cast<JCOEF>(block[0] | (1 << al));
    }

    TJ_INLINE void ac_first(const BlockRef& b, const HuffTbl* ac) {
        if (eobrun > 0) {
            --eobrun;
            return;
        }
        for (int k = ss; k <= se; ++k) {
            int value;
            if (bits.cnt < kHuffFastBits) bits.fill(0);
            const int32_t f = bits.cnt >= kHuffFastBits ? ac->fast_ac[bits.peek()] : 0;
            if (FastValue(f) != 0) {
                // Code and value within the look-ahead: one look-up.
                bits.skip(f);
                k += FastRun(f);
                value = FastValue(f);
            } else {
                const int rs = bits.decode(ac);
                const int s = rs & 15, r = rs >> 4;
                if (s == 0) {
                    if (r == 15) {
                        k += 15;
                        continue;
                    }
                    eobrun = (1u << r) - 1;
                    if (r != 0) eobrun += uint32_t(bits.get(r));
                    return;
                }
                k += r;
                value = extend(bits.get(s), s);
            }
            if (k > se) {
                damaged();  // a run past the band: damaged data
                return;
            }
            JCOEF* block = written(b);
            if (block == nullptr) return;
            block[k] = shifted(value, al);
        }
    }

    // A coefficient that was nonzero before this scan takes one more bit
    // of magnitude when its correction bit is 1.
    TJ_INLINE void correct(JCOEF* c) {
        const int p1 = 1 << al;
        if (bits.get(1) && (*c & p1) == 0) *c = static_cast<JCOEF>(*c >= 0 ? *c + p1 : *c - p1);
    }

    TJ_INLINE void ac_refine(const BlockRef& b, const HuffTbl* ac) {
        const int p1 = 1 << al;
        // A row not yet obtained reads as zeros; only a new value obtains it
        // (corrections touch nonzero coefficients only).
        JCOEF* const zeros = const_cast<JCOEF*>(kZeroBlock);
        JCOEF* block = *b.row != nullptr ? *b.row + b.offset : zeros;
        int k = ss;
        if (eobrun == 0) {
            for (; k <= se; ++k) {
                const int rs = bits.decode(ac);
                int s = rs & 15, r = rs >> 4;
                int value = 0;
                if (s != 0) {
                    if (s != 1) damaged();  // only magnitude 1 is new in a refinement
                    value = bits.get(1) ? p1 : -p1;
                } else if (r != 15) {
                    eobrun = 1u << r;
                    if (r != 0) eobrun += uint32_t(bits.get(r));
                    break;
                }
                // Past r coefficients still zero (correcting the nonzero
                // ones on the way) to the one that becomes nonzero.
                for (; k <= se; ++k) {
                    JCOEF* c = &block[k];
                    if (*c != 0) correct(c);
                    else if (--r < 0) break;
                }
                if (s != 0) {
                    if (k > se) {
                        damaged();
                        return;
                    }
                    if (block == zeros && (block = written(b)) == nullptr) return;
                    block[k] = static_cast<JCOEF>(value);
                }
                if (failed()) return;
            }
        }
        if (eobrun > 0) {
            // The rest of the band: a correction bit for each nonzero one.
            if (block != zeros && k <= se)
                for (uint64_t m = nonzero_mask(block) & band_mask(k, se); m != 0; m &= m - 1)
                    correct(&block[__builtin_ctzll(m)]);
            --eobrun;
        }
    }
};

// Checks the scan header just read against the frame and the tables.
bool scan_is_decodable(const JpegDecoder& js) {
    const int n = js.scan_component_count;
    const int ss = js.scan_ss, se = js.scan_se;
    if (n < 1 || n > 4) return false;
    if (ss == 0 ? se != 0 : (n != 1 || se < ss || se > 63)) return false;
    if (js.scan_ah > 13 || js.scan_al > 13) return false;
    int blocks = 0;
    for (int i = 0; i < n; ++i) {
        const ComponentInfo* c = js.scan_components[i];
        if (c == nullptr || c->component_index < 0 || c->component_index >= js.num_components) return false;
        if (c->dc_table_no < 0 || c->dc_table_no > 3 || c->ac_table_no < 0 || c->ac_table_no > 3) return false;
        if (ss == 0 && js.scan_ah == 0 && js.dc_tables[c->dc_table_no] == nullptr) return false;
        if (ss != 0 && js.ac_tables[c->ac_table_no] == nullptr) return false;
        blocks += c->h_sampling * c->v_sampling;
    }
    return n == 1 || blocks <= kJpegMaxBlocksInMcu;
}

// Before each MCU: the restart marker when an interval is complete, which
// also ends an end-of-band run.
TJ_INLINE void restart_and_end_run(ProgressiveBits& bits, ScanDecoder& d, JpegDecoder* dec) {
    if (restart_if_due(bits, dec)) d.eobrun = 0;
}

// Decodes the scan whose header was read last. kStatusOk or kStatusJpegDamagedScans.
int16_t decode_scan(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    if (!scan_is_decodable(js)) return kStatusJpegDamagedScans;
    huff_decode_init(dec);
    js.bit_buffer = 0;
    js.entropy_damage = 0;
    ScanDecoder d{ProgressiveBits(dec), dec, js.scan_ss, js.scan_se, js.scan_al, 0, false};
    ProgressiveBits& bits = d.bits;
    const bool dc = js.scan_ss == 0, refine = js.scan_ah != 0;

    if (js.scan_component_count == 1) {
        const ComponentInfo* comp = js.scan_components[0];
        const int ci = comp->component_index;
        JCOEF** rows = js.coef_rows[ci];
        const size_t row_length = size_t(js.coef_blocks_wide[ci]) * 64;
        // The component's blocks in this stream's rows (all of the image's
        // but for a TIFF image in several strips).
        const uint32_t mh = 8u * js.max_v_sampling, v = uint32_t(comp->v_sampling);
        const uint32_t stream_height = (js.stream_rows * v + js.max_v_sampling - 1) / js.max_v_sampling;
        const uint32_t first = js.stream_row0 / mh * v;
        const uint32_t wide = (comp->true_width + 7) / 8;
        uint32_t high = (stream_height + 7) / 8;
        if (first >= js.coef_blocks_high[ci]) high = 0;
        else if (high > js.coef_blocks_high[ci] - first) high = js.coef_blocks_high[ci] - first;
        rows += first;
        const HuffTbl* dct = js.dc_tables[comp->dc_table_no];
        const HuffTbl* act = js.ac_tables[comp->ac_table_no];
        for (uint32_t by = 0; by < high; ++by) {
            for (uint32_t bx = 0; bx < wide; ++bx) {
                restart_and_end_run(bits, d, dec);
                const BlockRef block{&rows[by], size_t(bx) * 64, row_length};
                if (!dc && d.eobrun > 0 && (!refine || rows[by] == nullptr)) {
                    // Blocks an end-of-band run covers that take no bits (a
                    // first scan's, or a refinement's in a row still all
                    // zero): passed at once, to the row's end or the
                    // restart interval's.
                    uint32_t n = d.eobrun < wide - bx ? d.eobrun : wide - bx;
                    if (js.restart_interval != 0 && n > uint32_t(js.restarts_left) + 1u) n = js.restarts_left + 1u;
                    d.eobrun -= n;
                    if (js.restart_interval != 0) js.restarts_left = static_cast<uint16_t>(js.restarts_left - (n - 1));
                    bx += n - 1;
                    continue;
                }
                if (dc && !refine) d.dc_first(block, dct, &js.dc_predictor[0]);
                else if (dc) d.dc_refine(block);
                else if (!refine) d.ac_first(block, act);
                else d.ac_refine(block, act);
                if (d.failed()) {
                    bits.store();
                    return d.no_memory ? kStatusJpegNoMemory : kStatusJpegDamagedScans;
                }
            }
        }
    } else {
        const uint32_t mw = 8u * js.max_h_sampling, mh = 8u * js.max_v_sampling;
        const uint32_t mcus_wide = (uint32_t(js.image_width) + mw - 1) / mw;
        const uint32_t first = js.stream_row0 / mh;
        uint32_t mcus_high = (js.stream_rows + mh - 1) / mh;
        const uint32_t image_mcus_high = (uint32_t(js.image_height) + mh - 1) / mh;
        if (first >= image_mcus_high) mcus_high = 0;
        else if (mcus_high > image_mcus_high - first) mcus_high = image_mcus_high - first;
        for (uint32_t my = first; my < first + mcus_high; ++my) {
            for (uint32_t mx = 0; mx < mcus_wide; ++mx) {
                restart_and_end_run(bits, d, dec);
                for (int i = 0; i < js.scan_component_count; ++i) {
                    const ComponentInfo* comp = js.scan_components[i];
                    const int ci = comp->component_index;
                    const uint32_t h = uint32_t(comp->h_sampling), v = uint32_t(comp->v_sampling);
                    const size_t row_length = size_t(js.coef_blocks_wide[ci]) * 64;
                    const HuffTbl* dct = js.dc_tables[comp->dc_table_no];
                    for (uint32_t y = 0; y < v; ++y)
                        for (uint32_t x = 0; x < h; ++x) {
                            const BlockRef block{&js.coef_rows[ci][my * v + y], size_t(mx * h + x) * 64, row_length};
                            if (refine) d.dc_refine(block);
                            else d.dc_first(block, dct, &js.dc_predictor[i]);
                        }
                }
                if (d.failed()) {
                    bits.store();
                    return d.no_memory ? kStatusJpegNoMemory : kStatusJpegDamagedScans;
                }
            }
        }
    }
    bits.store();
    return kStatusOk;
}

// Every scan from the current one to the end of the image.
int16_t decode_scans(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    for (uint32_t n = 0; n < kJpegMaxScans; ++n) {
        const int16_t status = decode_scan(dec);
        if (status != kStatusOk) return status;
        const int m = process_tables(dec);
        // The end of the file reads as EOI: then the image was cut short.
        if (m == kM_EOI) return js.source_ended ? kStatusJpegDamagedScans : kStatusOk;
        if (m != kM_SOS || get_sos(dec) != 0) return kStatusJpegDamagedScans;
    }
    return kStatusJpegDamagedScans;
}

}  // namespace

uint64_t progressive_coefficient_bytes(const JpegDecoder& js) {
    uint64_t total = 0;
    for (int c = 0; c < js.num_components && c < 4; ++c) {
        uint32_t wide = 0, high = 0;
        plane_geometry(js, c, &wide, &high);
        total += uint64_t(wide) * high * 64u * sizeof(JCOEF);
    }
    return total;
}

int16_t progressive_check_frame(JpegDecoder* dec) {
    const JpegDecoder& js = *dec;
    if (js.components == nullptr || js.num_components < 1 || js.num_components > 4) return kStatusJpegUnsupported;
    if (js.num_components > 1) {
        int blocks = 0;
        for (int c = 0; c < js.num_components; ++c)
            blocks += js.components[c].h_sampling * js.components[c].v_sampling;
        if (blocks > kJpegMaxBlocksInMcu) return kStatusBadStream;
    }
    return progressive_coefficient_bytes(js) > kJpegCoefficientLimit ? kStatusJpegTooLarge : kStatusOk;
}

void progressive_output_scan(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    const int n = js.num_components < 4 ? js.num_components : 4;
    js.scan_component_count = static_cast<int16_t>(n);
    for (int i = 0; i < 4; ++i) js.scan_components[i] = i < n ? &js.components[i] : nullptr;
}

int progressive_decode_image(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    if (progressive_check_frame(dec) != kStatusOk) return 0;
    for (int c = 0; c < js.num_components; ++c) {
        uint32_t wide = 0, high = 0;
        plane_geometry(js, c, &wide, &high);
        js.coef_rows[c] = static_cast<JCOEF**>(jpeg_calloc(high, sizeof(JCOEF*), dec));
        if (js.coef_rows[c] == nullptr) return 0;
        js.coef_blocks_wide[c] = wide;
        js.coef_blocks_high[c] = high;
    }
    // The image's streams one after another: one for a JFIF file, one a
    // strip for a TIFF image in several; the damage of one leaves the others.
    const uint32_t height = uint32_t(uint16_t(js.image_height));
    const uint32_t per = js.strip_rows != 0 ? js.strip_rows : height;
    js.scan_status = kStatusOk;
    js.stream_cut = js.first_stream_cut;
    for (uint32_t row0 = 0, strip = 0; row0 < height; row0 += per, ++strip) {
        if (strip > 0) {
            if (!js.strip_streams) break;
            js.events->EnterStrip(strip);
        }
        js.stream_row0 = row0;
        js.stream_rows = per < height - row0 ? per : height - row0;
        const int16_t status = decode_scans(dec);
        // (A stream the end of the file cuts short is reported as such, at its first row.)
        if (status != kStatusOk && js.scan_status == kStatusOk && !js.stream_cut) js.scan_status = status;
        if (status == kStatusJpegNoMemory) break;
    }
    // A failed read of the file is that, not damaged scans.
    if (js.source_failed) {
        js.source_failed = 0;
        js.scan_status = kStatusFailed;
    }
    progressive_output_scan(dec);
    if (js.scan_status != kStatusOk) {
        js.status_pending = 1;
        js.events->ReportError();
    }
    return 1;
}

namespace {

// One block's coefficients (zig-zag order) times the factors, kept to the
// low 16 bits of the products, into their natural places: the products
// eight at a time, then each into its place at a constant offset.
inline void dequantise_block(const JCOEF* in, const uint16_t* q, JCOEF* out) {
    static constexpr JpegTables kOrder = MakeJpegTables();
    alignas(16) JCOEF t[64];
#if defined(__SSE2__)
    for (int i = 0; i < 64; i += 8)
        _mm_store_si128(reinterpret_cast<__m128i*>(t + i),
                        _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i))));
#else
    for (int k = 0; k < 64; ++k) t[k] = static_cast<JCOEF>(uint16_t(uint32_t(uint16_t(in[k])) * q[k]));
#endif
#pragma GCC unroll 64
    for (int k = 0; k < 64; ++k) out[kOrder.natural_order[k]] = t[k];
}

}  // namespace

void progressive_load_mcu_row(uint32_t mcu_row, JBLOCKIMAGE coefficient_row, JpegDecoder* dec) {
    const JpegDecoder& js = *dec;
    for (int ci = 0; ci < js.scan_component_count; ++ci) {
        const ComponentInfo* comp = js.scan_components[ci];
        const int c = comp->component_index;
        // The quantisation table is in zig-zag order like the coefficients.
        // The products are kept to their low 16 bits, as the sequential
        // decoder keeps them.
        const uint16_t* q = js.quant_tables[comp->quant_table_no & 3];
        const uint32_t wide = js.coef_blocks_wide[c];
        const uint32_t blocks = comp->sampled_width / 8 < wide ? comp->sampled_width / 8 : wide;
        for (int b = 0; b < comp->mcu_height; ++b) {
            JBLOCKROW out = coefficient_row[ci][b];
            const uint32_t by = mcu_row * uint32_t(comp->mcu_height) + uint32_t(b);
            const JCOEF* in = by < js.coef_blocks_high[c] ? js.coef_rows[c][by] : nullptr;
            if (in == nullptr) {
                std::memset(out, 0, size_t(comp->sampled_width / 8) * sizeof(JBLOCK));
                continue;
            }
            for (uint32_t j = 0; j < blocks; ++j, in += 64) dequantise_block(in, q, out[j]);
            if (blocks < comp->sampled_width / 8)
                std::memset(out + blocks, 0, size_t(comp->sampled_width / 8 - blocks) * sizeof(JBLOCK));
        }
    }
}
