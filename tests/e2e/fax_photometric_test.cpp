// Fax colours: by default a white run is white whatever
// PhotometricInterpretation says; with the host option kOptionFaxPhotometric
// (tjconvert --fax-photometric) fax images take PhotometricInterpretation as
// libtiff's tiff2rgba shows them, for pages of both values written by
// tiffcp in each fax coding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/decode.h"
#include "host/nebo_ut.h"
#include "support/images.h"
#include "support/libtiff_oracle.h"
#include "support/loaded_filter.h"
#include "support/tiff_writer.h"
#include "support/tiffcp.h"

namespace {

using Page = std::vector<std::vector<bool>>;  // true for white

// An uncompressed bilevel page whose bits 1 are the page's black pixels,
// stored as PhotometricInterpretation says (0: 1 is black; 1: 1 is white).
std::vector<uint8_t> UncompressedPage(const tjtest::Bilevel& page, uint32_t photometric) {
    std::vector<uint8_t> bits = page.bits;
    if (photometric == 1)
        for (auto& b : bits) b = uint8_t(~b);
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {page.width});
    ifd.set(257, tjtest::kShort, {page.height});
    ifd.set(258, tjtest::kShort, {1});
    ifd.set(259, tjtest::kShort, {1});
    ifd.set(262, tjtest::kShort, {photometric});
    ifd.set(278, tjtest::kShort, {page.height});
    ifd.setStrips({bits});
    return w.finish();
}

// What the filter shows of the file's one section (its header's colour
// convention applied to the bits).
Page Shown(const std::vector<uint8_t>& file) {
    const auto d = tjhost::decodeBytes(tjtest::loadedFilter(), file, {});
    EXPECT_EQ(d.sections.size(), 1u);
    if (d.sections.size() != 1) return {};
    const auto& r = d.sections[0].result;
    EXPECT_FALSE(d.sections[0].failed) << d.sections[0].status;
    EXPECT_EQ(r.header.bitsPerPixel, 1u);
    const bool oneIsWhite = (r.header.flags & kBitmapWhiteIsZero) == 0;
    Page page;
    for (const auto& row : r.rows) {
        std::vector<bool> line;
        for (uint32_t x = 0; x < r.header.width; ++x) line.push_back(bool((row[x / 8] >> (7 - x % 8)) & 1) == oneIsWhite);
        page.push_back(line);
    }
    return page;
}

// What tiff2rgba shows.
Page Libtiff(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> rgba;
    tjtest::LibtiffImage lt;
    if (!tjtest::tiff2rgba(file, &rgba) || !tjtest::libtiffDecode(rgba, &lt)) return {};
    Page page;
    for (const auto& row : lt.rows) {
        std::vector<bool> line;
        for (uint32_t x = 0; x < lt.width; ++x) line.push_back(row[x * lt.samplesPerPixel] >= 128);
        page.push_back(line);
    }
    return page;
}

Page Inverted(Page page) {
    for (auto& line : page)
        for (size_t x = 0; x < line.size(); ++x) line[x] = !line[x];
    return page;
}

struct OptionGuard {
    explicit OptionGuard(uint32_t value) { UTSetGlobalOption(kOptionFaxPhotometric, value); }
    ~OptionGuard() { UTClearGlobalOption(kOptionFaxPhotometric); }
};

TEST(FaxPhotometric, TheOptionShowsFaxPagesAsTiff2rgbaDoes) {
    ASSERT_TRUE(tjtest::haveTiffcp());
    const tjtest::Bilevel page = tjtest::documentPage(203, 37, 6);
    const std::vector<std::vector<std::string>> codings = {
        {"-c", "g3"}, {"-c", "g3:2d", "-r", "16"}, {"-c", "g4"}, {"-c", "g4", "-f", "lsb2msb"}};
    for (uint32_t photometric : {0u, 1u}) {
        for (const auto& coding : codings) {
            SCOPED_TRACE(testing::Message() << "Photometric " << photometric << ", " << coding[1]);
            std::vector<uint8_t> fax;
            ASSERT_TRUE(tjtest::tiffcp(UncompressedPage(page, photometric), coding, &fax));
            const Page libtiff = Libtiff(fax);
            ASSERT_EQ(libtiff.size(), page.height);
            {
                OptionGuard on(1);
                EXPECT_TRUE(Shown(fax) == libtiff);
            }
            // Off (absent, or 0): a white run is white, so a BlackIsZero
            // page comes out as libtiff's negative.
            for (uint32_t off : {2u, 0u}) {
                std::unique_ptr<OptionGuard> zero;
                if (off == 0) zero = std::make_unique<OptionGuard>(0);
                EXPECT_TRUE(Shown(fax) == (photometric == 0 ? libtiff : Inverted(libtiff)));
            }
        }
    }
}

TEST(FaxPhotometric, TjconvertTakesTheOption) {
    ASSERT_TRUE(tjtest::haveTiffcp());
    const tjtest::Bilevel page = tjtest::documentPage(64, 20, 2);
    std::vector<uint8_t> fax;
    ASSERT_TRUE(tjtest::tiffcp(UncompressedPage(page, 1), {"-c", "g4"}, &fax));
    const std::string in = tjtest::scratchPath(".tif");
    ASSERT_TRUE(tjtest::writeFile(in, fax));
    std::vector<uint8_t> plain, byPhotometric;
    for (bool option : {false, true}) {
        const std::string out = tjtest::scratchPath(".pbm");
        const std::string cmd = std::string(TJ_TJCONVERT_PATH) + (option ? " --fax-photometric" : "") +
                                " --format pbm -o " + out + " " + in + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        ASSERT_TRUE(tjtest::readFile(out, option ? &byPhotometric : &plain));
    }
    // The same header, the pixels inverted.
    ASSERT_EQ(plain.size(), byPhotometric.size());
    const size_t header = plain.size() - page.rowBytes() * page.height;
    ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + long(header), byPhotometric.begin()));
    size_t inverted = 0;
    for (size_t i = header; i < plain.size(); ++i) inverted += uint8_t(~plain[i]) == byPhotometric[i];
    EXPECT_EQ(inverted, plain.size() - header);
}

}  // namespace
