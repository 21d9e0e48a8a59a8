/*
 * The JPEG decoder's short cuts against its plain paths. The one-step DC and
 * AC decoding (code and value bits, or an end of block, taken from one
 * look-ahead; two AC codes with their values in one step where both fit)
 * must decode exactly what the code-then-value path decodes: the
 * same coefficients, predictors and place in the data (the mark a position
 * would take) after every MCU, over random entropy data with stuffed bytes
 * and markers. The bit buffer's fill of several bytes at once must give the
 * bits the byte-at-a-time fill gives and stand at the same place. The colour conversion that
 * interleaves in registers must give the tables' values and write nothing
 * past the row, for rows that end on a group of eight pixels and rows that
 * do not; so must the two-row 4:2:0 conversion (chroma terms once per chroma
 * sample) and the doubling of samples sixteen at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/tables.h"
#include "jpeg/bit_reader.h"
#include "jpeg/color.h"
#include "jpeg/huffman.h"
#include "jpeg/memory.h"
#include "jpeg/pipeline.h"
#include "jpeg/source.h"
#include "support/jpeg_encoder.h"
#include "support/instance_fixture.h"

namespace {

struct Decoder {
    tjtest::Instance rec;
    HuffTbl dc{}, ac{};
    ComponentInfo comp{};

    Decoder(const tjtest::HuffmanSpec& dcSpec, const tjtest::HuffmanSpec& acSpec,
            const std::vector<uint8_t>& data, bool oneStep) {
        JpegDecoder& js = rec.jpeg();
        load(&dc, dcSpec);
        load(&ac, acSpec);
        js.scan_component_count = 1;
        js.scan_components[0] = &comp;
        js.blocks_per_mcu = 1;
        js.dc_tables[0] = &dc;
        js.ac_tables[0] = &ac;
        for (int i = 0; i < 64; ++i) js.quant_tables[0][i] = uint16_t(1 + (i * 7) % 23);
        huff_decode_init(&js);  // derives the tables again and the scaling
        if (!oneStep) {
            std::memset(dc.fast_ac, 0, sizeof dc.fast_ac);
            std::memset(ac.fast_ac, 0, sizeof ac.fast_ac);
            std::memset(ac.fast_pair, 0, sizeof ac.fast_pair);
        }
        std::memcpy(js.input_buffer + kJpegPutBackMargin, data.data(), data.size());
        js.input_next = js.input_buffer + kJpegPutBackMargin;
        js.input_bytes_left = int16_t(data.size());
    }
    static void load(HuffTbl* t, const tjtest::HuffmanSpec& s) {
        for (int k = 0; k < 16; ++k) t->bits[k + 1] = s.counts[k];
        for (size_t i = 0; i < s.values.size(); ++i) t->huffval[i] = s.values[i];
        fix_huff_tbl(t);
    }
    JpegDecoder& js() { return rec.jpeg(); }
    // Where the decoder stands in the data, as a position's mark names it.
    JpegMark place() {
        JpegMark m{};
        EXPECT_TRUE(jpeg_source_mark(js(), &m));
        return m;
    }
};

void expectSamePlace(const JpegMark& a, const JpegMark& b, const std::string& what) {
    EXPECT_EQ(a.file_pos, b.file_pos) << what;
    EXPECT_EQ(a.bit_count, b.bit_count) << what;
    EXPECT_EQ(a.bit_buffer, b.bit_buffer) << what;
}

TEST(JpegHuffmanOneStep, SameCoefficientsAndPositionsAsTwoSteps) {
    struct Tables {
        const tjtest::HuffmanSpec& dc;
        const tjtest::HuffmanSpec& ac;
    };
    const Tables tables[] = {{tjtest::standardDcLuminance(), tjtest::standardAcLuminance()},
                             {tjtest::standardDcChrominance(), tjtest::standardAcChrominance()}};
    uint32_t seed = 99;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    int mcus = 0;
    for (int t = 0; t < 200; ++t) {
        // Random entropy data, now and then an 0xFF (stuffing or a marker),
        // and a run of zero bytes at the end so that the source never refills.
        std::vector<uint8_t> data(3000);
        for (auto& b : data) {
            b = uint8_t(next());
            if (t % 2 && next() % 64 == 0) b = 0xFF;
        }
        data.resize(kJpegInputBufferSize, 0);
        const Tables& tb = tables[t % 2];
        Decoder one(tb.dc, tb.ac, data, true), two(tb.dc, tb.ac, data, false);
        for (int m = 0; m < 400 && one.js().input_bytes_left > 600; ++m, ++mcus) {
            JBLOCK a = {}, b = {};
            JBLOCKROW ra[1] = {&a}, rb[1] = {&b};
            huff_decode_mcu(ra, one.rec.dec());
            huff_decode_mcu(rb, two.rec.dec());
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "data " << t << " mcu " << m;
            ASSERT_EQ(one.js().dc_predictor[0], two.js().dc_predictor[0]) << t << " " << m;
            expectSamePlace(one.place(), two.place(), std::to_string(t) + " " + std::to_string(m));
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(mcus, 10000);
}

TEST(JpegBitReader, FillOfSeveralBytesEqualsByteAtATime) {
    // Random takes of 1 to 16 bits from random data with 0xFF bytes now and
    // then (stuffing, and markers where the next byte is not 0): every take
    // gives the bits the byte-at-a-time fill (fill_bit_buffer) gives, and
    // the reader stands at the same place after it.
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int t = 0; t < 50; ++t) {
        std::vector<uint8_t> data(kJpegInputBufferSize);
        for (auto& b : data) {
            b = uint8_t(next());
            if (b == 0xFF) b = 0xFE;
            if (next() % (t % 3 == 0 ? 8 : 200) == 0) b = 0xFF;
        }
        auto fast = std::make_unique<JpegDecoder>(), plain = std::make_unique<JpegDecoder>();
        for (JpegDecoder* d : {fast.get(), plain.get()}) {
            std::memcpy(d->input_buffer + kJpegPutBackMargin, data.data(), data.size());
            d->input_next = d->input_buffer + kJpegPutBackMargin;
            d->input_bytes_left = int16_t(data.size());
        }
        BitReader a(fast.get());
        for (int op = 0; op < 1500 && plain->input_bytes_left > 64; ++op) {
            const int n = 1 + int(next() % 16);
            const int va = a.get(n);
            if (plain->bit_count < n) fill_bit_buffer(n, plain.get());
            plain->bit_count = int16_t(plain->bit_count - n);
            const int vb = int((plain->bit_buffer >> plain->bit_count) & ((1u << n) - 1));
            ASSERT_EQ(va, vb) << t << " " << op;
            a.store();
            JpegMark pa{}, pb{};
            ASSERT_TRUE(jpeg_source_mark(*fast, &pa));
            ASSERT_TRUE(jpeg_source_mark(*plain, &pb));
            expectSamePlace(pa, pb, std::to_string(t) + " " + std::to_string(op));
            if (HasFailure()) return;
        }
    }
}

TEST(JpegHuffmanOneStep, TableEntries) {
    // AC table: 00 -> 0x01 (one value bit), 01 -> 0x12 (run 1, two bits),
    // 10 -> EOB, 110 -> 0x0A (ten bits: never in one step).
    HuffTbl t{};
    t.bits[2] = 3;
    t.bits[3] = 1;
    const uint8_t values[] = {0x01, 0x12, 0x00, 0x0A};
    std::memcpy(t.huffval, values, sizeof values);
    fix_huff_tbl(&t);
    // The look-ahead is kHuffFastBits wide: an 8-bit pattern p below stands
    // for the entries p << 2 (the two bits after it do not matter).
    static_assert(kHuffFastBits == 10);
    auto at = [&t](unsigned p) { return t.fast_ac[p << 2]; };
    // Each entry: value (0 for an end of block), run and bits used.
    struct Want {
        unsigned pattern;
        int value, run, length;
    };
    const Want wants[] = {
        {0x20, 1, 0, 3},   // 00 1: value +1 in 3 bits, run 0
        {0x00, -1, 0, 3},  // 00 0: value -1
        {0x60, 2, 1, 4},   // 01 10: run 1, value 2 in 4 bits
        {0x50, -2, 1, 4},  // 01 01: value -2
        {0x80, 0, 0, 2},   // 10: end of block, two bits, no run
    };
    for (const Want& w : wants) {
        const int32_t f = at(w.pattern);
        EXPECT_NE(f, 0) << w.pattern;
        EXPECT_EQ(FastValue(f), w.value) << w.pattern;
        EXPECT_EQ(FastRun(f), w.run) << w.pattern;
        EXPECT_EQ(FastLength(f), w.length) << w.pattern;
    }
    EXPECT_EQ(at(0xC0), 0);  // ten value bits do not fit
    EXPECT_EQ(at(0xFF), 0);  // no code
    // The symbols themselves: 110 (0x0A) in three bits.
    EXPECT_EQ(t.fast_sym[0xC0 << 2], (3 << 8) | 0x0A);
    EXPECT_EQ(t.fast_sym[0xFF << 2], 0);
}

TEST(JpegHuffmanOneStep, PairEntries) {
    // The table of TableEntries; the patterns are whole 10-bit look-aheads.
    HuffTbl t{};
    t.bits[2] = 3;
    t.bits[3] = 1;
    const uint8_t values[] = {0x01, 0x12, 0x00, 0x0A};
    std::memcpy(t.huffval, values, sizeof values);
    fix_huff_tbl(&t);
    struct Want {
        unsigned look;
        int used, first_length, run, first, step, second;
        bool ends;
    };
    const Want wants[] = {
        {0b0010000000, 6, 3, 0, 1, 1, -1, false},  // 001 000: +1, then -1 at the next place
        {0b0110001000, 7, 4, 1, 2, 1, 1, false},   // 01 10 001: run 1 and 2, then +1
        {0b0011000000, 5, 3, 0, 1, 0, 1, true},    // 001 10: +1, then the end of the block
        {0b0011100000, 3, 3, 0, 1, 0, 1, false},   // 001 110: the second's value bits do not fit
        {0b1000000000, 2, 2, 0, 0, 0, 0, true},    // 10: the end of the block alone
    };
    for (const Want& w : wants) {
        const uint64_t e = t.fast_pair[w.look];
        EXPECT_EQ(int(e & 63), w.used) << w.look;
        EXPECT_EQ(PairFirstLength(e), w.first_length) << w.look;
        EXPECT_EQ(PairRun(e), w.run) << w.look;
        EXPECT_EQ(PairFirst(e), w.first) << w.look;
        EXPECT_EQ(PairStep(e), w.step) << w.look;
        EXPECT_EQ(PairSecond(e), w.second) << w.look;
        EXPECT_EQ((e & kPairEnds) != 0, w.ends) << w.look;
    }
    EXPECT_EQ(t.fast_pair[0b1100000000], 0u);  // ten value bits: not in one step
}

TEST(JpegColorInterleave, RowsEndingOnAndOffAGroup) {
    tjtest::Instance rec;
    ASSERT_EQ(prepare_range_limit_table(rec.dec()), 1);
    ycc_rgb_init(rec.dec());
    const JpegDecoder& js = rec.jpeg();
    ASSERT_NE(js.cr_r_table, nullptr);
    uint32_t seed = 7;
    for (uint32_t width : {1u, 7u, 8u, 9u, 16u, 24u, 31u, 64u, 259u}) {
        std::vector<uint8_t> Y(width), Cb(width), Cr(width), out(3 * width + 16, 0xAB);
        for (uint32_t k = 0; k < width; ++k) {
            seed = seed * 1103515245u + 12345u;
            Y[k] = uint8_t(seed >> 24);
            Cb[k] = uint8_t(seed >> 16);
            Cr[k] = uint8_t(seed >> 8);
        }
        JSAMPROW yr[1] = {Y.data()}, cbr[1] = {Cb.data()}, crr[1] = {Cr.data()};
        JSAMPROW outr[1] = {out.data()};
        JSAMPARRAY planes[3] = {yr, cbr, crr};
        ycc_rgb_convert(1, width, planes, outr, rec.dec());
        for (uint32_t k = 0; k < width; ++k) {
            const int y = Y[k], b = Cb[k], r = Cr[k];
            ASSERT_EQ(out[3 * k], js.range_limit[y + js.cr_r_table[r]]) << width << " " << k;
            ASSERT_EQ(out[3 * k + 1], js.range_limit[y + ((js.cb_g_table[b] + js.cr_g_table[r]) >> 16)])
                << width << " " << k;
            ASSERT_EQ(out[3 * k + 2], js.range_limit[y + js.cb_b_table[b]]) << width << " " << k;
        }
        for (size_t i = 3 * width; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << width;
    }
    free_all(rec.dec());
}

TEST(JpegColorInterleave, FourTwoZeroRowsAgainstReplicatedChroma) {
    // Two rows over one chroma row, in every form this processor has: the
    // bytes the row converter gives with each chroma sample doubled, and
    // nothing written past either row.
    tjtest::Instance rec;
    ASSERT_EQ(prepare_range_limit_table(rec.dec()), 1);
    ycc_rgb_init(rec.dec());
    const JpegDecoder& js = rec.jpeg();
    ASSERT_NE(js.cr_r_table, nullptr);
    const YccRowFn row = ycc_row_kernel(JpegSimd::Plain);
    uint32_t seed = 11;
    for (JpegSimd simd : {JpegSimd::Plain, JpegSimd::Sse2, JpegSimd::Avx2}) {
        const Ycc420RowsFn rows = ycc420_rows_kernel(simd);
        for (uint32_t width : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 64u, 259u}) {
            const uint32_t half = (width + 1) / 2;
            std::vector<uint8_t> y0(width), y1(width), cb(half), cr(half), cbFull(width), crFull(width);
            for (auto* v : {&y0, &y1, &cb, &cr})
                for (auto& b : *v) {
                    seed = seed * 1103515245u + 12345u;
                    b = uint8_t(seed >> 24);
                }
            for (uint32_t k = 0; k < width; ++k) {
                cbFull[k] = cb[k / 2];
                crFull[k] = cr[k / 2];
            }
            std::vector<uint8_t> o0(3 * width + 16, 0xAB), o1(3 * width + 16, 0xAB);
            std::vector<uint8_t> want0(3 * width), want1(3 * width);
            rows(y0.data(), y1.data(), cb.data(), cr.data(), o0.data(), o1.data(), width, js);
            row(y0.data(), cbFull.data(), crFull.data(), want0.data(), width, js);
            row(y1.data(), cbFull.data(), crFull.data(), want1.data(), width, js);
            ASSERT_TRUE(std::equal(want0.begin(), want0.end(), o0.begin())) << int(simd) << " " << width;
            ASSERT_TRUE(std::equal(want1.begin(), want1.end(), o1.begin())) << int(simd) << " " << width;
            for (size_t i = 3 * width; i < o0.size(); ++i) {
                ASSERT_EQ(o0[i], 0xAB) << width;
                ASSERT_EQ(o1[i], 0xAB) << width;
            }
        }
    }
    free_all(rec.dec());
}

TEST(JpegUpsampleDouble, EveryWidthAgainstReplication) {
    tjtest::Instance rec;
    JpegDecoder& js = rec.jpeg();
    ComponentInfo c{};
    c.h_sampling = 1;
    c.v_sampling = 1;
    js.max_h_sampling = 2;
    js.max_v_sampling = 2;
    js.scan_components[0] = &c;
    js.scan_component_count = 1;
    for (uint32_t width = 1; width <= 70; ++width) {
        std::vector<uint8_t> in(width);
        for (uint32_t k = 0; k < width; ++k) in[k] = uint8_t(k * 13 + width);
        std::vector<uint8_t> o0(2 * width + 16, 0xAB), o1(2 * width + 16, 0xAB);
        JSAMPROW inr[1] = {in.data()};
        JSAMPROW outr[2] = {o0.data(), o1.data()};
        gen_upsample(0, width, 1, 2 * width, 2, inr, inr, inr, outr, rec.dec());
        for (uint32_t k = 0; k < 2 * width; ++k) {
            ASSERT_EQ(o0[k], in[k / 2]) << width << " " << k;
            ASSERT_EQ(o1[k], in[k / 2]) << width << " " << k;
        }
        for (size_t i = 2 * width; i < o0.size(); ++i) {
            ASSERT_EQ(o0[i], 0xAB) << width;
            ASSERT_EQ(o1[i], 0xAB) << width;
        }
    }
}

}  // namespace
