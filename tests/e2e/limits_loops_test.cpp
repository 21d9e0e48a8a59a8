/*
 * Every decoder loop advances or ends: files made to keep a loop going
 * (directory chains that come back on themselves, strips of only Clear
 * codes or only fill bits, JPEG marker streams and scans that never end)
 * must each end within a time bound, and within what a host's budget
 * allows: the image is small, so the stream has to finish (or be refused)
 * long before the host would stop asking.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/loaded_filter.h"
#include "e2e/hostile_fixtures.h"
#include "fuzz/fuzz_drive.h"
#include "host/driver.h"

namespace {

using namespace tjtest;

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    // Handed to driveBytes with the bytes: 1501 for the TIFF cases, including JPEG tiles inside a
    // TIFF, and 1535 for bare JPEG streams.
    uint16_t fileType;
};

// Builds a one-sample image held in a single strip, since RowsPerStrip is set to the full height.
// Photometric is 0 for 1-bit data and 1 otherwise. t4Options reaches the file only with
// compression 3; for other compressions it is dropped.
std::vector<uint8_t> stripTiff(uint32_t width, uint32_t height, uint16_t bits, uint16_t compression,
                               std::vector<uint8_t> strip, uint32_t t4Options = 0) {
    TiffWriter w(false);
    auto& ifd = w.addIfd();
    tjhostile::fillIfd(ifd, {width, height, bits, 1, bits == 1 ? uint16_t(0) : uint16_t(1), compression, height},
                       {std::move(strip)});
    if (compression == 3) ifd.set(292, kLong, {t4Options});
    return w.finish();
}

std::vector<uint8_t> repeated(std::initializer_list<uint8_t> unit, size_t times) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i < times; ++i) v.insert(v.end(), unit);
    return v;
}

// Codes of 9 bits, most significant first.
std::vector<uint8_t> nineBitCodes(const std::vector<uint16_t>& codes) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (uint16_t c : codes) {
        // At most 7 bits are left over from the previous code, so acc holds no more than 16 bits
        // here. Two Clear codes (256, 256) give 0x80 with one bit left, then 0x40 with two left.
        acc = (acc << 9) | c;
        bits += 9;
        while (bits >= 8) {
            out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
            bits -= 8;
        }
        acc &= (1u << bits) - 1;
    }
    // The last partial byte is padded with zero bits on the right: five codes make 45 bits, so
    // five whole bytes and a sixth with 5 code bits and 3 zeros.
    if (bits) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    return out;
}

// Cuts a complete JPEG just before its entropy-coded data, so that cases() can append a scan of
// its own. The segment length counts its own two bytes but not the marker, hence i + 2 + len: a
// three-component header of length 12 ends at i + 14. Input without FF DA comes back whole.
std::vector<uint8_t> jpegStart(const std::vector<uint8_t>& full) {
    // Everything up to and with the scan header.
    for (size_t i = 0; i + 3 < full.size(); ++i)
        if (full[i] == 0xFF && full[i + 1] == 0xDA) {
            const size_t len = size_t(full[i + 2]) << 8 | full[i + 3];
            return std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(i + 2 + len));
        }
    return full;
}

// Directory chains that come back to an IFD already shown.
std::vector<Case> cycles() {
    std::vector<Case> out;
    {
        TiffWriter w(false);
        auto& ifd = w.addIfd();
        tjhostile::fillIfd(ifd, {8, 4, 8, 1, 1, 1, 4}, {std::vector<uint8_t>(32, 3)});
        ifd.setNextIfd(ifd);
        out.push_back({"IFD whose next IFD is itself", w.finish(), 1501});
    }
    {
        TiffWriter w(false);
        auto& a = w.addIfd();
        tjhostile::fillIfd(a, {8, 4, 8, 1, 1, 1, 4}, {std::vector<uint8_t>(32, 3)});
        auto& b = w.addIfd();
        tjhostile::fillIfd(b, {4, 4, 8, 1, 1, 1, 4}, {std::vector<uint8_t>(16, 5)});
        b.setNextIfd(a);
        out.push_back({"two IFDs chained to each other", w.finish(), 1501});
    }
    {
        TiffWriter w(false);
        auto& a = w.addIfd();
        tjhostile::fillIfd(a, {8, 4, 8, 1, 1, 1, 4}, {std::vector<uint8_t>(32, 3)});
        a.setNoNext();
        auto finishOnce = w.finish();  // learn the IFD's offset
        // The offset is known only after finish() has laid the file out, so a first file is
        // written just to measure it.
        const uint32_t self = w.ifdOffset(a);
        TiffWriter w2(false);
        auto& a2 = w2.addIfd();
        tjhostile::fillIfd(a2, {8, 4, 8, 1, 1, 1, 4}, {std::vector<uint8_t>(32, 3)});
        a2.setNoNext();
        a2.set(330, kLong, {self, self, self});
        auto bytes = w2.finish();
        // Tag 330 was not in the measured file. The case is kept only if adding it left the
        // directory at the same offset; otherwise the three values would not name their own IFD.
        if (w2.ifdOffset(a2) == self) out.push_back({"SubIFDs naming their own IFD", bytes, 1501});
    }
    return out;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    // LZW strips.
    out.push_back({"LZW strip of Clear codes only",
                   stripTiff(64, 64, 8, 5, nineBitCodes(std::vector<uint16_t>(3000, 256))), 1501});
    // Decodes to 65, 66, then 258 (65 66) and 259 (66 65): six bytes where the image needs 4096,
    // with no code 257 to mark the end.
    out.push_back({"LZW strip without EOI", stripTiff(64, 64, 8, 5, nineBitCodes({256, 65, 66, 258, 259})), 1501});
    // The first nine bits read as code 511, which a fresh table does not define.
    out.push_back({"LZW strip of all ones", stripTiff(64, 64, 8, 5, std::vector<uint8_t>(3000, 0xFF)), 1501});
    // PackBits strips of no-op bytes (128) only.
    out.push_back({"PackBits strip of no-op bytes", stripTiff(64, 64, 8, 32773, std::vector<uint8_t>(3000, 0x80)), 1501});
    // Fax strips of only zero bits, only one bits, and only EOLs.
    for (uint16_t compression : {2, 3, 4})
        for (uint32_t t4 : {0u, 1u}) {
            // The T.4 options matter only to compression 3, so the second pass would repeat the
            // same files for 2 and 4.
            if (compression != 3 && t4) continue;
            const std::string c = "compression " + std::to_string(compression) + (t4 ? " 2D" : "");
            out.push_back({c + ": zero bits", stripTiff(1728, 200, 1, compression, std::vector<uint8_t>(4000, 0), t4), 1501});
            out.push_back({c + ": one bits", stripTiff(1728, 200, 1, compression, std::vector<uint8_t>(4000, 0xFF), t4), 1501});
            // The three bytes are 24 bits, exactly two 12-bit EOL codes (eleven zeros and a one),
            // so each strip holds 2600 EOLs and no row data.
            out.push_back({c + ": EOLs only",
                           stripTiff(1728, 200, 1, compression, repeated({0x00, 0x10, 0x01}, 1300), t4), 1501});
        }
    // JPEG marker streams and scans.
    const std::vector<uint8_t> good = encodeJpeg(photoRgb(32, 32), [] {
        JpegOptions o;
        o.sampling = kSampling420;
        // Puts a restart interval in the header that the scan cases reuse, so the decoder has
        // reason to look for restart markers.
        o.restartInterval = 1;
        return o;
    }());
    const std::vector<uint8_t> head = jpegStart(good);
    {
        std::vector<uint8_t> b = {0xFF, 0xD8};
        // A length of 2 covers only the length field itself: each segment is empty, and the parser
        // moves on by just four bytes without ever meeting a frame header.
        for (int i = 0; i < 3000; ++i) b.insert(b.end(), {0xFF, 0xE1, 0x00, 0x02});
        out.push_back({"JPEG of APP1 segments only", b, 1535});
    }
    {
        std::vector<uint8_t> b = {0xFF, 0xD8};
        b.insert(b.end(), 12000, 0xFF);
        out.push_back({"JPEG of fill bytes after SOI", b, 1535});
    }
    {
        std::vector<uint8_t> b = head;
        b.insert(b.end(), 12000, 0xFF);
        out.push_back({"JPEG scan of fill bytes", b, 1535});
    }
    {
        std::vector<uint8_t> b = head;
        // Zero bytes are ordinary scan data rather than markers, so no marker ends this scan.
        b.insert(b.end(), 12000, 0x00);
        out.push_back({"JPEG scan of zero bytes", b, 1535});
    }
    {
        std::vector<uint8_t> b = head;
        // D3 is restart marker 3, while a scan's restart markers count up from 0, so the sequence
        // is wrong from the first one and never moves on.
        for (int i = 0; i < 3000; ++i) b.insert(b.end(), {0xFF, 0xD3});
        out.push_back({"JPEG scan of one restart marker repeated", b, 1535});
    }
    {
        std::vector<uint8_t> b = head;
        for (int i = 0; i < 3000; ++i) b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x02});
        out.push_back({"JPEG scan of scan markers", b, 1535});
    }
    out.push_back({"JPEG ending at its scan header", head, 1535});
    {
        // JPEG tiles whose streams declare frames 65535 rows tall and 4096
        // pixels wide: each tile is decoded only as far as the tile's rows.
        std::vector<uint8_t> tile = encodeJpeg(photoRgb(16, 16), JpegOptions{});
        for (size_t i = 0; i + 8 < tile.size(); ++i)
            if (tile[i] == 0xFF && tile[i + 1] == 0xC0) {
                // Height is stored before width, each high byte first: FF FF is 65535 rows and 10
                // 00 is 4096 pixels.
                tile[i + 5] = tile[i + 6] = 0xFF;
                tile[i + 7] = 0x10;
                tile[i + 8] = 0x00;
                break;
            }
        TiffWriter w(false);
        auto& ifd = w.addIfd();
        tjhostile::fillIfd(ifd, {64, 64, 8, 3, 6, 7, 64}, {});
        // RowsPerStrip describes strips, and this image has only tiles.
        ifd.erase(278);
        ifd.setTiles(std::vector<std::vector<uint8_t>>(16, tile));
        out.push_back({"JPEG tiles of 4096 x 65535 frames", w.finish(), 1501});
    }
    return out;
}

// Drives each case to its end and checks that the stream stopped by itself. A refused file passes
// as well, since neither the open status nor the row count is tested.
void expectEnds(const std::vector<Case>& all) {
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        tjfuzz::Plan plan;
        plan.seed = 5;
        // Far above the tallest image declared here, the 200-row fax strips, so a spent budget
        // means the filter kept delivering rows past the image.
        plan.budget.rows = 100000;
        plan.budget.sections = 1000;
        const auto start = std::chrono::steady_clock::now();
        const tjfuzz::Outcome out = tjfuzz::driveBytes(filter(), c.bytes.data(), c.bytes.size(), c.fileType, plan);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(ms, 20000) << "took " << ms << " ms";
        EXPECT_FALSE(out.budgetSpent) << out.rows << " rows delivered";
        EXPECT_LT(out.sections, 1000u) << "the stream must end by itself";
    }
}

TEST(LimitsLoops, LoopsAdvanceOrEnd) {
    // Stops the test before driveBytes is given an empty filter pointer.
    ASSERT_TRUE(filter());
    expectEnds(cases());
}

TEST(LimitsLoops, DirectoryCyclesEnd) {
    ASSERT_TRUE(filter());
    expectEnds(cycles());
}

}  // namespace
