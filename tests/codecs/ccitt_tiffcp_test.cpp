/*
 * The fax row decoders against an independent encoder: bilevel images are
 * written uncompressed, re-coded by libtiff's tiffcp with each fax variant,
 * and the coded strips of its output decoded row by row here.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/ccitt.h"
#include "support/fax_encoder.h"
#include "support/tiff_writer.h"
#include "ccitt_harness.h"

namespace {

using faxenc::Pixels;

// The shell returns the status of its last command, so only `command -v` decides the answer. The
// status of the `tiffcp -h` run before it is discarded.
bool haveTiffcp() { return std::system("tiffcp -h >/dev/null 2>&1; command -v tiffcp >/dev/null") == 0; }

// The few fields of a one-image TIFF file needed to pull out its strips.
struct CodedImage {
    // The initial values stand in for tags a file leaves out: no compression, high bit first, no
    // T4 options.
    uint32_t width = 0, height = 0, compression = 1, fillOrder = 1, t4Options = 0;
    // As large as the field allows, so a file without this tag is taken as one strip and the
    // caller's own row count ends the loop.
    uint32_t rowsPerStrip = 0xFFFFFFFF;
    std::vector<uint32_t> offsets, counts;
    std::vector<uint8_t> file;
};

// Loads the whole file and walks its first IFD, keeping the fields the test needs. The result is
// false for a file shorter than the 8-byte header, or when strip offsets are absent or differ in
// number from the byte counts.
bool readTiff(const std::string& path, CodedImage& img) {
    std::ifstream in(path, std::ios::binary);
    img.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::vector<uint8_t>& f = img.file;
    if (f.size() < 8) return false;
    // Files start with "MM" for big-endian or "II" for little-endian numbers, so one byte settles
    // how u16 and u32 put bytes together.
    const bool big = f[0] == 'M';
    auto u16 = [&](size_t at) -> uint32_t {
        return big ? (f[at] << 8) | f[at + 1] : f[at] | (f[at + 1] << 8);
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return big ? (u16(at) << 16) | u16(at + 2) : u16(at) | (u16(at + 2) << 16);
    };
    const uint32_t ifd = u32(4);
    const uint32_t n = u16(ifd);
    for (uint32_t i = 0; i < n; ++i) {
        // Entries follow the 2-byte entry count, 12 bytes each: tag, type, count, then a value
        // field at byte 8. With the IFD at 8, entry 2 starts at 8 + 2 + 24 = 34.
        const size_t e = ifd + 2 + 12 * i;
        const uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
        const uint32_t size = type == 3 ? 2 : 4;
        // Values that fit in four bytes are stored in the entry itself, otherwise the field holds
        // their file offset. Two SHORTs (4 bytes) are read in place, three (6 bytes) through the
        // offset.
        const size_t values = count * size <= 4 ? e + 8 : u32(e + 8);
        std::vector<uint32_t> v;
        for (uint32_t k = 0; k < count; ++k)
            v.push_back(size == 2 ? u16(values + 2 * k) : u32(values + 4 * k));
        if (v.empty()) continue;
        // Scalar tags need only the first value; tags 273 and 279 keep the whole list, with one
        // item for each strip.
        switch (tag) {
            case 256: img.width = v[0]; break;
            case 257: img.height = v[0]; break;
            case 259: img.compression = v[0]; break;
            case 266: img.fillOrder = v[0]; break;
            case 278: img.rowsPerStrip = v[0]; break;
            case 292: img.t4Options = v[0]; break;
            case 273: img.offsets = v; break;
            case 279: img.counts = v; break;
        }
    }
    return img.offsets.size() == img.counts.size() && !img.offsets.empty();
}

// Writes the rows as one uncompressed strip, each packed to whole bytes before it is appended. At
// least one row is required, because the width comes from rows[0].
void writeSource(const std::string& path, const std::vector<Pixels>& rows) {
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {uint32_t(rows[0].size())});
    ifd.set(257, tjtest::kShort, {uint32_t(rows.size())});
    ifd.set(258, tjtest::kShort, {1});
    ifd.set(259, tjtest::kShort, {1});
    ifd.set(262, tjtest::kShort, {0});  // WhiteIsZero: 1 bits are black
    ifd.set(277, tjtest::kShort, {1});
    ifd.set(278, tjtest::kShort, {uint32_t(rows.size())});
    std::vector<uint8_t> strip;
    for (const Pixels& row : rows) {
        const std::vector<uint8_t> packed = faxenc::packRow(row);
        strip.insert(strip.end(), packed.begin(), packed.end());
    }
    ifd.setStrips({strip});
    const std::vector<uint8_t> bytes = w.finish();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

// Moves bit i to bit 7 - i, so 0x16 (00010110) becomes 0x68 (01101000). Applying it twice gives
// the byte back.
uint8_t reverseBits(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = uint8_t(r | (((b >> i) & 1) << (7 - i)));
    return r;
}

TEST(CcittTiffcp, TiffcpFaxStripsDecodeToTheSourceBits) {
    if (!haveTiffcp()) GTEST_SKIP() << "tiffcp not installed";
    const std::string dir = TJ_TEST_TMPDIR;
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::vector<std::string> codings = {"g3", "g3:2d", "g3:fill", "g3:2d:fill", "g4"};
    // Rows of 1, 9 and 203 pixels end inside a byte (203 = 25 x 8 + 3), while 1728 and 2600 fill
    // whole bytes.
    for (uint32_t width : {1u, 9u, 203u, 1728u, 2600u}) {
        const auto rows = makeRows(37, width, width);
        const std::string src = dir + "/fax_src_" + std::to_string(width) + ".tif";
        writeSource(src, rows);
        for (const std::string& coding : codings) {
            for (const char* fill : {"", " -f lsb2msb"}) {
                // The 37 rows come out as 37 strips, as 8 strips with only 2 rows in the last, or
                // as a single strip.
                for (int rps : {1, 5, 37}) {
                    const std::string out = dir + "/fax_out.tif";
                    const std::string cmd = "tiffcp -c " + coding + fill + " -r " +
                                            std::to_string(rps) + " '" + src + "' '" + out +
                                            "' 2>/dev/null";
                    SCOPED_TRACE(cmd);
                    ASSERT_EQ(std::system(cmd.c_str()), 0);
                    CodedImage img;
                    ASSERT_TRUE(readTiff(out, img));
                    ASSERT_EQ(img.width, width);
                    ASSERT_EQ(img.compression, coding == "g4" ? 4u : 3u);
                    // The T4 options are passed on only for compression 3; Group 4 gets -1
                    // instead. One harness serves every strip of the file, with load() called
                    // before the rows of each.
                    FaxHarness h(uint16_t(img.compression), uint16_t(width),
                                 img.compression == 3 ? int64_t(img.t4Options) : -1);
                    // Counts rows over the whole image and is not reset between strips, so it also
                    // indexes the source rows.
                    size_t r = 0;
                    for (size_t s = 0; s < img.offsets.size(); ++s) {
                        // The sum is made in size_t so that it can't wrap at 32 bits, and it is
                        // checked before iterators are formed from it.
                        ASSERT_LE(size_t(img.offsets[s]) + img.counts[s], img.file.size());
                        std::vector<uint8_t> strip(img.file.begin() + img.offsets[s],
                                                   img.file.begin() + img.offsets[s] + img.counts[s]);
                        // Fill order 2 stores the first pixel's bit lowest. Turning each byte
                        // round here gives the decoder the same bit order for both fill orders.
                        if (img.fillOrder == 2)
                            for (uint8_t& b : strip) b = reverseBits(b);
                        h.load(strip);
                        // The first bound ends a strip and the second ends the image: at 5 rows a
                        // strip, the last one starts at row 35 and gives only rows 35 and 36.
                        for (uint32_t k = 0; k < img.rowsPerStrip && r < rows.size(); ++k, ++r) {
                            ASSERT_EQ(h.decodeRow(), 0) << "row " << r;
                            ASSERT_EQ(h.pixels(), rows[r]) << "row " << r;
                        }
                    }
                    // Too few strips would end the loops without a failed comparison, so the total
                    // is checked too.
                    EXPECT_EQ(r, rows.size());
                    EXPECT_EQ(h.at().endOfPage, 0);
                }
            }
        }
    }
}

}  // namespace
