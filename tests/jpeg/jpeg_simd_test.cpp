/*
 * The vector forms of the JPEG row kernels against their plain forms: the
 * inverse DCT of a row of blocks (SSE2 one block at a time, AVX2 two at a
 * time with a single block left over in odd rows) and the YCbCr to RGB
 * conversion (eight and sixteen pixels at a time, with the tail of a row in
 * the narrower forms). Every form must write exactly the plain form's
 * samples and nothing beyond the row. Forms the processor lacks fall back to
 * a narrower one, so the comparison still runs (against itself).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "base/instance.h"
#include "jpeg/color.h"
#include "jpeg/idct.h"
#include "jpeg/memory.h"
#include "jpeg/pipeline.h"
#include "support/instance_fixture.h"

namespace {

const char* simdName(JpegSimd s) {
    switch (s) {
    case JpegSimd::Plain: return "plain";
    case JpegSimd::Sse2: return "sse2";
    case JpegSimd::Avx2: return "avx2";
    }
    return "?";
}

}  // namespace

// gtest prints a form by its name, not its byte.
void PrintTo(JpegSimd s, std::ostream* os) { *os << simdName(s); }

namespace {

class JpegSimdForm : public ::testing::TestWithParam<JpegSimd> {};

struct Lcg {
    uint32_t seed;
    uint32_t next() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    }
};

// Blocks from quiet to contrived: DC only (both of a pair, or one of them),
// a few low terms, anything at all (wrap-around and clamping), extremes.
void fillBlock(JBLOCK& blk, int kind, Lcg& rng) {
    for (int i = 0; i < 64; ++i) {
        const uint32_t r = rng.next();
        switch (kind) {
        case 0: blk[i] = i == 0 ? JCOEF(int(r % 2048) - 1024) : 0; break;
        case 1: blk[i] = (i < 10 && r % 3 == 0) ? JCOEF(int(r % 512) - 256) : 0; break;
        case 2: blk[i] = JCOEF(int(r % 2048) - 1024); break;
        case 3: blk[i] = JCOEF(r); break;
        case 4: blk[i] = (r & 1) ? 32767 : -32768; break;
        default: blk[i] = (i % 8 == 0) ? JCOEF(int(r % 4096) - 2048) : 0; break;
        }
    }
}

TEST_P(JpegSimdForm, InverseDctRowEqualsPlain) {
    const IdctRowFn plain = idct_row_kernel(JpegSimd::Plain);
    const IdctRowFn form = idct_row_kernel(GetParam());
    Lcg rng{99};
    for (uint32_t count : {1u, 2u, 3u, 4u, 5u, 8u}) {
        const uint32_t width = 8 * count, pad = 16;
        for (int trial = 0; trial < 400; ++trial) {
            std::vector<JBLOCK> blocks(count);
            for (uint32_t j = 0; j < count; ++j) fillBlock(blocks[j], (trial + int(j) * (trial % 3)) % 6, rng);
            std::vector<uint8_t> a(8 * (width + pad), 0xAB), b(8 * (width + pad), 0xAB);
            JSAMPROW ra[8], rb[8];
            for (int r = 0; r < 8; ++r) {
                ra[r] = a.data() + size_t(r) * (width + pad);
                rb[r] = b.data() + size_t(r) * (width + pad);
            }
            plain(blocks.data(), count, ra);
            form(blocks.data(), count, rb);
            ASSERT_EQ(a, b) << simdName(GetParam()) << ": " << count << " blocks, trial " << trial;
        }
    }
}

TEST_P(JpegSimdForm, ColourRowEqualsPlain) {
    tjtest::Instance rec;
    ASSERT_EQ(prepare_range_limit_table(rec.dec()), 1);
    ycc_rgb_init(rec.dec());
    const JpegDecoder& js = rec.jpeg();
    ASSERT_NE(js.cr_r_table, nullptr);
    const YccRowFn plain = ycc_row_kernel(JpegSimd::Plain);
    const YccRowFn form = ycc_row_kernel(GetParam());
    Lcg rng{5};
    // Every Cb against every Cr at the extremes and the middle of Y, then
    // random rows whose lengths end on and off the groups of 8 and 16.
    for (int yv : {0, 128, 255}) {
        std::vector<uint8_t> Y(256, uint8_t(yv)), Cb(256), Cr(256), a(3 * 256 + 16, 0xAB), b(a);
        for (int cb = 0; cb < 256; ++cb) {
            for (int k = 0; k < 256; ++k) {
                Cb[size_t(k)] = uint8_t(cb);
                Cr[size_t(k)] = uint8_t(k);
            }
            plain(Y.data(), Cb.data(), Cr.data(), a.data(), 256, js);
            form(Y.data(), Cb.data(), Cr.data(), b.data(), 256, js);
            ASSERT_EQ(a, b) << simdName(GetParam()) << ": Y " << yv << " Cb " << cb;
        }
    }
    for (uint32_t width : {1u, 7u, 8u, 15u, 16u, 17u, 24u, 31u, 32u, 33u, 47u, 259u}) {
        std::vector<uint8_t> Y(width), Cb(width), Cr(width), a(3 * width + 32, 0xAB), b(a);
        for (uint32_t k = 0; k < width; ++k) {
            const uint32_t r = rng.next();
            Y[k] = uint8_t(r);
            Cb[k] = uint8_t(r >> 8);
            Cr[k] = uint8_t(r >> 16);
        }
        plain(Y.data(), Cb.data(), Cr.data(), a.data(), width, js);
        form(Y.data(), Cb.data(), Cr.data(), b.data(), width, js);
        ASSERT_EQ(a, b) << simdName(GetParam()) << ": width " << width;
    }
    free_all(rec.dec());
}

INSTANTIATE_TEST_SUITE_P(Forms, JpegSimdForm, ::testing::Values(JpegSimd::Plain, JpegSimd::Sse2, JpegSimd::Avx2),
                         [](const ::testing::TestParamInfo<JpegSimd>& i) { return std::string(simdName(i.param)); });

}  // namespace
