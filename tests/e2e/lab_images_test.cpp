/*
 * L*a*b* images to RGB rows: CIELab of 8 and 16 bits against libtiff's
 * RGBA rendering (tiff2rgba's), within 1 in every sample, with positions
 * returning exactly; ICCLab and ITULab (which libtiff does not render)
 * give the RGB of the same colour in CIELab; known colours by the rule.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/lab.h"
#include "host/decode.h"
#include "host/file_handle.h"
#include "support/loaded_filter.h"
#include "support/sample_kinds.h"
#include "support/tiff_writer.h"

namespace {

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

// One colour of L* (0 to 100), a*, b*.
struct Lab {
    double L, a, b;
};

// The samples of a colour in the photometric's coding at the depth.
std::vector<uint32_t> samplesOf(const Lab& c, uint16_t photometric, uint16_t bits) {
    const double full = bits == 8 ? 255 : 65535;
    const double unit = bits == 8 ? 1 : 256;
    const uint32_t range = bits == 8 ? 256 : 65536;
    auto twos = [&](double v) { return static_cast<uint32_t>(static_cast<int64_t>(std::lround(v * unit)) + range) % range; };
    const uint32_t L = static_cast<uint32_t>(std::lround(c.L / 100 * full));
    if (photometric == 8) return {L, twos(c.a), twos(c.b)};
    if (photometric == 9)
        return {L, static_cast<uint32_t>(std::lround(c.a * unit + range / 2)), static_cast<uint32_t>(std::lround(c.b * unit + range / 2))};
    return {L, static_cast<uint32_t>(std::lround((c.a + 85) / 170 * full)), static_cast<uint32_t>(std::lround((c.b + 75) / 200 * full))};
}

std::vector<uint8_t> labFile(const std::vector<Lab>& colours, uint32_t width, uint16_t photometric, uint16_t bits,
                             bool bigEndian, uint16_t compression, uint32_t extra) {
    tjtest::TiffWriter w(bigEndian);
    auto& ifd = w.addIfd();
    const uint32_t height = static_cast<uint32_t>(colours.size()) / width;
    const uint32_t spp = 3 + extra;
    ifd.set(256, tjtest::kShort, {width});
    ifd.set(257, tjtest::kShort, {height});
    ifd.set(258, tjtest::kShort, std::vector<uint32_t>(spp, bits));
    ifd.set(259, tjtest::kShort, {compression});
    ifd.set(262, tjtest::kShort, {photometric});
    ifd.set(277, tjtest::kShort, {spp});
    ifd.set(278, tjtest::kShort, {5});
    if (extra) ifd.set(338, tjtest::kShort, {0});
    std::vector<std::vector<uint8_t>> strips;
    std::vector<uint8_t> raw;
    for (size_t i = 0; i < colours.size(); ++i) {
        auto s = samplesOf(colours[i], photometric, bits);
        if (extra) s.push_back(123);
        for (uint32_t v : s) {
            if (bits == 8) {
                raw.push_back(static_cast<uint8_t>(v));
            } else if (bigEndian) {
                raw.insert(raw.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
            } else {
                raw.insert(raw.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
            }
        }
        if ((i + 1) % (width * 5) == 0 || i + 1 == colours.size()) {
            strips.push_back(compression == 8 ? tjtest::zlibEncode(raw) : raw);
            raw.clear();
        }
    }
    ifd.setStrips(strips);
    return w.finish();
}

std::vector<Lab> colours(uint32_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Lab> out;
    for (uint32_t i = 0; i < n; ++i)
        out.push_back({(rng() % 1001) / 10.0, static_cast<double>(static_cast<int>(rng() % 121) - 60),
                       static_cast<double>(static_cast<int>(rng() % 121) - 60)});
    // The grey axis, black and white.
    for (uint32_t i = 0; i < 16 && i < n; ++i) out[i] = {i * 100.0 / 15, 0, 0};
    return out;
}

tjhost::SectionResult decodeOne(const std::vector<uint8_t>& file, uint32_t rowsPerRead = 0) {
    tjhost::DecodeOptions opt;
    opt.rowsPerRead = rowsPerRead;
    const auto d = tjhost::decodeBytes(filter(), file, opt);
    EXPECT_EQ(d.sections.size(), 1u);
    EXPECT_FALSE(d.sections.empty() || d.sections[0].failed) << (d.sections.empty() ? 0 : d.sections[0].status);
    return d.sections.empty() ? tjhost::SectionResult{} : d.sections[0].result;
}

TEST(LabImages, CieLabWithinOneOfLibtiffsRendering) {
    ASSERT_TRUE(filter());
    const uint32_t width = 32;
    const auto cs = colours(width * 12, 5);
    for (uint16_t bits : {8, 16}) {
        for (bool big : {false, true}) {
            for (uint16_t compression : {1, 8}) {
                // (libtiff renders three samples a pixel only: the file with an
                // extra sample is held to the rows of the one without.)
                std::vector<std::vector<uint8_t>> want;
                for (uint32_t extra : {0u, 1u}) {
                    const std::string what = std::to_string(bits) + (big ? " MM" : " II") + " c" +
                                             std::to_string(compression) + (extra ? " extra" : "");
                    const auto file = labFile(cs, width, 8, bits, big, compression, extra);
                    if (!extra) {
                        ASSERT_TRUE(tjtest::libtiffRgbRows(file, &want)) << what;
                    }
                    for (uint32_t rowsPerRead : {0u, 3u}) {
                        const auto got = decodeOne(file, rowsPerRead);
                        EXPECT_EQ(got.header.bitsPerPixel, 24u) << what;
                        EXPECT_TRUE(got.header.flags & kBitmapRgb24) << what;
                        ASSERT_EQ(got.rows.size(), want.size()) << what;
                        for (size_t y = 0; y < want.size(); ++y)
                            for (size_t i = 0; i < want[y].size(); ++i)
                                ASSERT_NEAR(got.rows[y][i], want[y][i], 1) << what << " row " << y << " byte " << i;
                    }
                    auto h = tjhost::memoryView(file.data(), file.size());
                    const auto report = tjhost::verifyPositions(filter(), h->handle(), 0, 4, 9);
                    ASSERT_EQ(report.openStatus, 0);
                    for (const auto& s : report.sections) EXPECT_EQ(s.mismatches, 0u) << what << ": " << s.firstMismatch;
                }
            }
        }
    }
}

// ICCLab codings of the colours give the rows of their CIELab coding;
// ITULab ones the rule's RGB of the colour their samples stand for (its
// ranges are coarser than CIELab's steps).
TEST(LabImages, IccLabAndItuLabShowTheSameColours) {
    ASSERT_TRUE(filter());
    const uint32_t width = 16;
    const auto cs = colours(width * 6, 9);
    for (uint16_t bits : {8, 16}) {
        const auto cie = decodeOne(labFile(cs, width, 8, bits, false, 1, 0));
        const auto icc = decodeOne(labFile(cs, width, 9, bits, false, 1, 0));
        EXPECT_EQ(icc.rows, cie.rows) << bits;
        const auto itu = decodeOne(labFile(cs, width, 10, bits, true, 8, 0));
        ASSERT_EQ(itu.rows.size(), cie.rows.size());
        LabConverter rule;
        LabConverterInit(&rule, 10, bits, true);
        const double full = bits == 8 ? 255 : 65535;
        for (size_t i = 0; i < cs.size(); ++i) {
            const auto s = samplesOf(cs[i], 10, bits);
            uint8_t rgb[3];
            LabToRgb(rule, s[0] * 100 / full, -85 + 170 * s[1] / full, -75 + 200 * s[2] / full, rgb);
            const uint8_t* got = &itu.rows[i / width][3 * (i % width)];
            ASSERT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(rgb, rgb + 3)) << bits << " colour " << i;
        }
    }
}

TEST(LabImages, KnownColoursByTheRule) {
    LabConverter c;
    LabConverterInit(&c, 8, 8, false);
    struct Case {
        Lab lab;
        uint8_t rgb[3];
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        // The D50 white through the D65 matrix: yellowish, as libtiff shows it.
        {{100, 0, 0}, {255, 252, 222}},
        // Below 1% luminance: black.
        {{3, 0, 0}, {0, 0, 0}},
    };
    for (const auto& k : cases) {
        uint8_t rgb[3];
        LabToRgb(c, k.lab.L, k.lab.a, k.lab.b, rgb);
        EXPECT_EQ(rgb[0], k.rgb[0]);
        EXPECT_EQ(rgb[1], k.rgb[1]);
        EXPECT_EQ(rgb[2], k.rgb[2]);
    }
}

}  // namespace
