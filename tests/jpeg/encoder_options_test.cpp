/*
 * The test JPEG encoder's options: stream layouts and marker segments as
 * written, table choices, restart markers, and that stb_image decodes every
 * variant close to the source.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <set>

#include "support/images.h"
#include "support/jpeg_encoder.h"
#include "support/stb_oracle.h"

namespace tjtest {
namespace {

// SOI and EOI carry no length field and are stored with an empty payload.
struct Segment {
    uint8_t marker;
    std::vector<uint8_t> payload;  // without the length bytes
};

// Splits a stream into its marker segments; the scan's coded data (RSTn
// included) goes into *scan. Fails the test on a malformed stream.
std::vector<Segment> segments(const std::vector<uint8_t>& b, std::vector<uint8_t>* scan = nullptr,
                              std::vector<uint8_t>* restarts = nullptr) {
    // Walks by segment length, so 0xFF bytes inside a payload are never taken for markers. Only
    // the coded data after SOS, which has no length, is searched byte by byte.
    std::vector<Segment> out;
    size_t i = 0;
    while (i + 1 < b.size()) {
        EXPECT_EQ(b[i], 0xFF) << "at " << i;
        // Without a marker here the position is lost, so the segments found so far are returned
        // after the failure is recorded.
        if (b[i] != 0xFF) return out;
        while (i + 2 < b.size() && b[i + 1] == 0xFF) ++i;  // fill bytes
        const uint8_t m = b[i + 1];
        i += 2;
        if (m == 0xD8 || m == 0xD9) {
            out.push_back({m, {}});
            continue;
        }
        if (i + 2 > b.size()) break;
        // The length is stored high byte first and counts its own two bytes: 0x00 0x04 means two
        // payload bytes. This is why a value below 2 is refused.
        const size_t len = size_t(b[i]) << 8 | b[i + 1];
        EXPECT_GE(len, 2u);
        if (len < 2 || i + len > b.size()) {
            ADD_FAILURE() << "segment overruns the stream";
            return out;
        }
        out.push_back({m, std::vector<uint8_t>(b.begin() + ptrdiff_t(i + 2),
                                               b.begin() + ptrdiff_t(i + len))});
        i += len;
        // Coded data follows the SOS header. After this block i stands on the marker that ended
        // the data, and the outer loop goes on from there.
        if (m == 0xDA) {
            const size_t start = i;
            while (i + 1 < b.size()) {
                // Inside coded data, 0xFF 0x00 is a stuffed data byte and 0xFF 0xD0 to 0xFF 0xD7
                // are restart markers; any other pair starting with 0xFF ends the scan.
                if (b[i] == 0xFF && b[i + 1] != 0 && (b[i + 1] < 0xD0 || b[i + 1] > 0xD7)) break;
                if (b[i] == 0xFF && b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7 && restarts)
                    restarts->push_back(b[i + 1]);
                ++i;
            }
            if (scan) scan->assign(b.begin() + ptrdiff_t(start), b.begin() + ptrdiff_t(i));
        }
    }
    return out;
}

// Reduces a stream to its marker bytes so that a test can compare the whole segment order at once.
std::vector<uint8_t> markers(const std::vector<Segment>& segs) {
    std::vector<uint8_t> m;
    for (const auto& s : segs) m.push_back(s.marker);
    return m;
}

TEST(EncoderLayout, FullStreamSegmentsInOrder) {
    JpegOptions opt;
    opt.adobe = true;
    opt.comment = "abc";
    opt.restartInterval = 4;
    opt.sampling = kSampling420;
    EncodedJpeg enc;
    std::string err;
    ASSERT_TRUE(encodeJpeg(photoRgb(40, 24), opt, &enc, &err)) << err;
    std::vector<uint8_t> scan;
    const auto segs = segments(enc.bytes, &scan);
    EXPECT_EQ(markers(segs), (std::vector<uint8_t>{0xD8, 0xE0, 0xEE, 0xFE, 0xDB, 0xDD, 0xC0, 0xC4,
                                                   0xDA, 0xD9}));
    // The encoder's own record of the coded data has to match what was cut out of the stream,
    // restart markers included.
    EXPECT_EQ(scan, enc.entropyData);
    // APP0: JFIF 1.01; APP14: Adobe with the transform byte last.
    EXPECT_EQ(segs[1].payload.size(), 14u);
    // The length is given explicitly because the identifier contains a zero byte, at which a plain
    // C string would end.
    EXPECT_EQ(std::string(segs[1].payload.begin(), segs[1].payload.begin() + 5),
              std::string("JFIF\0", 5));
    EXPECT_EQ(segs[1].payload[5], 1);
    ASSERT_EQ(segs[2].payload.size(), 12u);
    EXPECT_EQ(std::string(segs[2].payload.begin(), segs[2].payload.begin() + 5), "Adobe");
    // Transform 1 declares the components as YCbCr.
    EXPECT_EQ(segs[2].payload[11], 1);
    EXPECT_EQ(std::string(segs[3].payload.begin(), segs[3].payload.end()), "abc");
    // Both quantisation tables in one DQT, four Huffman tables in one DHT.
    EXPECT_EQ(segs[4].payload.size(), 2u * 65);
    // The restart interval of 4 as a 16-bit number, high byte first.
    EXPECT_EQ(segs[5].payload, (std::vector<uint8_t>{0, 4}));
    // SOF0: precision, height 24, width 40, three components 1..3.
    EXPECT_EQ(segs[6].payload, (std::vector<uint8_t>{8, 0, 24, 0, 40, 3, 1, 0x22, 0, 2, 0x11, 1,
                                                     3, 0x11, 1}));
    // The tables follow each other without a separator: a class and number byte, 16 counts, then
    // as many values as the counts add up to. Each step is therefore 17 + total bytes, and the
    // loop counts a table per step.
    size_t dhtTables = 0;
    for (size_t p = 0; p < segs[7].payload.size(); ++dhtTables) {
        size_t total = 0;
        for (size_t k = 1; k <= 16; ++k) total += segs[7].payload[p + k];
        p += 17 + total;
    }
    EXPECT_EQ(dhtTables, 4u);
    // After the component count come pairs of identifier and table selector, with the DC table in
    // the high four bits and the AC table in the low four. The closing 0, 63, 0 covers all
    // coefficients in one pass, as sequential coding requires.
    EXPECT_EQ(segs[8].payload, (std::vector<uint8_t>{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
    // With 4:2:0 an MCU covers 16x16 pixels, so 40x24 needs 3 across and 2 down, the last ones
    // only partly filled.
    EXPECT_EQ(enc.mcusPerRow, 3u);
    EXPECT_EQ(enc.mcuRows, 2u);
}

// All three streams come from the same image and options and differ only in layout; otherwise the
// tables of one would not fit the coded data of another.
TEST(EncoderLayout, TablesOnlyAndImageOnlySpliceIntoFullStream) {
    const Image src = photoRgb(33, 20);
    JpegOptions opt;
    opt.sampling = kSampling422;
    opt.restartInterval = 2;
    opt.layout = StreamLayout::TablesOnly;
    EncodedJpeg tables, image, full;
    std::string err;
    ASSERT_TRUE(encodeJpeg(src, opt, &tables, &err)) << err;
    opt.layout = StreamLayout::NoTables;
    ASSERT_TRUE(encodeJpeg(src, opt, &image, &err)) << err;
    opt.layout = StreamLayout::Full;
    ASSERT_TRUE(encodeJpeg(src, opt, &full, &err)) << err;

    const auto t = segments(tables.bytes);
    const auto im = segments(image.bytes);
    EXPECT_EQ(markers(t), (std::vector<uint8_t>{0xD8, 0xDB, 0xC4, 0xD9}));
    // The restart interval stays with the image stream, since it belongs to the scan and not to
    // the shared tables.
    EXPECT_EQ(markers(im), (std::vector<uint8_t>{0xD8, 0xE0, 0xDD, 0xC0, 0xDA, 0xD9}));
    EXPECT_EQ(image.entropyData, full.entropyData);

    // The image stream with the table segments put in front of its frame is
    // a complete stream again, decoding to the same pixels as the full one.
    std::vector<uint8_t> spliced;
    const uint8_t sofMarker[2] = {0xFF, 0xC0};
    // Only SOI, APP0 and DRI come before the frame header here, so the first 0xFF 0xC0 found is
    // the frame header itself.
    const size_t sof = size_t(std::search(image.bytes.begin(), image.bytes.end(), sofMarker,
                                          sofMarker + 2) -
                              image.bytes.begin());
    ASSERT_LT(sof, image.bytes.size());
    spliced.assign(image.bytes.begin(), image.bytes.begin() + ptrdiff_t(sof));
    // Leaves out the SOI and EOI of the tables stream, two bytes each; either one in the middle
    // would break the joined stream.
    spliced.insert(spliced.end(), tables.bytes.begin() + 2, tables.bytes.end() - 2);
    spliced.insert(spliced.end(), image.bytes.begin() + ptrdiff_t(sof), image.bytes.end());
    Image a, b;
    ASSERT_TRUE(stbDecode(spliced, &a, &err)) << err;
    ASSERT_TRUE(stbDecode(full.bytes, &b, &err)) << err;
    EXPECT_EQ(a.samples, b.samples);
}

TEST(EncoderLayout, OneTablePerSegmentAndSixteenBitEntries) {
    JpegOptions opt;
    opt.tablesInOneSegment = false;
    opt.quant16 = true;
    opt.jfif = false;
    EncodedJpeg enc;
    std::string err;
    ASSERT_TRUE(encodeJpeg(photoRgb(16, 16), opt, &enc, &err)) << err;
    const auto segs = segments(enc.bytes);
    // The frame marker is 0xC1 instead of 0xC0, because baseline JPEG does not allow 16-bit
    // quantisation entries.
    EXPECT_EQ(markers(segs), (std::vector<uint8_t>{0xD8, 0xDB, 0xDB, 0xC1, 0xC4, 0xC4, 0xC4, 0xC4,
                                                   0xDA, 0xD9}));
    // Pq = 1, table number, then 64 two-byte entries, first byte high.
    ASSERT_EQ(segs[1].payload.size(), 129u);
    EXPECT_EQ(segs[1].payload[0], 0x10);
    EXPECT_EQ(segs[2].payload[0], 0x11);
    // The encoder reports its tables in natural, row by row order, while the segment holds them in
    // zig-zag order. The first three entries are enough to tell the two apart.
    const QuantTable q = enc.quantTables[0];
    EXPECT_EQ(segs[1].payload[1] * 256 + segs[1].payload[2], q[0]);
    EXPECT_EQ(segs[1].payload[3] * 256 + segs[1].payload[4], q[1]);  // zig-zag 1 = natural 1
    EXPECT_EQ(segs[1].payload[5] * 256 + segs[1].payload[6], q[8]);  // zig-zag 2 = natural 8
    // DHT class/number bytes: DC0, AC0, DC1, AC1.
    EXPECT_EQ(segs[4].payload[0], 0x00);
    EXPECT_EQ(segs[5].payload[0], 0x10);
    EXPECT_EQ(segs[6].payload[0], 0x01);
    EXPECT_EQ(segs[7].payload[0], 0x11);
}

TEST(EncoderLayout, ExtraSegmentsAndFillBytes) {
    JpegOptions opt;
    opt.comment = std::string(5000, 'c');  // longer than one input buffer load
    // The payload of 300 bytes of 0xFF looks like fill bytes or markers to a reader that searches
    // instead of skipping by length.
    opt.extraSegments = {{0xE1, {'E', 'x', 'i', 'f', 0, 0, 1, 2, 3}},
                         {0xE0, {'J', 'F', 'X', 'X', 0, 0x10}},
                         {0xE2, std::vector<uint8_t>(300, 0xFF)}};
    opt.markerFill = 3;
    opt.restartInterval = 2;
    EncodedJpeg enc;
    std::string err;
    const Image src = photoRgb(40, 24);
    ASSERT_TRUE(encodeJpeg(src, opt, &enc, &err)) << err;
    std::vector<uint8_t> scan;
    const auto segs = segments(enc.bytes, &scan);
    // The comment comes before the extra segments, which keep their given order and all stand
    // ahead of the tables.
    EXPECT_EQ(markers(segs), (std::vector<uint8_t>{0xD8, 0xE0, 0xFE, 0xE1, 0xE0, 0xE2, 0xDB, 0xDD,
                                                   0xC0, 0xC4, 0xDA, 0xD9}));
    EXPECT_EQ(segs[2].payload.size(), 5000u);
    EXPECT_EQ(segs[5].payload, std::vector<uint8_t>(300, 0xFF));
    // Three fill bytes before each marker after SOI.
    EXPECT_EQ(std::vector<uint8_t>(enc.bytes.begin() + 2, enc.bytes.begin() + 6),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    // SOI takes bytes 0 and 1, then three fill bytes and the marker's own 0xFF take 2 to 5, so the
    // marker code is at 6.
    EXPECT_EQ(enc.bytes[6], 0xE0);
    EXPECT_EQ(std::vector<uint8_t>(enc.bytes.end() - 5, enc.bytes.end()),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xD9}));
    Image dec;
    ASSERT_TRUE(stbDecode(enc.bytes, &dec, &err)) << err;
    EXPECT_GT(psnr(src, dec), 33.0);
}

// The first two cases have 10 MCUs and an interval of 1, giving nine markers, so the ninth wraps
// from 0xD7 to 0xD0. The last has a single MCU and must have no marker at all.
TEST(EncoderLayout, RestartMarkersCountAndWrap) {
    struct Case {
        uint32_t width, height, components;
        uint16_t interval;
    } cases[] = {{80, 8, 1, 1}, {160, 16, 3, 1}, {61, 43, 1, 7}, {50, 34, 3, 3}, {8, 8, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " interval " << c.interval);
        JpegOptions opt;
        opt.restartInterval = c.interval;
        if (c.components == 3) opt.sampling = kSampling420;
        EncodedJpeg enc;
        std::string err;
        const Image src = c.components == 1 ? greyImage(c.width, c.height) : photoRgb(c.width, c.height);
        ASSERT_TRUE(encodeJpeg(src, opt, &enc, &err)) << err;
        std::vector<uint8_t> rst;
        segments(enc.bytes, nullptr, &rst);
        const uint32_t mcus = enc.mcusPerRow * enc.mcuRows;
        // Markers stand between intervals, so there is one fewer than the intervals, rounded up.
        // For 61x43 grey, 8 * 6 = 48 MCUs with interval 7 give (48 + 6) / 7 - 1 = 6.
        ASSERT_EQ(rst.size(), (mcus + c.interval - 1) / c.interval - 1);
        // The marker number runs through 0 to 7 and starts again, whatever the interval.
        for (size_t k = 0; k < rst.size(); ++k) EXPECT_EQ(rst[k], 0xD0 + k % 8);
        Image dec;
        ASSERT_TRUE(stbDecode(enc.bytes, &dec, &err)) << err;
        EXPECT_GT(psnr(src, dec), 30.0);
    }
}

// Every option the decoder must read, decoded by stb_image.
struct OptionCase {
    // Also becomes part of the generated test name, so it must be unique and use only letters,
    // digits and underscores.
    const char* name;
    // gtest prints the case by its name, not its bytes.
    friend void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }
    uint32_t components;
    // Changes a default set of options. A plain function pointer is enough because the lambdas
    // capture nothing.
    void (*tune)(JpegOptions*);
    // Lower limit in dB, set per case because coarse quantisation and subsampling cost quality
    // even when everything works.
    double minPsnr;
};

class EncoderOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(EncoderOptions, ReferenceDecodesCloseToSource) {
    const OptionCase& p = GetParam();
    // Neither 41 nor 27 is a multiple of 8, so each case also covers partly filled blocks at the
    // right and bottom edges.
    const Image src = p.components == 1 ? greyImage(41, 27) : photoRgb(41, 27);
    JpegOptions opt;
    p.tune(&opt);
    EncodedJpeg enc;
    std::string err;
    ASSERT_TRUE(encodeJpeg(src, opt, &enc, &err)) << err;
    Image dec;
    ASSERT_TRUE(stbDecode(enc.bytes, &dec, &err)) << err;
    // Checked before the comparison, which is only meaningful for images with the same number of
    // components.
    ASSERT_EQ(dec.components, src.components);
    EXPECT_GT(psnr(src, dec), p.minPsnr);
}

INSTANTIATE_TEST_SUITE_P(
    Options, EncoderOptions,
    ::testing::Values(
        OptionCase{"quant16", 3, [](JpegOptions* o) { o->quant16 = true; }, 33},
        OptionCase{"quant_above_255", 1,
                   [](JpegOptions* o) {
                       // Entries whose column and row add up to 10 or more, 15 in all, become
                       // 1000, which does not fit in one byte. They belong to the highest
                       // frequencies, so the picture stays close enough for the lower limit of 28.
                       QuantTable t = scaledQuant(standardLuminanceQuant(), 90);
                       for (size_t i = 0; i < 64; ++i)
                           if (i % 8 + i / 8 >= 10) t[i] = 1000;
                       o->quantTables = {t};
                   },
                   28},
        OptionCase{"app14_rgb_unconverted", 3,
                   [](JpegOptions* o) {
                       // The samples stay RGB, so the stream must not suggest YCbCr: there is no
                       // JFIF segment, the Adobe transform is 0 and the identifiers are the
                       // letters R, G and B.
                       o->jfif = false;
                       o->adobe = true;
                       o->adobeTransform = 0;
                       o->colorTransform = ColorTransform::None;
                       o->componentIds = {'R', 'G', 'B'};
                   },
                   33},
        OptionCase{"optimal_420", 3,
                   [](JpegOptions* o) {
                       o->huffman = HuffmanChoice::Optimal;
                       o->sampling = kSampling420;
                   },
                   30},
        OptionCase{"ids_and_tables_2_3", 3,
                   [](JpegOptions* o) {
                       // Identifiers are arbitrary bytes, not 1 to 3, so a decoder has to match
                       // them between frame and scan.
                       o->componentIds = {7, 200, 9};
                       // Slots 0 and 1 are placeholders that no component refers to; the tables in
                       // use sit at 2 and 3.
                       o->quantTables = {QuantTable{}, QuantTable{},
                                         scaledQuant(standardChrominanceQuant(), 90),
                                         scaledQuant(standardLuminanceQuant(), 90)};
                       o->quantTableNo = {3, 2, 2};
                       // The DC and AC numbers differ within each component, so mixing up the two
                       // halves of the selector byte picks the wrong table.
                       o->dcTableNo = {2, 3, 3};
                       o->acTableNo = {3, 2, 2};
                       o->huffman = HuffmanChoice::Optimal;
                   },
                   33},
        OptionCase{"quality_10", 3, [](JpegOptions* o) { o->quality = 10; }, 22},
        OptionCase{"quality_100_grey", 1, [](JpegOptions* o) { o->quality = 100; }, 45},
        OptionCase{"given_tables", 1,
                   [](JpegOptions* o) {
                       o->huffman = HuffmanChoice::Given;
                       // The chrominance tables code a grey image here, so a decoder that assumes
                       // the usual luminance tables instead of reading the stream would fail.
                       o->dcTables = {standardDcChrominance()};
                       o->acTables = {standardAcChrominance()};
                   },
                   36},
        // JPEG in TIFF from fields: table i for component i, every component
        // with the same (subsampling) factors.
        OptionCase{"tiff_field_layout", 3,
                   [](JpegOptions* o) {
                       // Equal factors mean that no component is reduced in size; they only put
                       // two blocks of each component into every MCU.
                       o->sampling = {{2, 1}, {2, 1}, {2, 1}};
                       o->quantTables = {scaledQuant(standardLuminanceQuant(), 90),
                                         scaledQuant(standardChrominanceQuant(), 90),
                                         scaledQuant(standardChrominanceQuant(), 90)};
                       o->quantTableNo = {0, 1, 2};
                       o->dcTableNo = {0, 1, 2};
                       o->acTableNo = {0, 1, 2};
                       o->jfif = false;
                   },
                   33},
        OptionCase{"grey_4x4_factors", 1, [](JpegOptions* o) { o->sampling = {{4, 4}}; }, 36},
        OptionCase{"s4x4_1x1_1x1", 3,
                   [](JpegOptions* o) { o->sampling = {{4, 4}, {1, 1}, {1, 1}}; }, 24}),
    [](const auto& info) { return std::string(info.param.name); });

// The quantised coefficients do not depend on the Huffman tables, so the
// pixels are the same; the optimised code is no longer than Annex K's.
TEST(EncoderHuffman, OptimalTablesSamePixelsShorterData) {
    for (uint32_t comps : {1u, 3u}) {
        const Image src = comps == 1 ? noise(64, 40, 1) : photoRgb(64, 40);
        JpegOptions opt;
        // An empty list leaves the sampling to the encoder's default for the single grey
        // component.
        opt.sampling = comps == 3 ? kSampling420 : Sampling{};
        opt.restartInterval = 3;
        EncodedJpeg standard, optimal;
        std::string err;
        ASSERT_TRUE(encodeJpeg(src, opt, &standard, &err)) << err;
        opt.huffman = HuffmanChoice::Optimal;
        ASSERT_TRUE(encodeJpeg(src, opt, &optimal, &err)) << err;
        // Strictly smaller is demanded: for these images equal size would mean that the optimised
        // tables gained nothing.
        EXPECT_LT(optimal.entropyData.size(), standard.entropyData.size());
        Image a, b;
        ASSERT_TRUE(stbDecode(standard.bytes, &a, &err)) << err;
        ASSERT_TRUE(stbDecode(optimal.bytes, &b, &err)) << err;
        EXPECT_EQ(a.samples, b.samples);
    }
}

// Checks what a decoder needs from any table: as many values as codes, no symbol twice, and code
// lengths that leave room to spare.
void expectValidTable(const HuffmanSpec& t) {
    size_t total = 0;
    double kraft = 0;
    for (size_t len = 1; len <= 16; ++len) {
        total += t.counts[len - 1];
        // A code of len bits uses 1 / 2^len of the code space. Two codes of one bit fill it
        // completely and fail, while lengths 1 and 2 give 0.75 and pass.
        kraft += t.counts[len - 1] / double(1u << len);
    }
    EXPECT_EQ(total, t.values.size());
    EXPECT_LT(kraft, 1.0) << "the all-ones code must stay unused";
    EXPECT_EQ(std::set<uint8_t>(t.values.begin(), t.values.end()).size(), t.values.size());
}

TEST(EncoderHuffman, StandardTablesHoldEverySymbolOnce) {
    std::set<uint8_t> ac;
    // Besides the run and size pairs there are two special symbols: 0x00 ends the block and 0xF0
    // stands for 16 zeros. Together with 16 * 10 pairs that makes 162.
    ac.insert(0x00);
    ac.insert(0xF0);
    for (int run = 0; run < 16; ++run)
        for (int size = 1; size <= 10; ++size) ac.insert(uint8_t(run << 4 | size));
    for (const HuffmanSpec* t : {&standardAcLuminance(), &standardAcChrominance()}) {
        expectValidTable(*t);
        EXPECT_EQ(std::set<uint8_t>(t->values.begin(), t->values.end()), ac);
    }
    for (const HuffmanSpec* t : {&standardDcLuminance(), &standardDcChrominance()}) {
        expectValidTable(*t);
        // One symbol for each size of a DC difference, from 0 to 11 bits.
        EXPECT_EQ(t->values.size(), 12u);
    }
}

TEST(EncoderHuffman, OptimalCodesAreLimitedToSixteenBits) {
    // Fibonacci frequencies would give a code 40 bits long unlimited.
    std::array<uint32_t, 256> fib{};
    // The largest frequency, fib[39], is 102334155, and all forty add up to 267914295, so 32 bits
    // are enough.
    uint32_t a = 1, b = 1;
    for (size_t i = 0; i < 40; ++i) {
        fib[i] = a;
        const uint32_t n = a + b;
        a = b;
        b = n;
    }
    std::array<uint32_t, 256> one{};
    // A lone symbol still needs a code of at least one bit, and the all-ones code has to stay
    // free.
    one[5] = 100;
    std::array<uint32_t, 256> all{};
    // With 256 equal symbols, 8 bits for each would fill the code space exactly, so some codes
    // have to be longer.
    all.fill(3);
    for (const auto* f : {&fib, &one, &all}) {
        const HuffmanSpec t = optimalHuffman(*f);
        expectValidTable(t);
        size_t used = 0;
        for (uint32_t v : *f) used += v != 0;
        // The table lists exactly the symbols with a non-zero frequency: 40, 1 and 256 for the
        // three inputs.
        EXPECT_EQ(t.values.size(), used);
    }
    // The most frequent symbols get the shortest codes, the rarest 16 bits.
    const HuffmanSpec t = optimalHuffman(fib);
    // The values are stored in order of code length, so walking the counts with a running index k
    // recovers the length of each symbol. Symbols without a code keep 0.
    std::array<int, 256> length{};
    size_t k = 0;
    for (int len = 1; len <= 16; ++len)
        for (int n = 0; n < t.counts[size_t(len - 1)]; ++n) length[t.values[k++]] = len;
    // Limited to the 40 symbols in use, since the zeros of the others would win the minimum.
    const int shortest = *std::min_element(length.begin(), length.begin() + 40);
    EXPECT_EQ(length[39], shortest);
    EXPECT_EQ(length[38], shortest);
    EXPECT_EQ(length[0], 16);
    EXPECT_EQ(length[1], 16);
}

TEST(EncoderTiffTables, ZigzagBytesAndCountsThenValues) {
    const std::vector<uint8_t> q = tiffQuantTable(standardLuminanceQuant());
    ASSERT_EQ(q.size(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(q.begin(), q.begin() + 6),
              (std::vector<uint8_t>{16, 11, 12, 14, 12, 10}));
    EXPECT_EQ(q[63], 99);
    const std::vector<uint8_t> dc = tiffHuffmanTable(standardDcLuminance());
    // The form has no class byte and no length: 16 counts for code lengths 1 to 16, then the
    // values.
    ASSERT_EQ(dc.size(), 16u + 12u);
    // Index 1 counts the codes of two bits and index 2 those of three bits; the values start at
    // index 16.
    EXPECT_EQ(dc[1], 1);
    EXPECT_EQ(dc[2], 5);
    EXPECT_EQ(dc[16], 0);
    EXPECT_EQ(dc[27], 11);
    // Quality 50 is the neutral point of the scaling. Quality 100 must stop at 1, because a
    // quantiser step of 0 would be invalid.
    EXPECT_EQ(scaledQuant(standardLuminanceQuant(), 50), standardLuminanceQuant());
    for (uint16_t v : scaledQuant(standardLuminanceQuant(), 100)) EXPECT_EQ(v, 1);
}

TEST(EncoderLayout, FourComponentFrame) {
    // Four components (as CMYK files have) are coded unchanged, interleaved.
    EncodedJpeg enc;
    std::string err;
    JpegOptions opt;
    opt.jfif = false;
    opt.adobe = true;
    opt.adobeTransform = 0;
    const Image src = noise(16, 8, 4);
    ASSERT_TRUE(encodeJpeg(src, opt, &enc, &err)) << err;
    const auto segs = segments(enc.bytes);
    const auto sof = std::find_if(segs.begin(), segs.end(),
                                  [](const Segment& s) { return s.marker == 0xC0; });
    ASSERT_NE(sof, segs.end());
    // One precision byte, two bytes each for height and width and the component count make 6,
    // followed by three bytes per component: 18 in all.
    EXPECT_EQ(sof->payload.size(), 6u + 3 * 4);
    EXPECT_EQ(sof->payload[5], 4);
    // Without colour conversion or subsampling each plane has to equal its source channel; the
    // last one is compared sample by sample.
    ASSERT_EQ(enc.planes.size(), 4u);
    for (uint32_t y = 0; y < src.height; ++y)
        for (uint32_t x = 0; x < src.width; ++x) ASSERT_EQ(enc.planes[3].at(x, y), src.at(x, y, 3));
}

// A plane's size is the image size times its own factor over the largest factor, rounded up,
// without the padding to whole blocks.
TEST(EncoderPlanes, TrueComponentSizes) {
    EncodedJpeg enc;
    std::string err;
    JpegOptions opt;
    opt.sampling = {{4, 2}, {2, 1}, {1, 2}};
    ASSERT_TRUE(encodeJpeg(photoRgb(17, 9), opt, &enc, &err)) << err;
    ASSERT_EQ(enc.planes.size(), 3u);
    EXPECT_EQ(enc.planes[0].width, 17u);
    EXPECT_EQ(enc.planes[0].height, 9u);
    EXPECT_EQ(enc.planes[1].width, 9u);  // ceil(17 * 2 / 4)
    EXPECT_EQ(enc.planes[1].height, 5u);
    // ceil(17 * 1 / 4) is 5, while the height keeps all 9 rows because this component has the
    // largest vertical factor.
    EXPECT_EQ(enc.planes[2].width, 5u);
    EXPECT_EQ(enc.planes[2].height, 9u);
    // The largest factors, 4 and 2, make an MCU of 32x16 pixels, which covers the whole 17x9
    // image.
    EXPECT_EQ(enc.mcusPerRow, 1u);
    EXPECT_EQ(enc.mcuRows, 1u);
}

TEST(EncoderErrors, RefusesWhatCannotBeCoded) {
    EncodedJpeg enc;
    std::string err;
    const Image rgb = photoRgb(8, 8);
    JpegOptions opt;
    // Sampling factors in JPEG run from 1 to 4.
    opt.sampling = {{5, 1}, {1, 1}, {1, 1}};
    EXPECT_FALSE(encodeJpeg(rgb, opt, &enc, &err));
    // One entry for three components: the list has to match the image.
    opt.sampling = {{1, 1}};
    EXPECT_FALSE(encodeJpeg(rgb, opt, &enc, &err));
    // Back to defaults, so that the refusal below comes from the table number and not from the
    // sampling set above.
    opt = {};
    opt.quantTableNo = {0, 2, 2};
    EXPECT_FALSE(encodeJpeg(rgb, opt, &enc, &err));
    opt = {};
    opt.huffman = HuffmanChoice::Given;
    opt.dcTables = {standardDcLuminance()};
    // The counts say no code of one bit and one code of two bits, for the symbol 0x00.
    opt.acTables = {HuffmanSpec{{0, 1}, {0x00}}};  // only EOB: noise needs more
    EXPECT_FALSE(encodeJpeg(noise(8, 8, 1), opt, &enc, &err));
    EXPECT_FALSE(encodeJpeg(Image(0, 4, 1), JpegOptions{}, &enc, &err));
    // The counterpart to the refusals: a 4x4 image, smaller than one block, is still coded.
    EXPECT_TRUE(encodeJpeg(Image(4, 4, 1), JpegOptions{}).size() > 0);
}

}  // namespace
}  // namespace tjtest
