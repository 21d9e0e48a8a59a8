/*
 * The test JPEG encoder checked through stb_image: whatever options are
 * chosen, the stream decodes, and the decoded image is close to the source.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "support/images.h"
#include "support/jpeg_encoder.h"
#include "support/stb_oracle.h"

namespace tjtest {
namespace {

// Round trips synthetic images through the test encoder and stb_image and holds each result to a
// PSNR floor. Each row sets size, component count, sampling, restart interval and floor; the test
// builds the source from the first three and the encoder options from the rest.
struct RoundTrip {
    const char* name;
    // gtest prints the case by its name, not its bytes.
    friend void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }
    uint32_t width, height, components;
    Sampling sampling;
    uint16_t restart;
    double minPsnr;
};

class EncoderRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(EncoderRoundTrip, DecodesCloseToSource) {
    const RoundTrip& p = GetParam();
    // Any count other than 1 gets an RGB source, so rows hold 1 or 3.
    const Image src = p.components == 1 ? greyImage(p.width, p.height) : photoRgb(p.width, p.height);
    JpegOptions opt;
    opt.quality = 95;
    opt.sampling = p.sampling;
    opt.restartInterval = p.restart;
    EncodedJpeg enc;
    std::string err;
    ASSERT_TRUE(encodeJpeg(src, opt, &enc, &err)) << err;
    Image dec;
    ASSERT_TRUE(stbDecode(enc.bytes, &dec, &err)) << err;
    // The shapes must match before psnr compares samples, hence ASSERT here.
    ASSERT_EQ(dec.width, src.width);
    ASSERT_EQ(dec.height, src.height);
    ASSERT_EQ(dec.components, src.components);
    EXPECT_GT(psnr(src, dec), p.minPsnr);
}

// The floors follow the loss: 36 for grey, 32 for full-resolution colour, 28 where chroma is
// subsampled. rgb420_restart has 16 x 16 MCUs, so 50 x 50 makes 4 x 4 = 16 intervals and the RST
// numbers wrap past 7.
INSTANTIATE_TEST_SUITE_P(
    Layouts, EncoderRoundTrip,
    ::testing::Values(RoundTrip{"grey", 64, 48, 1, {}, 0, 36},
                      RoundTrip{"grey_odd", 17, 17, 1, {}, 0, 36},
                      RoundTrip{"grey_1x1", 1, 1, 1, {}, 0, 36},
                      RoundTrip{"grey_restart", 61, 29, 1, {}, 2, 36},
                      RoundTrip{"rgb444", 64, 48, 3, kSampling444, 0, 32},
                      RoundTrip{"rgb420", 64, 48, 3, kSampling420, 0, 28},
                      RoundTrip{"rgb420_odd", 37, 21, 3, kSampling420, 0, 28},
                      RoundTrip{"rgb420_restart", 50, 50, 3, kSampling420, 1, 28},
                      RoundTrip{"rgb422", 45, 33, 3, kSampling422, 3, 28},
                      RoundTrip{"rgb1x1", 1, 1, 3, kSampling420, 0, 28}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tjtest
