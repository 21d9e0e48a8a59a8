/*
 * Tests of the strip and row reader over real directories: TIFF files made
 * by the test writer (and by tiffcp) are read into an image description
 * record, set up with OpenBC and read row by row with RdBCRow. Also the
 * bit reversal and the sample-dropping row copy.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/filter.h"
#include "base/instance.h"
#include "codecs/fill_order.h"
#include "codecs/lzw.h"
#include "strips/lzw_image.h"
#include "strips/strip_reader.h"
#include "host/file_handle.h"
#include "lzw_fixtures.h"
#include "support/instance_fixture.h"
#include "support/tiff_coders.h"
#include "support/tiff_writer.h"
#include "tiff/image_record.h"

using namespace lzwtest;

namespace {

// An instance record over a TIFF file in memory, its first IFD read and the
// strip reader set up.
struct Reader {
    explicit Reader(std::vector<uint8_t> bytes) : inst(std::move(bytes)), rec(inst.get()) {}

    int16_t open(uint32_t ifd, uint16_t order) {
        int16_t s = inst.readImage(ifd, order);
        if (s != 0) return s;
        return OpenBC(rec, &rec->work.imag);
    }
    int16_t row(uint32_t n, std::vector<uint8_t>* out) {
        Imag& m = rec->work.imag;
        uint8_t* hostRow = reader().hostRow;
        const int16_t s = RdBCRow(rec, &m, n, m.bytesPerRow, hostRow);
        out->assign(hostRow, hostRow + m.bytesPerRow);
        return s;
    }
    Imag& imag() { return rec->work.imag; }
    StripReader& reader() { return inst.strips(); }

    tjtest::Instance inst;
    InstanceRecord* rec;
};

struct Image {
    uint32_t width, height, spp, bits, rps;
    std::vector<uint8_t> pixels;  // rows of bytesPerRow bytes
    uint32_t bpr() const { return (width * spp * bits + 7) / 8; }
    std::vector<uint8_t> rowOf(uint32_t y) const {
        return std::vector<uint8_t>(pixels.begin() + y * bpr(), pixels.begin() + (y + 1) * bpr());
    }
};

Image MakeImage(uint32_t width, uint32_t height, uint32_t spp, uint32_t bits, uint32_t rps,
                uint32_t seed) {
    Image im{width, height, spp, bits, rps, {}};
    std::mt19937 rng(seed);
    im.pixels.resize(im.bpr() * height);
    for (size_t i = 0; i < im.pixels.size(); ++i)
        im.pixels[i] = static_cast<uint8_t>((i / 7) * 3 + (rng() % 3 == 0 ? rng() : 0));
    return im;
}

// Codes every strip of the image with the compression.
std::vector<std::vector<uint8_t>> CodeStrips(const Image& im, uint16_t compression,
                                             bool reverseBits = false) {
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t y = 0; y < im.height; y += im.rps) {
        const uint32_t rows = std::min(im.rps, im.height - y);
        std::vector<uint8_t> raw(im.pixels.begin() + y * im.bpr(),
                                 im.pixels.begin() + (y + rows) * im.bpr());
        std::vector<uint8_t> coded;
        if (compression == 5) {
            coded = LzwEncode(raw).bytes;
        } else if (compression == 32773) {
            for (uint32_t r = 0; r < rows; ++r) {
                auto c = tjtest::packBits(raw.data() + r * im.bpr(), im.bpr());
                coded.insert(coded.end(), c.begin(), c.end());
            }
        } else {
            coded = raw;
        }
        if (reverseBits) MyReverseBits(coded.data(), static_cast<uint32_t>(coded.size()));
        strips.push_back(coded);
    }
    return strips;
}

struct FileOptions {
    bool big = false;
    uint16_t compression = 1;
    uint16_t fillOrder = 0;  // 0: absent
    uint16_t predictor = 0;  // 0: absent
    int rpsOverride = -1;    // RowsPerStrip written instead of the image's
    std::vector<std::vector<uint8_t>> strips;  // coded strips; empty: coded from the image
};

std::vector<uint8_t> MakeFile(const Image& im, FileOptions o) {
    tjtest::TiffWriter w(o.big);
    auto& ifd = w.addIfd();
    ifd.set(254, tjtest::kLong, {0});
    ifd.set(256, tjtest::kShort, {im.width});
    ifd.set(257, tjtest::kShort, {im.height});
    ifd.set(258, tjtest::kShort, std::vector<uint32_t>(im.spp, im.bits));
    ifd.set(259, tjtest::kShort, {o.compression});
    ifd.set(262, tjtest::kShort, {im.spp >= 3 ? 2u : 1u});
    if (o.fillOrder) ifd.set(266, tjtest::kShort, {o.fillOrder});
    ifd.set(277, tjtest::kShort, {im.spp});
    ifd.set(278, tjtest::kShort, {o.rpsOverride >= 0 ? uint32_t(o.rpsOverride) : im.rps});
    ifd.set(284, tjtest::kShort, {1});
    if (o.predictor) ifd.set(317, tjtest::kShort, {o.predictor});
    ifd.setStrips(o.strips.empty() ? CodeStrips(im, o.compression, o.fillOrder == 2) : o.strips);
    return w.finish();
}

uint16_t Mark(bool big) { return big ? 0x4D4D : 0x4949; }

uint32_t FirstIfd(const std::vector<uint8_t>& f) {
    return f[0] == 'M' ? (f[4] << 24 | f[5] << 16 | f[6] << 8 | f[7])
                       : (f[4] | f[5] << 8 | f[6] << 16 | f[7] << 24);
}

void ExpectAllRows(Reader& rd, const Image& im) {
    std::vector<uint8_t> got;
    for (uint32_t y = 0; y < im.height; ++y) {
        ASSERT_EQ(rd.row(y, &got), 0) << "row " << y;
        ASSERT_EQ(got, im.rowOf(y)) << "row " << y;
    }
}

}  // namespace

TEST(StripReader, EveryCompressionAndByteOrderDeliversTheRows) {
    // The last strip is shorter (height not a multiple of RowsPerStrip).
    const Image im = MakeImage(37, 23, 3, 8, 5, 1);
    for (uint16_t compression : {1, 5, 32773}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(testing::Message() << "compression " << compression << " big " << big);
            FileOptions o;
            o.big = big;
            o.compression = compression;
            Reader rd(MakeFile(im, o));
            ASSERT_EQ(rd.open(8, Mark(big)), 0);
            ExpectAllRows(rd, im);
            // Rows in any order come from the decoded strips.
            std::vector<uint8_t> got;
            for (uint32_t y : {22u, 0u, 13u, 14u, 4u}) {
                ASSERT_EQ(rd.row(y, &got), 0);
                EXPECT_EQ(got, im.rowOf(y)) << y;
            }
        }
    }
}

TEST(StripReader, FillOrder2ReversesTheBitsOfEveryCompression) {
    const Image im = MakeImage(16, 9, 1, 8, 4, 2);
    // Uncompressed rows are reversed as they are read, like compressed
    // strips before decoding (libtiff writes FillOrder 2 data this way).
    for (uint16_t compression : {1, 5, 32773}) {
        FileOptions o;
        o.compression = compression;
        o.fillOrder = 2;
        Reader rd(MakeFile(im, o));
        ASSERT_EQ(rd.open(8, Mark(false)), 0);
        ExpectAllRows(rd, im);
    }
    // Without the field, uncompressed rows are delivered exactly as stored.
    FileOptions o;
    o.strips = CodeStrips(im, 1);
    Reader rd(MakeFile(im, o));
    ASSERT_EQ(rd.open(8, Mark(false)), 0);
    ExpectAllRows(rd, im);
}

TEST(StripReader, OneReadAndOneDecodePerStrip) {
    const Image im = MakeImage(64, 12, 1, 8, 6, 3);
    FileOptions o;
    o.compression = 5;
    Reader rd(MakeFile(im, o));
    ASSERT_EQ(rd.open(8, Mark(false)), 0);
    std::vector<uint8_t> got;
    ASSERT_EQ(rd.row(0, &got), 0);
    const uint32_t reads = rd.inst.file()->readCalls;
    for (uint32_t y = 1; y < 6; ++y) {
        ASSERT_EQ(rd.row(y, &got), 0);
        EXPECT_EQ(got, im.rowOf(y)) << y;
    }
    EXPECT_EQ(rd.inst.file()->readCalls, reads);
    ASSERT_EQ(rd.row(6, &got), 0);
    EXPECT_EQ(got, im.rowOf(6));
    const uint32_t second = rd.inst.file()->readCalls;
    EXPECT_GT(second, reads);
    ASSERT_EQ(rd.row(7, &got), 0);
    EXPECT_EQ(rd.inst.file()->readCalls, second);
}

TEST(StripReader, PredictorRowsThroughTheReader) {
    // tiffcp writes LZW with horizontal differencing; our own encoder the
    // differenced PackBits equivalent is not needed: Predictor with LZW.
    const uint32_t width = 50, height = 20;
    for (uint32_t spp : {1u, 3u, 4u}) {
        Image im = MakeImage(width, height, spp, 8, 8, 4 + spp);
        auto file = Tiffcp(im.pixels, width, height, spp, 8, "lzw:2",
                           "strip_pred_" + std::to_string(spp));
        if (file.empty()) GTEST_SKIP() << "tiffcp not available";
        Reader rd(file);
        ASSERT_EQ(rd.open(FirstIfd(file), file[0] == 'M' ? 0x4D4D : 0x4949), 0) << spp;
        ASSERT_NE(rd.reader().predictorRow, nullptr);
        ExpectAllRows(rd, im);
    }
}

TEST(StripReader, TiffcpPackBitsAndLzwFiles) {
    const Image im = MakeImage(200, 40, 1, 8, 7, 9);
    for (const char* c : {"packbits", "lzw", "none"}) {
        auto file = Tiffcp(im.pixels, im.width, im.height, 1, 7, c, std::string("strip_") + c);
        if (file.empty()) GTEST_SKIP() << "tiffcp not available";
        Reader rd(file);
        ASSERT_EQ(rd.open(FirstIfd(file), file[0] == 'M' ? 0x4D4D : 0x4949), 0) << c;
        ExpectAllRows(rd, im);
    }
}

TEST(StripReader, LargeStripsGoThroughTheStagingBuffer) {
    // Uncompressible rows: PackBits literal runs make the coded strip
    // larger than 65535 bytes, read in 4096-byte pieces.
    Image im = MakeImage(4000, 20, 1, 8, 20, 10);
    std::mt19937 rng(1);
    for (auto& b : im.pixels) b = static_cast<uint8_t>(rng());
    FileOptions o;
    o.compression = 32773;
    Reader rd(MakeFile(im, o));
    ASSERT_EQ(rd.open(8, Mark(false)), 0);
    EXPECT_GT(rd.reader().codedStripCapacity, 65535u);
    EXPECT_NE(rd.reader().stagingBuffer, nullptr);
    ExpectAllRows(rd, im);

    // A largest strip of 65519 bytes (+16 = 65535) needs no staging buffer;
    // one of 65520 does.
    for (uint32_t size : {65519u, 65520u}) {
        Image one = MakeImage(size, 1, 1, 8, 1, 11);
        FileOptions p;
        p.compression = 32773;
        std::vector<uint8_t> coded(size, 0x80);  // no-op headers
        p.strips = {coded};
        Reader r2(MakeFile(one, p));
        ASSERT_EQ(r2.open(8, Mark(false)), 0);
        EXPECT_EQ(r2.reader().stagingBuffer != nullptr, size == 65520u) << size;
    }
}

TEST(StripReader, UnknownCompressionAndMissingStrips) {
    const Image im = MakeImage(8, 10, 1, 8, 2, 12);
    for (uint16_t compression : {6, 7, 34712}) {
        // Compressions the reader does not decode (validation refuses the
        // unknown ones, so the value is put into the record directly, and
        // the reader set up again for the plan made from it).
        Reader rd(MakeFile(im, FileOptions{}));
        ASSERT_EQ(rd.open(8, Mark(false)), 0);
        std::memcpy(rd.imag().fields[kSlotCompression].inlineValues, &compression, 2);
        rd.inst.plan();
        ASSERT_EQ(OpenBC(rd.rec, &rd.imag()), 0) << compression;
        std::vector<uint8_t> got;
        EXPECT_EQ(rd.row(0, &got), kStatusNotHandled) << compression;
    }
    // RowsPerStrip 2 for 10 rows, yet only two strips are listed: rows of
    // strips 2 to 4 are refused, never looked up past the lists.
    for (uint16_t compression : {1, 5, 32773}) {
        FileOptions o;
        o.compression = compression;
        auto strips = CodeStrips(im, compression);
        strips.resize(2);
        o.strips = strips;
        Reader rd(MakeFile(im, o));
        ASSERT_EQ(rd.open(8, Mark(false)), 0);
        std::vector<uint8_t> got;
        EXPECT_EQ(rd.row(3, &got), 0);
        EXPECT_EQ(got, im.rowOf(3));
        EXPECT_EQ(rd.row(4, &got), kStatusStripMissing) << compression;
        EXPECT_EQ(rd.row(9, &got), kStatusStripMissing) << compression;
    }
}

TEST(StripReader, CorruptLzwStripIsReportedOnceThenServed) {
    const Image im = MakeImage(30, 8, 1, 8, 4, 13);
    auto strips = CodeStrips(im, 5);
    strips[1][0] = 0x00;  // no Clear at the start of strip 1
    FileOptions o;
    o.compression = 5;
    o.strips = strips;
    Reader rd(MakeFile(im, o));
    ASSERT_EQ(rd.open(8, Mark(false)), 0);
    std::vector<uint8_t> got;
    EXPECT_EQ(rd.row(0, &got), 0);
    EXPECT_EQ(rd.row(4, &got), kLzwNoClear);
    // The damaged strip is held as far as it decoded: its next row is served
    // without reading it again, and without its status again.
    const uint32_t reads = rd.inst.file()->readCalls;
    EXPECT_EQ(rd.row(5, &got), 0);
    EXPECT_EQ(rd.inst.file()->readCalls, reads);
}

TEST(StripReader, FailedReadKeepsTheHeldStrip) {
    const Image im = MakeImage(30, 8, 1, 8, 4, 14);
    FileOptions o;
    o.compression = 32773;
    Reader rd(MakeFile(im, o));
    ASSERT_EQ(rd.open(8, Mark(false)), 0);
    std::vector<uint8_t> got;
    ASSERT_EQ(rd.row(0, &got), 0);
    rd.inst.file()->failReads = true;
    EXPECT_NE(rd.row(4, &got), 0);
    rd.inst.file()->failReads = false;
    const uint32_t reads = rd.inst.file()->readCalls;
    ASSERT_EQ(rd.row(1, &got), 0);
    EXPECT_EQ(got, im.rowOf(1));  // strip 0 is still held and intact: no read
    EXPECT_EQ(rd.inst.file()->readCalls, reads);
    ASSERT_EQ(rd.row(4, &got), 0);
    EXPECT_EQ(got, im.rowOf(4));
}

TEST(StripReader, AStripDecodesTheSameWhicheverStripWasHeldBefore) {
    // Strip 1 is cut inside a code, so the decoder reads past its end: the
    // bytes there must not be left over from the longer strip 0.
    Image im = MakeImage(64, 8, 1, 8, 4, 17);
    std::mt19937 rng(3);
    for (size_t i = 0; i < 4 * 64; ++i) im.pixels[i] = static_cast<uint8_t>(rng());
    auto strips = CodeStrips(im, 5);
    strips[1].resize(strips[1].size() / 2 + 1);
    FileOptions o;
    o.compression = 5;
    o.strips = strips;
    const auto file = MakeFile(im, o);
    std::vector<std::vector<uint8_t>> first(4), after(4);
    {
        Reader rd(file);
        ASSERT_EQ(rd.open(8, Mark(false)), 0);
        for (uint32_t y = 4; y < 8; ++y) rd.row(y, &first[y - 4]);
    }
    {
        Reader rd(file);
        ASSERT_EQ(rd.open(8, Mark(false)), 0);
        std::vector<uint8_t> got;
        rd.row(0, &got);
        for (uint32_t y = 4; y < 8; ++y) rd.row(y, &after[y - 4]);
    }
    EXPECT_EQ(first, after);
    EXPECT_EQ(first[0], im.rowOf(4));
}

TEST(StripReader, SmallFileCannotClaimHugeStrips) {
    // 65535 x 65535 grey in one LZW strip of 100 bytes: the decoded strip
    // buffer is sized by what 100 coded bytes can yield, not by 4 GiB.
    Image im{65535, 65535, 1, 8, 65535, {}};
    for (uint16_t compression : {5, 32773}) {
        FileOptions o;
        o.compression = compression;
        std::vector<uint8_t> tiny = compression == 5 ? LzwEncode(std::vector<uint8_t>(300, 7)).bytes
                                                     : std::vector<uint8_t>{0x81, 7, 0x81, 7};
        tiny.resize(100, 0);
        o.strips = {tiny};
        Reader rd(MakeFile(im, o));
        ASSERT_EQ(rd.open(8, Mark(false)), 0) << compression;
        const Imag& m = rd.imag();
        EXPECT_LE(rd.reader().codedStripCapacity, 100u);
        EXPECT_LE(uint64_t{rd.reader().stripDataRows} * m.bytesPerRow,
                  uint64_t{MaxDecodedStripBytes(compression, 100)} + m.bytesPerRow);
        std::vector<uint8_t> got;
        ASSERT_EQ(rd.row(0, &got), 0);
        EXPECT_EQ(got[0], 7);
        ASSERT_EQ(rd.row(60000, &got), 0);  // beyond what the strip can hold: white
        EXPECT_EQ(got, std::vector<uint8_t>(65535, 0));
    }
}

TEST(StripReader, SinglePackBitsStripWithShortByteCount) {
    // One stored strip whose byte count covers only part of its data: the
    // directory splits it into pieces, and each piece decoded moves the next
    // piece's start right after its last whole row.
    const Image im = MakeImage(20, 30, 1, 8, 30, 15);
    auto coded = CodeStrips(im, 32773)[0];
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {im.width});
    ifd.set(257, tjtest::kShort, {im.height});
    ifd.set(258, tjtest::kShort, {8});
    ifd.set(259, tjtest::kShort, {32773});
    ifd.set(262, tjtest::kShort, {1});
    ifd.set(278, tjtest::kShort, {im.height});
    auto blob = w.addBlob(coded);
    ifd.setOffsets(273, tjtest::kLong, {blob});
    ifd.set(279, tjtest::kLong, {static_cast<uint32_t>(coded.size() / 4)});
    auto file = w.finish();
    Reader rd(file);
    ASSERT_EQ(rd.open(8, Mark(false)), 0);
    Imag& m = rd.imag();
    ASSERT_EQ(m.stripCount, 1);
    ASSERT_TRUE(m.fields[kSlotStripOffsets].allocated);
    std::vector<uint8_t> got;
    ASSERT_EQ(rd.row(0, &got), 0);
    EXPECT_EQ(got, im.rowOf(0));
    // Piece 1 now starts after piece 0's whole rows.
    const uint32_t start0 = GetTagValue(&m, kSlotStripOffsets, 0);
    const uint32_t used0 = GetTagValue(&m, kSlotStripByteCounts, 0);
    EXPECT_EQ(GetTagValue(&m, kSlotStripOffsets, 1), start0 + used0);
    EXPECT_GT(used0, 0u);
    EXPECT_LT(used0, coded.size() / 4 + 1);
    // Every row of the image can be asked for without leaving the lists.
    for (uint32_t y = 0; y < im.height; ++y) {
        int16_t s = rd.row(y, &got);
        EXPECT_TRUE(s == 0 || s == kStatusStripMissing) << y;
    }
}

TEST(StripReader, ReSetUpReleasesTheFormerBuffers) {
    const Image im = MakeImage(10, 10, 1, 8, 5, 16);
    FileOptions o;
    o.compression = 5;
    o.predictor = 2;
    Reader rd(MakeFile(im, o));
    ASSERT_EQ(rd.open(8, Mark(false)), 0);
    std::vector<uint8_t> before, got;
    ASSERT_EQ(rd.row(7, &before), 0);
    // OpenBC again on the same record (LeakSanitizer checks the release);
    // the rows come as before, the strip held before read again.
    ASSERT_EQ(OpenBC(rd.rec, &rd.imag()), 0);
    const uint32_t reads = rd.inst.file()->readCalls;
    ASSERT_EQ(rd.row(7, &got), 0);
    EXPECT_EQ(got, before);
    EXPECT_GT(rd.inst.file()->readCalls, reads);
}

TEST(BitReversal, EveryByteReversedAndTwiceGivesItBack) {
    uint8_t table[256];
    for (int v = 0; v < 256; ++v) table[v] = uint8_t(v);
    EXPECT_EQ(MyReverseBits(table, 256), 0);
    EXPECT_EQ(table[0x01], 0x80);
    EXPECT_EQ(table[0x80], 0x01);
    EXPECT_EQ(table[0xF0], 0x0F);
    EXPECT_EQ(table[0xA6], 0x65);
    EXPECT_EQ(MyReverseBits(table, 256), 0);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(table[v], v);
    uint8_t buf[] = {0x01, 0x02, 0xC0, 0xFF, 0x00};
    EXPECT_EQ(MyReverseBits(buf, 4), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), std::vector<uint8_t>({0x80, 0x40, 0x03, 0xFF, 0x00}));
}

namespace {

Imag RowCopyImag(uint16_t width, uint16_t bits, uint16_t spp) {
    Imag m;
    InitImag(&m);
    std::memcpy(m.fields[kSlotImageWidth].inlineValues, &width, 2);
    std::memcpy(m.fields[kSlotBitsPerSample].inlineValues, &bits, 2);
    std::memcpy(m.fields[kSlotSamplesPerPixel].inlineValues, &spp, 2);
    return m;
}

}  // namespace

TEST(DoSpecialRowCopy, DropsExtraSamples) {
    {
        // 8-bit RGBA: 4-byte pixels become 3-byte pixels.
        Imag m = RowCopyImag(2, 8, 4);
        const uint8_t src[] = {10, 20, 30, 40, 50, 60, 70, 80};
        uint8_t dst[8] = {0};
        DoSpecialRowCopy(&m, dst, src);
        EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), std::vector<uint8_t>({10, 20, 30, 50, 60, 70}));
    }
    {
        // 4-bit, 5 samples: 12 bits per pixel kept, 8 dropped.
        Imag m = RowCopyImag(3, 4, 5);
        // Pixels (1,2,3,4,5) (6,7,8,9,10) (11,12,13,14,15), 20 bits each.
        const uint8_t src[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
        uint8_t dst[5] = {0};
        DoSpecialRowCopy(&m, dst, src);
        EXPECT_EQ(std::vector<uint8_t>(dst, dst + 5),
                  std::vector<uint8_t>({0x12, 0x36, 0x78, 0xBC, 0xD0}));
    }
    {
        // 1-bit, 4 samples: 3 bits per pixel; destination bits before the
        // copied ones are left alone only within the row (here: none).
        Imag m = RowCopyImag(4, 1, 4);
        const uint8_t src[] = {0xF0, 0xAA};  // pixels 1111 0000 1010 1010
        uint8_t dst[2] = {0, 0xFF};
        DoSpecialRowCopy(&m, dst, src);
        // 111 000 101 101 -> 1110 0010 1101 ....
        EXPECT_EQ(dst[0], 0xE2);
        EXPECT_EQ(dst[1] & 0xF0, 0xD0);
    }
}
