/*
 * Unit checks of the JPEG decoder's arithmetic and tables: the inverse DCT,
 * the colour tables and range limiting, upsampling by replication, the
 * Huffman table derivation and its slow path, and the memory manager.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "base/tables.h"
#include "base/instance.h"
#include "jpeg/bit_reader.h"
#include "jpeg/codes.h"
#include "jpeg/color.h"
#include "jpeg/huffman.h"
#include "jpeg/idct.h"
#include "jpeg/markers.h"
#include "jpeg/memory.h"
#include "jpeg/method_selection.h"
#include "jpeg/pipeline.h"
#include "support/instance_fixture.h"

namespace {

using Rec = tjtest::Instance;

TEST(JpegTables, NaturalOrderAndExtend) {
    const JpegTables& t = VwTiffInit.jpeg;
    const uint16_t first[] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(t.natural_order[i], first[i]) << i;
    EXPECT_EQ(t.natural_order[63], 63);
    EXPECT_EQ(t.natural_order[62], 62);
    for (int i = 64; i < 80; ++i) EXPECT_EQ(t.natural_order[i], 0);
    bool seen[64] = {};
    for (int i = 0; i < 64; ++i) seen[t.natural_order[i]] = true;
    for (bool s : seen) EXPECT_TRUE(s);
    EXPECT_EQ(t.extend_test[0], 0);
    EXPECT_EQ(t.extend_test[1], 1);
    EXPECT_EQ(t.extend_test[15], 16384);
    EXPECT_EQ(t.extend_offset[1], -1);
    EXPECT_EQ(t.extend_offset[11], -2047);
    EXPECT_EQ(t.extend_offset[15], -32767);
}

TEST(JpegIdct, DcOnlyBlocks) {
    struct Case { int16_t dc; int16_t out; };
    for (Case c : {Case{8, 1}, Case{-1024, -128}, Case{1016, 127}, Case{0, 0}}) {
        JCOEF block[64] = {};
        block[0] = c.dc;
        j_rev_dct(block, nullptr);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], c.out) << "dc " << c.dc << " at " << i;
    }
}

TEST(JpegIdct, ReferenceArithmeticOnAcTerms) {
    // One AC term in row 0, column 1: pass 1 takes the full transform for
    // row 0, pass 2 the full transform on every column. Computed by hand
    // from the transform's definition with d1 = 64 in row 0.
    JCOEF block[64] = {};
    block[1] = 64;
    j_rev_dct(block, nullptr);
    // Row 0 after pass 1: descale(d1 * c, 11) for the odd outputs.
    // Pass 2 then spreads each column's single value: (v * 8192 + 2^17) >> 18.
    auto pass1 = [](int32_t u) { return int16_t((u + 1024) >> 11); };
    // u3 = d1*c6 + z1 + z4 with z1 = -d1*c4, z4 = -d1*c1 + (d1*c5), etc.
    int32_t d1 = 64;
    int32_t z5 = d1 * 9633;
    int32_t z1 = -d1 * 7373, z4 = -d1 * 3196 + z5, z3 = z5, z2 = 0;
    int32_t u0 = z1 + z3, u1 = z2 + z4, u2 = z2 + z3, u3 = d1 * 12299 + z1 + z4;
    int16_t row[8] = {pass1(u3), pass1(u2), pass1(u1), pass1(u0), pass1(-u0), pass1(-u1), pass1(-u2), pass1(-u3)};
    for (int c = 0; c < 8; ++c) {
        int16_t expect = int16_t((int32_t(row[c]) * 8192 + (1 << 17)) >> 18);
        for (int r = 0; r < 8; ++r) EXPECT_EQ(block[8 * r + c], expect) << r << "," << c;
    }
}

TEST(JpegIdct, RowPipelineEqualsThePlainTransform) {
    // reverse_DCT (eight-lane form where available) against j_rev_dct with
    // the level shift and clamping, on blocks from quiet to contrived.
    Rec rec;
    ComponentInfo comp{};
    comp.sampled_width = 8;
    comp.mcu_height = 1;
    rec.jpeg().scan_component_count = 1;
    rec.jpeg().scan_components[0] = &comp;
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int trial = 0; trial < 3000; ++trial) {
        JBLOCK blk = {};
        int kind = trial % 6;
        for (int i = 0; i < 64; ++i) {
            uint32_t r = next();
            switch (kind) {
            case 0: blk[i] = i == 0 ? JCOEF(int(r % 2048) - 1024) : 0; break;  // DC only
            case 1: blk[i] = (i < 10 && r % 3 == 0) ? JCOEF(int(r % 512) - 256) : 0; break;
            case 2: blk[i] = JCOEF(int(r % 2048) - 1024); break;
            case 3: blk[i] = JCOEF(r); break;  // anything: wraps and clamps
            case 4: blk[i] = (r & 1) ? 32767 : -32768; break;
            default: blk[i] = (i % 8 == 0) ? JCOEF(int(r % 4096) - 2048) : 0; break;  // AC only in column 0
            }
        }
        JCOEF ref[64];
        std::memcpy(ref, blk, sizeof ref);
        j_rev_dct(ref, nullptr);
        JBLOCKROW row = &blk;
        JBLOCKARRAY arr = &row;
        JBLOCKIMAGE img = &arr;
        uint8_t samples[64];
        JSAMPROW rows[8];
        for (int r = 0; r < 8; ++r) rows[r] = samples + 8 * r;
        JSAMPARRAY sa = rows;
        reverse_DCT(img, &sa, 0, rec.dec());
        for (int i = 0; i < 64; ++i) {
            int v = ref[i] + 128;
            int expect = v < 0 ? 0 : v > 255 ? 255 : v;
            ASSERT_EQ(samples[i], expect) << "trial " << trial << " at " << i;
        }
    }
}

TEST(JpegColor, TablesAndRangeLimit) {
    Rec rec;
    ASSERT_EQ(prepare_range_limit_table(rec.dec()), 1);
    const JSAMPLE* rl = rec.jpeg().range_limit;
    EXPECT_EQ(rl[-256], 0);
    EXPECT_EQ(rl[-1], 0);
    EXPECT_EQ(rl[0], 0);
    EXPECT_EQ(rl[200], 200);
    EXPECT_EQ(rl[255], 255);
    EXPECT_EQ(rl[256], 255);
    EXPECT_EQ(rl[511], 255);
    ycc_rgb_init(rec.dec());
    ASSERT_NE(rec.jpeg().cr_r_table, nullptr);
    EXPECT_EQ(rec.jpeg().cr_r_table[128], 1);
    EXPECT_EQ(rec.jpeg().cb_b_table[128], 1);
    EXPECT_EQ(rec.jpeg().cr_r_table[0], -179);
    EXPECT_EQ(rec.jpeg().cr_r_table[255], 179);
    EXPECT_EQ(rec.jpeg().cb_g_table[128], 32768 - 11277);
    EXPECT_EQ(rec.jpeg().cr_g_table[128], -23401);

    struct Px { uint8_t y, cb, cr, r, g, b; };
    uint8_t Y[1], Cb[1], Cr[1], out[3];
    JSAMPROW yr[1] = {Y}, cbr[1] = {Cb}, crr[1] = {Cr}, outr[1] = {out};
    JSAMPARRAY planes[3] = {yr, cbr, crr};
    // Y, Cb, Cr and the expected R, G, B (G computed from the tables:
    // (21491 + 23401 * 255) >> 16 = 91 for Cb 128, Cr 0).
    for (Px p : {Px{128, 128, 128, 129, 127, 129}, Px{255, 128, 255, 255, 0, 255}, Px{0, 128, 0, 0, 91, 1},
                 Px{255, 128, 128, 255, 254, 255}}) {
        Y[0] = p.y; Cb[0] = p.cb; Cr[0] = p.cr;
        ycc_rgb_convert(1, 1, planes, outr, rec.dec());
        EXPECT_EQ(out[0], p.r) << int(p.y) << " " << int(p.cb) << " " << int(p.cr);
        if (p.cr != 255) {
            EXPECT_EQ(out[1], p.g);
        }
        EXPECT_EQ(out[2], p.b);
    }
}

TEST(JpegColor, RowConversionEqualsTheTables) {
    // Every Cb, Cr pair at several Y values, in rows whose length leaves a
    // tail of three pixels, against the tables and range_limit.
    Rec rec;
    ASSERT_EQ(prepare_range_limit_table(rec.dec()), 1);
    ycc_rgb_init(rec.dec());
    const JpegDecoder& js = rec.jpeg();
    const uint32_t width = 259;
    std::vector<uint8_t> Y(width), Cb(width), Cr(width), out(3 * width);
    JSAMPROW yr[1] = {Y.data()}, cbr[1] = {Cb.data()}, crr[1] = {Cr.data()}, outr[1] = {out.data()};
    JSAMPARRAY planes[3] = {yr, cbr, crr};
    for (int yv : {0, 1, 77, 128, 200, 254, 255}) {
        for (int cb = 0; cb < 256; ++cb) {
            for (uint32_t k = 0; k < width; ++k) {
                Y[k] = uint8_t((yv + k * 37) & 255);
                Cb[k] = uint8_t(cb);
                Cr[k] = uint8_t(k & 255);
            }
            ycc_rgb_convert(1, width, planes, outr, rec.dec());
            for (uint32_t k = 0; k < width; ++k) {
                int y = Y[k], b = Cb[k], r = Cr[k];
                ASSERT_EQ(out[3 * k], js.range_limit[y + js.cr_r_table[r]]) << y << " " << b << " " << r;
                ASSERT_EQ(out[3 * k + 1], js.range_limit[y + ((js.cb_g_table[b] + js.cr_g_table[r]) >> 16)]);
                ASSERT_EQ(out[3 * k + 2], js.range_limit[y + js.cb_b_table[b]]);
            }
        }
    }
}

TEST(JpegColor, PassThroughConvertersInterleave) {
    Rec rec;
    rec.jpeg().num_components = 3;
    uint8_t a[2] = {1, 2}, b[2] = {3, 4}, c[2] = {5, 6}, out[6] = {};
    JSAMPROW ar[1] = {a}, br[1] = {b}, cr[1] = {c}, outr[1] = {out};
    JSAMPARRAY planes[3] = {ar, br, cr};
    null_convert(1, 2, planes, outr, rec.dec());
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{1, 3, 5, 2, 4, 6}));
    std::memset(out, 0, sizeof out);
    rgbplanes_convert(1, 2, planes, outr, rec.dec());
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{1, 3, 5, 2, 4, 6}));
    std::memset(out, 0, sizeof out);
    grayscale_convert(1, 2, planes, outr, rec.dec());
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{1, 2, 0}));
}

TEST(JpegColor, UpsamplingByReplication) {
    Rec rec;
    JpegDecoder& js = rec.jpeg();
    ComponentInfo c{};
    c.h_sampling = 1;
    c.v_sampling = 1;
    js.max_h_sampling = 2;
    js.max_v_sampling = 2;
    js.scan_components[0] = &c;
    js.scan_component_count = 1;
    uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t o0[16] = {}, o1[16] = {};
    JSAMPROW inr[1] = {in};
    JSAMPROW outr[2] = {o0, o1};
    gen_upsample(0, 8, 1, 16, 2, inr, inr, inr, outr, rec.dec());
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(o0[k], in[k / 2]);
        EXPECT_EQ(o1[k], in[k / 2]);
    }
    // 2x1 against 2x2: rows doubled, samples unchanged horizontally.
    c.h_sampling = 2;
    uint8_t p0[8] = {}, p1[8] = {};
    JSAMPROW outp[2] = {p0, p1};
    gen_upsample(0, 8, 1, 8, 2, inr, inr, inr, outp, rec.dec());
    EXPECT_EQ(0, std::memcmp(p0, in, 8));
    EXPECT_EQ(0, std::memcmp(p1, in, 8));
    // A full-size component wider out than in is copied without reading past its row.
    std::vector<uint8_t> narrow(8, 9);
    uint8_t wide[16] = {};
    JSAMPROW nr[1] = {narrow.data()};
    JSAMPROW wr[1] = {wide};
    fullsize_upsample(0, 8, 1, 16, 1, nr, nr, nr, wr, rec.dec());
    EXPECT_EQ(wide[7], 9);
    EXPECT_EQ(wide[8], 0);
}

TEST(JpegSelection, MethodsBySamplingAndColourSpace) {
    Rec rec;
    JpegDecoder& js = rec.jpeg();
    ComponentInfo comps[3] = {};
    comps[0].h_sampling = comps[0].v_sampling = 2;
    comps[1].h_sampling = comps[1].v_sampling = 1;
    comps[2].h_sampling = comps[2].v_sampling = 1;
    js.components = comps;
    js.num_components = 3;
    js.image_width = 17;
    js.image_height = 9;
    ASSERT_EQ(initial_setup(rec.dec()), 1);
    EXPECT_EQ(js.max_h_sampling, 2);
    EXPECT_EQ(comps[1].true_width, 9u);
    EXPECT_EQ(comps[1].true_height, 5u);
    js.scan_component_count = 3;
    for (int i = 0; i < 3; ++i) js.scan_components[i] = &comps[i];
    d_per_scan_method_selection(rec.dec());
    EXPECT_EQ(js.upsample[0], &fullsize_upsample);
    EXPECT_EQ(js.upsample[1], &gen_upsample);
    js.color_space = kCsYCbCr;
    EXPECT_EQ(d_initial_method_selection(rec.dec()), 1);
    EXPECT_EQ(js.color_convert, &ycc_rgb_convert);
    EXPECT_EQ(js.disassemble_mcu, &disassemble_interleaved_MCU);
    for (uint16_t cs : std::initializer_list<uint16_t>{kCsIds145, kCsFourComponents, kCsUndetermined, 9}) {
        js.color_space = cs;
        EXPECT_EQ(jseldcolor(rec.dec()), 0) << cs;
    }
    js.color_space = kCsGrey;
    EXPECT_EQ(jseldcolor(rec.dec()), 0);  // grey needs one component
    comps[2].h_sampling = 5;
    EXPECT_EQ(initial_setup(rec.dec()), 0);
    comps[2].h_sampling = 0;
    EXPECT_EQ(initial_setup(rec.dec()), 0);
}

HuffTbl makeTable(std::vector<uint8_t> counts, std::vector<uint8_t> values) {
    HuffTbl t{};
    for (size_t k = 0; k < counts.size(); ++k) t.bits[k + 1] = counts[k];
    for (size_t i = 0; i < values.size(); ++i) t.huffval[i] = values[i];
    fix_huff_tbl(&t);
    return t;
}

// A record whose data source reads the given bytes.
struct BitSource {
    Rec rec;
    explicit BitSource(std::vector<uint8_t> bytes) {
        JpegDecoder& js = rec.jpeg();
        // Zero bytes follow, so the source is never refilled.
        bytes.resize(256, 0);
        std::memcpy(js.input_buffer + kJpegPutBackMargin, bytes.data(), bytes.size());
        js.input_next = js.input_buffer + kJpegPutBackMargin;
        js.input_bytes_left = int16_t(bytes.size());
    }
};

TEST(JpegHuffman, OneCodeOfLengthOne) {
    HuffTbl t = makeTable({1}, {0x35});
    EXPECT_EQ(t.look_nbits[0], 1);
    EXPECT_EQ(t.look_sym[0x7F], 0x35);
    EXPECT_EQ(t.look_nbits[0x80], 0);
    EXPECT_EQ(t.maxcode[1], 0);
    EXPECT_EQ(t.maxcode[2], -1);
    EXPECT_EQ(t.maxcode[17], 0xFFFFF);
}

TEST(JpegHuffman, SlowPathConsumesSeventeenBits) {
    HuffTbl t = makeTable({1}, {7});
    // After the first 0 bit: seventeen 1 bits, then a 0 bit.
    BitSource src({0x7F, 0xFF, 0x00, 0xC0});
    BitReader bits(src.rec.dec());
    EXPECT_EQ(bits.decode(&t), 7);
    EXPECT_EQ(bits.decode(&t), 0);
    EXPECT_EQ(bits.decode(&t), 7);  // bit 19 is the 0 after the run
}

TEST(JpegHuffman, LongCodesAndOverfullCounts) {
    // Lengths 1..16 with one code each, plus one more of length 16: a full tree.
    std::vector<uint8_t> counts(16, 1);
    counts[15] = 2;
    std::vector<uint8_t> values;
    for (int i = 0; i < 17; ++i) values.push_back(uint8_t(i + 1));
    HuffTbl t = makeTable(counts, values);
    uint8_t bits[17] = {0};
    for (int k = 1; k <= 16; ++k) bits[k] = counts[k - 1];
    EXPECT_EQ(huff_counts_valid(bits), 1);
    // The code of length 16 (fifteen 1s then 0) goes through the slow path from 9.
    BitSource src({0xFF, 0x00, 0xFE, 0x00, 0x00, 0x00});
    BitReader reader(src.rec.dec());
    EXPECT_EQ(reader.decode(&t), 16);
    // Three codes of length 1 do not fit: refused, and the derivation stays in bounds.
    uint8_t over[17] = {0, 3};
    EXPECT_EQ(huff_counts_valid(over), 0);
    HuffTbl bad = makeTable({3, 0, 0, 0, 0, 0, 0, 0, 200}, std::vector<uint8_t>(203, 1));
    (void)bad;
    uint8_t many[17] = {0};
    many[16] = 255;
    many[15] = 2;
    EXPECT_EQ(huff_counts_valid(many), 0);  // 257 values
}

TEST(JpegHuffman, OutOfRangeCategoriesAndRunsPastTheBlock) {
    // DC table: code 0 -> category 16 (no such category), code 10 -> 15.
    // AC table: code 0 -> 0xF1 (15 zeros then a 1-bit value), code 1 -> EOB.
    BitSource src({0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    JpegDecoder* r = src.rec.dec();
    JpegDecoder& js = src.rec.jpeg();
    HuffTbl dc = makeTable({1, 1}, {16, 15});
    HuffTbl ac = makeTable({2}, {0xF1, 0x00});
    ComponentInfo comp{};
    js.scan_component_count = 1;
    js.scan_components[0] = &comp;
    js.blocks_per_mcu = 1;
    js.dc_tables[0] = &dc;
    js.ac_tables[0] = &ac;
    for (int i = 0; i < 64; ++i) js.quant_tables[0][i] = uint16_t(i + 1);
    huff_decode_init(r);
    JBLOCK blk = {};
    JBLOCKROW blocks[1] = {&blk};
    huff_decode_mcu(blocks, r);
    // DC: category 16 reads no bits and adds nothing. AC: runs of 16 put
    // 1-bit values (a 0 bit: -1) at zig-zag 16, 32, 48; the fourth run
    // carries k to 64, which lands on position 0 with the DC factor.
    const uint16_t* natural = VwTiffInit.jpeg.natural_order;
    EXPECT_EQ(blk[natural[16]], -17);
    EXPECT_EQ(blk[natural[32]], -33);
    EXPECT_EQ(blk[natural[48]], -49);
    EXPECT_EQ(blk[0], -1);
    int nonzero = 0;
    for (int i = 0; i < 64; ++i) nonzero += blk[i] != 0;
    EXPECT_EQ(nonzero, 4);
    EXPECT_EQ(js.dc_predictor[0], 0);
}

TEST(JpegMemory, ListsAndRelease) {
    Rec rec;
    void* a = alloc_small(0, rec.dec());
    void* b = alloc_small(0, rec.dec());
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    free_small(a, rec.dec());
    free_small(a, rec.dec());  // not on the list any more: nothing happens
    JSAMPARRAY empty = alloc_small_sarray(10, 0, rec.dec());
    ASSERT_NE(empty, nullptr);
    free_small_sarray(empty, rec.dec());
    JSAMPARRAY s = alloc_small_sarray(5, 3, rec.dec());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[1] - s[0], 5);
    JBLOCKARRAY blk = alloc_small_barray(2, 2, rec.dec());
    ASSERT_NE(blk, nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(blk[1]) - reinterpret_cast<uint8_t*>(blk[0]), 256);
    EXPECT_EQ(jround_up(17, 16), 32);
    EXPECT_EQ(jround_up(16, 16), 16);
    // Exhaustion: null results, nothing written, everything released at the end.
    rec.jpeg().alloc_limited = 1;
    rec.jpeg().alloc_budget = 1;
    EXPECT_EQ(alloc_small_sarray(4, 4, rec.dec()), nullptr);  // header yes, rows no
    EXPECT_EQ(alloc_small(1, rec.dec()), nullptr);
    EXPECT_EQ(alloc_sampimage(3, 2, 8, rec.dec()), nullptr);
    free_all(rec.dec());
    EXPECT_EQ(rec.jpeg().small_list, nullptr);
    EXPECT_EQ(rec.jpeg().sarray_list, nullptr);
    EXPECT_EQ(rec.jpeg().barray_list, nullptr);
}

}  // namespace
