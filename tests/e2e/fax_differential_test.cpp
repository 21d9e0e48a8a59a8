/*
 * Fax-coded TIFF images through the whole filter: bilevel sources written
 * uncompressed, re-coded by libtiff's tiffcp with each fax variant, rows per
 * strip and fill order; the rows delivered must equal the source bits, and
 * positions taken anywhere must return the same rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/loaded_filter.h"
#include "host/decode.h"
#include "host/file_handle.h"
#include "support/fax_encoder.h"
#include "support/tiff_writer.h"
#include "support/tiffcp.h"

namespace {

// Checks decoded fax images against bit patterns computed here, so the expected rows never come
// from another decoder. make() builds a page and keeps it twice, as packed rows and as an
// uncompressed TIFF. Two tests pass that TIFF through tiffcp and give the result to the filter.
// The other two unpack the rows to pixels, code them with the test encoder and wrap the strips
// with faxTiff(). Each test first requires a loaded filter, and those using tiffcp also require
// that tool.
std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

// rows and tiff must describe the same bits: tiff is what gets coded or converted, rows is what
// the decoded result is compared with.
struct Source {
    uint32_t width, height;
    uint16_t photometric;
    std::vector<std::vector<uint8_t>> rows;  // packed, as stored
    std::vector<uint8_t> tiff;
};

// Text-like bilevel content: strokes of several lengths that drift from row
// to row (vertical codes), solid bands (long runs, make-up codes) and noise.
Source make(uint32_t width, uint32_t height, uint16_t photometric) {
    Source s{width, height, photometric, {}, {}};
    // The seed depends on the arguments alone, so a failing case repeats with the same bits. It
    // must not be zero, because this xorshift generator would then return zero for good; width 1
    // with photometric 0 starts at 7919.
    uint32_t seed = width * 7919u + photometric;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    // Rows are rounded up to whole bytes: 13 pixels take 2 bytes with 3 padding bits, 203 pixels
    // take 26 bytes with 5.
    const uint32_t bpr = (width + 7) / 8;
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row(bpr, 0);
        // The leftmost pixel is the high bit of its byte, so x = 9 sets 0x40 in byte 1.
        auto set = [&](uint32_t x) { row[x / 8] |= uint8_t(0x80 >> (x % 8)); };
        for (uint32_t x = 0; x < width; ++x) {
            // Strokes are 3 pixels wide, repeat every 23 pixels and move one pixel left every 3
            // rows. Rows 16 to 23 and 40 to 47 have none.
            const bool stroke = ((x + y / 3) % 23) < 3 && (y / 8) % 3 != 2;
            const bool band = y % 17 == 5 && x > width / 4;
            const bool speck = next() % 61 == 0;
            // The conditions are combined as exclusive or, so a stroke crossing a band shows as a
            // gap in it, and a speck flips whatever pixel it falls on.
            if ((stroke != band) != speck) set(x);
        }
        // Photometric 1 sources store the pattern inverted.
        if (photometric == 1)
            for (uint32_t x = 0; x < width; ++x) row[x / 8] ^= uint8_t(0x80 >> (x % 8));
        // Padding bits are still 0 here, in inverted rows too, since the inversion stops at the
        // image width. The tests' expected bytes rely on this.
        s.rows.push_back(row);
    }
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {width});
    ifd.set(257, tjtest::kShort, {height});
    ifd.set(258, tjtest::kShort, {1});
    ifd.set(259, tjtest::kShort, {1});
    ifd.set(262, tjtest::kShort, {photometric});
    ifd.set(277, tjtest::kShort, {1});
    ifd.set(278, tjtest::kShort, {height});
    std::vector<uint8_t> strip;
    for (const auto& r : s.rows) strip.insert(strip.end(), r.begin(), r.end());
    ifd.setStrips({strip});
    s.tiff = w.finish();
    return s;
}

// Five codings in four layouts give 20 option lists. With the 41-row source, -r 7 makes five full
// strips and one of 6 rows, and -r 16 leaves a last strip of 9. -B asks for big-endian output.
std::vector<std::vector<std::string>> variants() {
    std::vector<std::vector<std::string>> v;
    for (const char* c : {"g3", "g3:2d", "g3:fill", "g3:2d:fill", "g4"}) {
        v.push_back({"-c", c});
        v.push_back({"-c", c, "-r", "7"});
        v.push_back({"-c", c, "-r", "1", "-f", "lsb2msb"});
        v.push_back({"-c", c, "-r", "16", "-f", "lsb2msb", "-B"});
    }
    return v;
}

std::string join(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += a + " ";
    return s;
}

TEST(FaxDifferential, DeliveredRowsEqualTheSource) {
    ASSERT_TRUE(filter());
    ASSERT_TRUE(tjtest::haveTiffcp()) << "libtiff-tools (tiffcp) is needed";
    // Widths 64 and 1728 fill whole bytes; 1, 13, 203 and 2500 leave 7, 3, 5 and 4 padding bits,
    // which are compared as well.
    for (uint32_t width : {1u, 13u, 64u, 203u, 1728u, 2500u}) {
        for (uint16_t photometric : {0, 1}) {
            const Source s = make(width, 41, photometric);
            for (const auto& args : variants()) {
                SCOPED_TRACE("width " + std::to_string(width) + " photometric " +
                             std::to_string(photometric) + " tiffcp " + join(args));
                std::vector<uint8_t> file;
                ASSERT_TRUE(tjtest::tiffcp(s.tiff, args, &file));
                tjhost::DecodeOptions opt;
                const auto d = tjhost::decodeBytes(filter(), file, opt);
                ASSERT_EQ(d.openStatus, 0);
                ASSERT_EQ(d.sections.size(), 1u);
                const auto& sec = d.sections[0];
                EXPECT_FALSE(sec.failed) << "status " << sec.status;
                // The row count has to stop the test when it differs, because the loop below
                // indexes the delivered rows by the source's count.
                ASSERT_EQ(sec.result.rows.size(), s.rows.size());
                for (size_t y = 0; y < s.rows.size(); ++y) {
                    // tiffcp codes the stored bits (0 as white) whatever the
                    // photometric; row delivery inverts CCITT rows whole
                    // bytes at a time for Photometric 1.
                    std::vector<uint8_t> want = s.rows[y];
                    // The padding is inverted along with the pixels: at width 13 the last three
                    // bits are 0 in the source row and 1 in the expected row.
                    if (photometric == 1)
                        for (uint8_t& b : want) b = uint8_t(~b);
                    ASSERT_EQ(sec.result.rows[y], want) << "row " << y;
                }
            }
        }
    }
}

TEST(FaxDifferential, PositionsReturnTheSameRows) {
    ASSERT_TRUE(filter());
    ASSERT_TRUE(tjtest::haveTiffcp());
    const Source s = make(203, 60, 0);
    for (const char* coding : {"g3", "g3:2d", "g4"}) {
        // 60 rows per strip put the whole image in one strip; 9 give seven strips, the last of 6
        // rows, so positions can also fall in later strips.
        for (const char* rps : {"60", "9"}) {
            SCOPED_TRACE(std::string(coding) + " -r " + rps);
            std::vector<uint8_t> file;
            ASSERT_TRUE(tjtest::tiffcp(s.tiff, {"-c", coding, "-r", rps}, &file));
            auto handle = tjhost::memoryFile(file);
            const auto report = tjhost::verifyPositions(filter(), handle->handle(), 1501, 4);
            ASSERT_EQ(report.openStatus, 0);
            ASSERT_EQ(report.sections.size(), 1u);
            // Without a minimum number of positions, a run that took none would report zero
            // mismatches and pass.
            EXPECT_GT(report.sections[0].positions, 10u);
            EXPECT_EQ(report.sections[0].mismatches, 0u) << report.sections[0].firstMismatch;
        }
    }
}

// Codings tiffcp does not write, from the test encoder: Compression 2,
// T.4 two-dimensional rows with uncompressed mode, and a T.6 strip whose
// end-of-block comes before the image's last row.
std::vector<uint8_t> faxTiff(uint32_t width, uint32_t height, uint16_t compression,
                             int64_t t4Options, const std::vector<std::vector<uint8_t>>& strips,
                             uint32_t rowsPerStrip, bool lsbFirst) {
    tjtest::TiffWriter w(true);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {width});
    ifd.set(257, tjtest::kShort, {height});
    ifd.set(258, tjtest::kShort, {1});
    ifd.set(259, tjtest::kShort, {compression});
    ifd.set(262, tjtest::kShort, {0});
    if (lsbFirst) ifd.set(266, tjtest::kShort, {2});
    ifd.set(277, tjtest::kShort, {1});
    ifd.set(278, tjtest::kShort, {rowsPerStrip});
    // A negative t4Options leaves the T4Options field out. The parameter is 64 bits wide so that
    // -1 stays distinct from any value the 32-bit field can hold.
    if (t4Options >= 0) ifd.set(292, tjtest::kLong, {uint32_t(t4Options)});
    std::vector<std::vector<uint8_t>> stored = strips;
    // FillOrder 2 only declares the bit order, so the bytes must be mirrored to match: 0xB0
    // becomes 0x0D. The work is done on a copy, leaving the caller's strips usable for the other
    // order.
    if (lsbFirst)
        for (auto& strip : stored)
            for (uint8_t& b : strip) {
                uint8_t r = 0;
                for (int i = 0; i < 8; ++i) r = uint8_t(r | (((b >> i) & 1) << (7 - i)));
                b = r;
            }
    ifd.setStrips(stored);
    return w.finish();
}

std::vector<faxenc::Pixels> pixelRows(const Source& s) {
    std::vector<faxenc::Pixels> rows;
    for (const auto& r : s.rows) rows.push_back(faxenc::unpackRow(r.data(), s.width));
    return rows;
}

TEST(FaxDifferential, EncoderOnlyCodings) {
    ASSERT_TRUE(filter());
    for (uint32_t width : {11u, 1728u}) {
        const Source s = make(width, 30, 0);
        const auto rows = pixelRows(s);
        const uint32_t rps = 8;
        std::vector<std::vector<uint8_t>> mh, unc;
        for (size_t first = 0; first < rows.size(); first += rps) {
            // The end is clamped because 30 rows do not divide by 8: strips start at rows 0, 8, 16
            // and 24, and the last has 6 rows.
            const std::vector<faxenc::Pixels> part(
                rows.begin() + long(first), rows.begin() + long(std::min(first + rps, rows.size())));
            mh.push_back(faxenc::encodeStrip(part, faxenc::Coding::Mh));
            faxenc::BitWriter w;
            // The reference row starts white again for each strip, since a strip must decode
            // without the one before it.
            faxenc::Pixels ref(width, 0);
            for (size_t r = 0; r < part.size(); ++r) {
                faxenc::putEol(w, r % 2 == 1);
                // This is the T.4 tag bit after the end-of-line code, where 0 announces a
                // two-dimensional row. Even a strip's first row is coded so, against the white
                // reference.
                w.putBits(0, 1);  // every row two-dimensional
                // The last argument changes from row to row and is held below the width: at width
                // 11 it runs 3, 8, 10, 10.
                faxenc::put2dRow(w, part[r], ref, uint32_t(std::min<size_t>(width - 1, 3 + r * 5)));
                ref = part[r];
            }
            w.align();
            unc.push_back(w.bytes());
        }
        for (bool lsb : {false, true}) {
            struct Case {
                const char* name;
                std::vector<uint8_t> file;
            };
            // T4Options 3 sets bit 0 for two-dimensional coding and bit 1 for uncompressed mode.
            // Compression 2 has no such options, hence -1.
            const Case cases[] = {
                {"compression 2", faxTiff(width, 30, 2, -1, mh, rps, lsb)},
                {"T.4 2D, uncompressed mode", faxTiff(width, 30, 3, 3, unc, rps, lsb)},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width) +
                             (lsb ? " lsb first" : ""));
                const auto d = tjhost::decodeBytes(filter(), c.file, {});
                ASSERT_EQ(d.sections.size(), 1u);
                EXPECT_FALSE(d.sections[0].failed);
                ASSERT_EQ(d.sections[0].result.rows.size(), s.rows.size());
                for (size_t y = 0; y < s.rows.size(); ++y)
                    ASSERT_EQ(d.sections[0].result.rows[y], s.rows[y]) << "row " << y;
            }
        }
    }
}

TEST(FaxDifferential, EndOfBlockBeforeTheLastRowGivesWhiteRows) {
    ASSERT_TRUE(filter());
    const Source s = make(100, 20, 0);
    const auto rows = pixelRows(s);
    const std::vector<faxenc::Pixels> coded(rows.begin(), rows.begin() + 12);
    const auto strip = faxenc::encodeStrip(coded, faxenc::Coding::T6, {false, 2, true});
    // The directory announces 20 rows while the strip codes 12, so the remaining 8 must be
    // supplied by the filter. With photometric 0 a white row is all zero bytes, 13 of them at this
    // width.
    const auto file = faxTiff(100, 20, 4, -1, {strip}, 20, false);
    const auto d = tjhost::decodeBytes(filter(), file, {});
    ASSERT_EQ(d.sections.size(), 1u);
    ASSERT_EQ(d.sections[0].result.rows.size(), 20u);
    for (size_t y = 0; y < 20; ++y) {
        const std::vector<uint8_t> want =
            y < 12 ? s.rows[y] : std::vector<uint8_t>(s.rows[0].size(), 0);
        ASSERT_EQ(d.sections[0].result.rows[y], want) << "row " << y;
    }
}

}  // namespace
