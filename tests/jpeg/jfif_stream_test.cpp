/*
 * The JFIF stream path through the exported entry points with the host
 * driver: the start checks (MacBinary too), marker segments and the
 * refusals of the open, the section header, pacing and break codes,
 * positions (tell and seek anywhere, also inside row sets of several MCU
 * rows and after an interrupted emission), restarts with resynchronisation,
 * damaged and truncated data, and memory exhaustion.
 */
#include <gtest/gtest.h>

#include "frame/jpeg_link.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/loaded_filter.h"
#include "base/instance.h"
#include "base/status.h"
#include "host/driver.h"
#include "host/file_handle.h"
#include "support/images.h"
#include "support/jpeg_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint16_t kJfif = 1535;

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

// ---- hand-made streams -------------------------------------------------

Bytes seg(uint8_t marker, const Bytes& body) {
    // The length field counts its own two bytes but not the marker, high byte first: a 65-byte
    // body gives 67, stored as 0x00 0x43. It has 16 bits, so a body may hold at most 65533 bytes.
    Bytes out(body.size() + 4);
    out[0] = 0xFF;
    out[1] = marker;
    out[2] = uint8_t((body.size() + 2) >> 8);
    out[3] = uint8_t(body.size() + 2);
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

// The frame header takes id, hv and tq from here, the scan header takes id and tables. In hv the
// horizontal factor is the high half and the vertical factor the low half, so 0x21 means two
// blocks across, one down. Values are written unchecked, which lets a case ask for a forbidden
// one.
struct Comp {
    uint8_t id, hv, tq, tables;  // tables: DC number << 4 | AC number
};

// The defaults build a 16 x 16 grey stream that opens with status 0. A test changes the one or two
// fields it is about, so the status it gets can be put down to that change.
struct Synth {
    uint16_t width = 16, height = 16;
    uint8_t sof = 0xC0;
    std::vector<Comp> comps = {{1, 0x11, 0, 0x00}};
    std::vector<Comp> scan;  // empty: the frame's components
    Bytes before;            // segments after SOI, before the tables
    bool dqt = true, dcTable = true, acTable = true;
    // Two bits decode a block, so 64 bytes cover 256 blocks; the default image needs 4. Enlarging
    // width or height much means raising this too, or the data run out before the image does.
    size_t dataBytes = 64;
    uint8_t bandEnd = 63;    // the scan's Se (0 for a progressive DC scan)

    Bytes build() const {
        Bytes b = {0xFF, 0xD8};
        b.insert(b.end(), before.begin(), before.end());
        if (dqt) {
            // Table 0 with 8-bit entries, all 1, so that dequantisation changes nothing.
            Bytes q = {0x00};
            q.insert(q.end(), 64, 1);
            Bytes s = seg(0xDB, q);
            b.insert(b.end(), s.begin(), s.end());
        }
        // One code of length 1 in each table: a 0 bit is DC difference 0,
        // and an end of block; zero data decode as flat 128 blocks.
        Bytes h;
        if (dcTable) {
            h.push_back(0x00);
            h.push_back(1);
            h.insert(h.end(), 15, 0);
            h.push_back(0);
        }
        // The high half of the first byte is the class: 0x00 above is DC table 0, 0x10 here is AC
        // table 0. Both go into one segment, 18 bytes each: the class byte, 16 counts and one
        // symbol.
        if (acTable) {
            h.push_back(0x10);
            h.push_back(1);
            h.insert(h.end(), 15, 0);
            h.push_back(0);
        }
        // With both tables switched off no segment is written at all, rather than an empty one.
        if (!h.empty()) {
            Bytes s = seg(0xC4, h);
            b.insert(b.end(), s.begin(), s.end());
        }
        // Sample precision first, then height before width, high byte first. The component count
        // is taken from comps, so it agrees with the entries that follow even when the number
        // itself is to be refused.
        Bytes f = {8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width),
                   uint8_t(comps.size())};
        for (const Comp& c : comps) f.insert(f.end(), {c.id, c.hv, c.tq});
        Bytes s = seg(sof, f);
        b.insert(b.end(), s.begin(), s.end());
        const std::vector<Comp>& sc = scan.empty() ? comps : scan;
        Bytes o = {uint8_t(sc.size())};
        for (const Comp& c : sc) o.insert(o.end(), {c.id, c.tables});
        // Spectral selection from 0 to bandEnd, then successive approximation 0.
        o.insert(o.end(), {0, bandEnd, 0});
        s = seg(0xDA, o);
        b.insert(b.end(), s.begin(), s.end());
        // Zero bytes never form 0xFF, so the data need no stuffing and the EOI after them is the
        // next marker the decoder can meet.
        b.insert(b.end(), dataBytes, 0);
        b.insert(b.end(), {0xFF, 0xD9});
        return b;
    }
};

// After a refused open just the open member is filled; rows, breaks and errors keep their empty
// defaults.
struct Decoded {
    int16_t open = 0;
    BitmapHeader header{};
    std::vector<Bytes> rows;
    std::vector<uint32_t> breaks;
    uint32_t errors = 0;
    std::vector<int16_t> statuses;  // the nonzero statuses of the reads, in order
};

// With `patient` the host goes on reading after a read that reports
// something (as long as reads make progress); otherwise every read must
// succeed.
Decoded decode(const Bytes& bytes, uint32_t rowsPerRead = 0, bool patient = false) {
    Decoded d;
    auto file = tjhost::memoryFile(bytes);
    tjhost::Stream s(filter(), file->handle(), kJfif);
    d.open = s.open();
    // A refusal is a result and not a test failure here, because callers compare the status
    // themselves. No section, read or close follows it.
    if (d.open != 0) return d;
    EXPECT_EQ(s.section(), 0);
    s.rowsPerRead = rowsPerRead;
    if (!patient) {
        EXPECT_EQ(s.readAll(), 0);
    } else {
        // Two reads in a row that give neither a row nor a status end the loop. A new row or a
        // nonzero status sets idle back to 0, so reading goes on after a reported cut until the
        // section is done.
        for (int idle = 0; !s.sectionDone() && idle < 2;) {
            const size_t before = s.current.rows.size();
            const int16_t status = s.read();
            if (status != 0) d.statuses.push_back(status);
            idle = s.current.rows.size() == before && status == 0 ? idle + 1 : 0;
        }
    }
    d.header = s.current.header;
    d.rows = s.current.rows;
    d.breaks = s.current.breaks;
    d.errors = s.current.errors;
    s.close();
    return d;
}

// Cases that share a status are told apart by name in the failure message. Where a frame type has
// two reasons for refusal the table fixes which one wins: arithmetic lossless (0xCB) gives 4001
// and not 4002, hierarchical arithmetic (0xCD) gives 4003 and not 4001.
TEST(JfifOpen, StatusOfEveryRefusal) {
    struct Case {
        const char* name;
        Synth synth;
        int16_t status;
    };
    // Applies one change to a fresh default stream and returns it, so no case can affect another.
    // The parameter is auto because each lambda has a type of its own.
    auto with = [](auto f) {
        Synth s;
        f(s);
        return s;
    };
    // The identifier alone, a 5-byte body, is accepted as well as the full 14-byte form below it.
    const Bytes app0Short = seg(0xE0, {'J', 'F', 'I', 'F', 0});
    const Bytes app0Long = seg(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0});
    // Same length as the long form with another identifier, so length cannot be the ground for
    // refusal; the next one likewise changes nothing but the major version, from 1 to 3.
    const Bytes app0Bad = seg(0xE0, {'J', 'F', 'X', 'X', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0});
    const Bytes app0Version = seg(0xE0, {'J', 'F', 'I', 'F', 0, 3, 2, 0, 0, 1, 0, 1, 0, 0});
    // Twelve bytes: a five-letter name, version, two flag words and the colour transform as the
    // last byte. The short variant drops that last byte, the misnamed one keeps the length and
    // changes one letter.
    const Bytes app14 = seg(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1});
    const Bytes app14Short = seg(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0});
    const Bytes app14Name = seg(0xEE, {'A', 'd', 'o', 'b', 'x', 0, 100, 0, 0, 0, 0, 1});
    // A marker may be preceded by any number of 0xFF bytes; these three stand in front of the next
    // segment's own 0xFF.
    const Bytes fill = {0xFF, 0xFF, 0xFF};
    const std::vector<Comp> ycc = {{1, 0x11, 0, 0x00}, {2, 0x11, 0, 0x00}, {3, 0x11, 0, 0x00}};
    std::vector<Case> cases = {
        {"grey", Synth{}, 0},
        {"sof1", with([](Synth& s) { s.sof = 0xC1; }), 0},
        {"arithmetic_sof9_with_huffman_tables", with([](Synth& s) { s.sof = 0xC9; }), 4001},
        {"arithmetic_progressive", with([](Synth& s) { s.sof = 0xCA; }), 4001},
        {"arithmetic_lossless", with([](Synth& s) { s.sof = 0xCB; }), 4001},
        {"progressive_dc_scan", with([](Synth& s) {
             // A progressive scan that starts at coefficient 0 carries DC alone, so the band has
             // to end at 0 as well. With the default 63 the header would be invalid for another
             // reason.
             s.sof = 0xC2;
             s.bandEnd = 0;
         }), 0},
        {"lossless", with([](Synth& s) { s.sof = 0xC3; }), 4002},
        {"hierarchical_sequential", with([](Synth& s) { s.sof = 0xC5; }), 4003},
        {"hierarchical_progressive", with([](Synth& s) { s.sof = 0xC6; }), 4003},
        {"hierarchical_lossless", with([](Synth& s) { s.sof = 0xC7; }), 4003},
        {"hierarchical_arithmetic", with([](Synth& s) { s.sof = 0xCD; }), 4003},
        {"jpg_marker", with([](Synth& s) { s.sof = 0xC8; }), -2},
        {"four_components", with([](Synth& s) {
             s.comps = {{1, 0x11, 0, 0}, {2, 0x11, 0, 0}, {3, 0x11, 0, 0}, {4, 0x11, 0, 0}};
         }), 0},
        {"two_components", with([](Synth& s) { s.comps = {{1, 0x11, 0, 0}, {2, 0x11, 0, 0}}; }), -7},
        {"five_components", with([](Synth& s) {
             // The scan names a single component because a scan header may list four at most.
             // Naming all five would put a second error into the stream beside the frame's count.
             s.comps = {{1, 0x11, 0, 0}, {2, 0x11, 0, 0}, {3, 0x11, 0, 0}, {4, 0x11, 0, 0}, {5, 0x11, 0, 0}};
             s.scan = {{1, 0x11, 0, 0}};
         }), -7},
        {"ids_1_4_5", with([&](Synth& s) { s.comps = {{1, 0x11, 0, 0}, {4, 0x11, 0, 0}, {5, 0x11, 0, 0}}; }), -7},
        {"ycc", with([&](Synth& s) { s.comps = ycc; }), 0},
        {"scan_without_every_component", with([&](Synth& s) {
             // The frame has three components and the scan one, as in a file that stores its
             // planes in separate scans.
             s.comps = ycc;
             s.scan = {ycc[0]};
         }), -7},
        {"scan_names_unknown_component", with([&](Synth& s) { s.scan = {{9, 0x11, 0, 0}}; }), -2},
        {"no_ac_table_0", with([](Synth& s) { s.acTable = false; }), -7},
        {"undefined_dc_table", with([](Synth& s) { s.comps[0].tables = 0x10; }), -2},
        {"dc_table_number_4", with([](Synth& s) { s.comps[0].tables = 0x40; }), -2},
        {"ac_table_number_5", with([](Synth& s) { s.comps[0].tables = 0x05; }), -2},
        {"undefined_ac_table_1_tolerated", with([&](Synth& s) {
             // The second component names AC table 1, which no segment defines. Unlike an
             // undefined DC table this does not stop the open, and the loop below still expects
             // all 16 rows without an error.
             s.comps = ycc;
             s.comps[1].tables = 0x01;
         }), 0},
        {"quant_table_number_4", with([](Synth& s) { s.comps[0].tq = 4; }), -2},
        {"more_than_10_blocks", with([&](Synth& s) {
             // 4 + 4 + 4 = 12 blocks in an MCU, over the limit of 10. The next case has 4 + 4 + 2
             // = 10 and must pass, so the two pin the limit from both sides.
             s.comps = {{1, 0x22, 0, 0}, {2, 0x22, 0, 0}, {3, 0x22, 0, 0}};
         }), -2},
        {"exactly_10_blocks", with([&](Synth& s) {
             s.comps = {{1, 0x22, 0, 0}, {2, 0x22, 0, 0}, {3, 0x21, 0, 0}};
         }), 0},
        {"sampling_0", with([](Synth& s) { s.comps[0].hv = 0x01; }), -2},
        {"sampling_5", with([](Synth& s) { s.comps[0].hv = 0x15; }), -2},
        {"sampling_not_dividing", with([&](Synth& s) {
             // Horizontal factors 3, 2 and 1: the largest, 3, is not a multiple of 2. The MCU has
             // just 6 blocks, which keeps the block limit out of it.
             s.comps = {{1, 0x31, 0, 0}, {2, 0x21, 0, 0}, {3, 0x11, 0, 0}};
         }), -2},
        {"height_0", with([](Synth& s) { s.height = 0; }), -2},
        {"width_0", with([](Synth& s) { s.width = 0; }), -2},
        {"height_above_32767", with([](Synth& s) { s.height = 40000; }), -2},
        {"app0_short_form", with([&](Synth& s) { s.before = app0Short; }), 0},
        {"app0_long_form", with([&](Synth& s) { s.before = app0Long; }), 0},
        {"app0_not_jfif", with([&](Synth& s) { s.before = app0Bad; }), -2},
        {"app0_version_3", with([&](Synth& s) { s.before = app0Version; }), -2},
        {"second_app0_skipped", with([&](Synth& s) {
             // The second APP0 is the one refused when it comes first (app0_not_jfif), so passing
             // here shows that the check applies to the first APP0 and later ones are stepped
             // over.
             s.before = app0Long;
             s.before.insert(s.before.end(), app0Bad.begin(), app0Bad.end());
         }), 0},
        {"app14", with([&](Synth& s) { s.before = app14; }), 0},
        {"app14_wrong_length", with([&](Synth& s) { s.before = app14Short; }), -2},
        {"app14_wrong_name", with([&](Synth& s) { s.before = app14Name; }), -2},
        {"dri_length_5", with([](Synth& s) { s.before = seg(0xDD, {0, 1, 0}); }), -2},
        {"dri", with([](Synth& s) { s.before = seg(0xDD, {0, 1}); }), 0},
        {"dqt_number_4", with([](Synth& s) {
             Bytes q = {0x04};
             q.insert(q.end(), 64, 1);
             s.before = seg(0xDB, q);
         }), -2},
        {"dht_counts_beyond_length", with([](Synth& s) {
             // No codes of one bit and five of two bits announce five symbols, but the segment
             // ends after two.
             Bytes h = {0x00, 0, 5};
             h.insert(h.end(), 14, 0);
             h.insert(h.end(), {1, 2});
             s.before = seg(0xC4, h);
         }), -2},
        {"dht_overfull_code_space", with([](Synth& s) {
             // Three codes of one bit, where just two exist. All three symbols are present, so the
             // segment length is consistent and the code space is what is wrong.
             Bytes h = {0x00, 3};
             h.insert(h.end(), 15, 0);
             h.insert(h.end(), {1, 2, 3});
             s.before = seg(0xC4, h);
         }), -2},
        {"dht_table_number_4", with([](Synth& s) {
             Bytes h = {0x04, 1};
             h.insert(h.end(), 15, 0);
             h.push_back(0);
             s.before = seg(0xC4, h);
         }), -2},
        {"dac_table_32", with([](Synth& s) { s.before = seg(0xCC, {32, 0}); }), -2},
        {"dac_accepted", with([](Synth& s) { s.before = seg(0xCC, {1, 0x11}); }), 0},
        {"fill_bytes_before_marker", with([&](Synth& s) { s.before = fill; }), 0},
        {"comment_and_unknown_app", with([](Synth& s) {
             s.before = seg(0xFE, {'h', 'i'});
             Bytes a = seg(0xE5, {1, 2, 3});
             s.before.insert(s.before.end(), a.begin(), a.end());
         }), 0},
    };
    for (const Case& c : cases) {
        Decoded d = decode(c.synth.build());
        EXPECT_EQ(d.open, c.status) << c.name;
        // An accepted stream must also decode: the number of rows is the image height of 16, not a
        // height rounded by the decoder, and the host must have seen no error.
        if (c.status == 0 && d.open == 0) {
            EXPECT_EQ(d.rows.size(), c.synth.height) << c.name;
            EXPECT_EQ(d.errors, 0u) << c.name;
        }
    }
}

TEST(JfifOpen, StartOfStreamAndMacBinary) {
    const Bytes jpeg = Synth{}.build();
    // A MacBinary header is 128 bytes, with the file type at offset 65 and the creator at 69; the
    // JPEG data start right after it.
    Bytes mac(128, 0);
    std::memcpy(mac.data() + 65, "JPEG8BIM", 8);
    Bytes wrapped = mac;
    wrapped.insert(wrapped.end(), jpeg.begin(), jpeg.end());
    EXPECT_EQ(decode(wrapped).open, 0);
    EXPECT_EQ(decode(wrapped).rows.size(), 16u);
    Bytes otherCreator = wrapped;
    // The type still reads JPEG, so this shows that the creator is checked too.
    std::memcpy(otherCreator.data() + 69, "XXXX", 4);
    EXPECT_EQ(decode(otherCreator).open, -2);
    Bytes notFfD8 = jpeg;
    notFfD8[1] = 0xD9;
    EXPECT_EQ(decode(notFfD8).open, -2);
    EXPECT_EQ(decode(Bytes{}).open, -2);
    EXPECT_EQ(decode(Bytes{0xFF}).open, -2);
    EXPECT_EQ(decode(Bytes{0xFF, 0xD8}).open, -2);
    // Markers up to the end of the file and no frame: the end reads as EOI.
    Bytes comments = {0xFF, 0xD8};
    // Each segment is 104 bytes, 5200 in all, so the search for a frame passes a good many
    // segments before the file ends.
    for (int i = 0; i < 50; ++i) {
        Bytes c = seg(0xFE, Bytes(100, 'x'));
        comments.insert(comments.end(), c.begin(), c.end());
    }
    EXPECT_EQ(decode(comments).open, -2);
    // The comment claims a length of 0xFFF0 (65520) and the file ends after one byte of it, so
    // skipping the segment runs past the end.
    Bytes cutSegment = {0xFF, 0xD8, 0xFF, 0xFE, 0xFF, 0xF0, 'a'};
    EXPECT_EQ(decode(cutSegment).open, -2);
}

TEST(JfifSection, HeaderAndFlatRows) {
    Synth grey;
    // Five rows are fewer than one set of 8, and 9 columns need a second block across, so both
    // edges are cut inside a block.
    grey.height = 5;
    grey.width = 9;
    Decoded d = decode(grey.build());
    ASSERT_EQ(d.open, 0);
    EXPECT_EQ(d.header.size, 52u);
    EXPECT_EQ(d.header.flags, uint32_t(kBitmapGreyScale));
    EXPECT_EQ(d.header.height, 8u);  // raised to the rows of a set
    EXPECT_EQ(d.header.bandRows, 8u);
    EXPECT_EQ(d.header.width, 9u);
    EXPECT_EQ(d.header.bitsPerPixel, 8u);
    EXPECT_EQ(d.header.xDpi, 72u);
    ASSERT_EQ(d.rows.size(), 5u);
    for (const Bytes& r : d.rows)
        for (size_t x = 0; x < 9; ++x) EXPECT_EQ(r[x], 128);
    // Code 8 follows a row when more are to come and code 2 takes its place after the last one:
    // four eights and a two for five rows.
    EXPECT_EQ(d.breaks, (std::vector<uint32_t>{8, 8, 8, 8, 2}));

    Synth ycc;
    // Sampling 0x22 over 0x11 makes sets of 16 rows. The 20 rows need two sets, and since 20 is
    // already more than 16 the header height is not raised as it was for the grey image.
    ycc.comps = {{1, 0x22, 0, 0}, {2, 0x11, 0, 0}, {3, 0x11, 0, 0}};
    ycc.height = 20;
    ycc.width = 7;
    d = decode(ycc.build());
    ASSERT_EQ(d.open, 0);
    EXPECT_EQ(d.header.flags, uint32_t(kBitmapRgb24));
    EXPECT_EQ(d.header.bitsPerPixel, 24u);
    EXPECT_EQ(d.header.bandRows, 16u);
    EXPECT_EQ(d.header.height, 20u);
    ASSERT_EQ(d.rows.size(), 20u);
    // Row 19 lies in the second set. Flat 128 in all three planes comes out of the colour
    // conversion as 129, 127, 129, which sets it apart from the plain 128 of the stream without
    // conversion below.
    EXPECT_EQ(d.rows[19][0], 129);
    EXPECT_EQ(d.rows[19][1], 127);
    EXPECT_EQ(d.rows[19][2], 129);

    // APP14 with transform 0: the planes are passed through as R, G, B.
    Synth rgb = ycc;
    rgb.before = seg(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0});
    d = decode(rgb.build());
    ASSERT_EQ(d.open, 0);
    EXPECT_EQ(d.rows[0][0], 128);
    EXPECT_EQ(d.rows[0][1], 128);
}

// ---- encoded images ----------------------------------------------------

Bytes encoded(const tjtest::Image& img, const tjtest::Sampling& sampling, uint16_t restart = 0) {
    // A failed encode is recorded with its message and the function still returns, so the caller
    // goes on with whatever bytes there are. A restart interval is counted in MCUs.
    tjtest::JpegOptions opt;
    opt.sampling = sampling;
    opt.restartInterval = restart;
    tjtest::EncodedJpeg out;
    std::string err;
    EXPECT_TRUE(tjtest::encodeJpeg(img, opt, &out, &err)) << err;
    return out.bytes;
}

struct Fixture {
    const char* name;
    Bytes bytes;
};

// Other tests take entries by index, 1 for its sets of 16 rows and 3 for its restarts, so add new
// images at the end. The heights leave the last set partly filled, for example 45 = 2 * 16 + 13.
std::vector<Fixture> fixtures() {
    return {
        {"grey_1x1", encoded(tjtest::greyImage(21, 29), {{1, 1}})},
        {"grey_2x2_sets_of_two_mcu_rows", encoded(tjtest::greyImage(24, 45), {{2, 2}})},
        {"grey_1x4", encoded(tjtest::greyImage(17, 70), {{1, 4}})},
        {"rgb_420_restarts", encoded(tjtest::photoRgb(35, 41), tjtest::kSampling420, 3)},
        {"rgb_440", encoded(tjtest::photoRgb(19, 50), tjtest::kSampling440)},
    };
}

TEST(JfifRead, OneRowPerReadMatchesOneCall) {
    for (const Fixture& f : fixtures()) {
        Decoded all = decode(f.bytes);
        ASSERT_EQ(all.open, 0) << f.name;
        auto file = tjhost::memoryFile(f.bytes);
        tjhost::Stream s(filter(), file->handle(), kJfif);
        ASSERT_EQ(s.open(), 0);
        ASSERT_EQ(s.section(), 0);
        s.rowsPerRead = 1;
        size_t calls = 0;
        // The limit of 1000 calls ends the test if the section never reports that it is done; the
        // largest image here has 70 rows.
        while (!s.sectionDone() && calls < 1000) {
            size_t before = s.current.rows.size();
            ASSERT_EQ(s.read(), 0);
            ++calls;
            EXPECT_EQ(s.current.rows.size(), before + 1) << f.name << " call " << calls;
        }
        EXPECT_EQ(s.current.rows, all.rows) << f.name;
        EXPECT_EQ(s.current.breaks.back(), 2u);
        // For the 29-row image that is 28 eights, with the single 2 checked just above as the last
        // code.
        EXPECT_EQ(std::count(s.current.breaks.begin(), s.current.breaks.end(), 8u),
                  ptrdiff_t(all.rows.size()) - 1);
        // A read after the last row delivers nothing and signals nothing.
        size_t breaks = s.current.breaks.size();
        EXPECT_EQ(s.read(), 0);
        EXPECT_EQ(s.current.rows.size(), all.rows.size());
        EXPECT_EQ(s.current.breaks.size(), breaks);
        s.close();
    }
}

TEST(JfifRead, OddAnswerDoesNotStopPendingRows) {
    // Rows pending from an interrupted emission: an answer of 5 to code 8
    // does not stop them, and after the last pending row it ends the call.
    const Bytes bytes = fixtures()[1].bytes;  // sets of 16 rows
    Decoded all = decode(bytes);
    auto file = tjhost::memoryFile(bytes);
    tjhost::Stream s(filter(), file->handle(), kJfif);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    // Stopping after 3 rows of a 16-row set leaves 13 decoded rows pending for the next read.
    s.rowsPerRead = 3;
    ASSERT_EQ(s.read(), 0);  // rows 0..2, stop answered 1
    ASSERT_EQ(s.current.rows.size(), 3u);
    // The host now asks to stop after a single row, but with the answer 5. The 13 pending rows
    // come all the same, 3 + 13 = 16, and the call ends there instead of going on to the next set.
    s.rowsPerRead = 1;
    s.stopAnswer = 5;
    ASSERT_EQ(s.read(), 0);
    EXPECT_EQ(s.current.rows.size(), 16u);  // the rest of the first set only
    // Back to the ordinary answer and no row limit, so that the remaining rows can be compared
    // with the undisturbed decode.
    s.stopAnswer = 1;
    s.rowsPerRead = 0;
    ASSERT_EQ(s.readAll(), 0);
    EXPECT_EQ(s.current.rows, all.rows);
    s.close();
}

TEST(JfifPositions, SeekAnywhereRepeatsTheRows) {
    for (const Fixture& f : fixtures()) {
        Decoded all = decode(f.bytes);
        ASSERT_EQ(all.open, 0);
        const size_t height = all.rows.size();
        auto file = tjhost::memoryFile(f.bytes);
        tjhost::Stream s(filter(), file->handle(), kJfif);
        ASSERT_EQ(s.open(), 0);
        ASSERT_EQ(s.section(), 0);
        // A position before every read of one row: first row, inside row
        // sets, at set boundaries, and after interrupted emissions.
        std::vector<std::pair<size_t, Bytes>> positions;
        s.rowsPerRead = 1;
        while (!s.sectionDone() && positions.size() < 1000) {
            // The number of rows read so far is also the index of the row the next read gives, so
            // each saved position is paired with the row it must lead to.
            positions.emplace_back(s.current.rows.size(), s.position());
            ASSERT_EQ(s.read(), 0);
        }
        positions.emplace_back(s.current.rows.size(), s.position());  // at the end
        ASSERT_EQ(s.current.rows.size(), height);
        // Visit the positions backwards, then in a stride forwards, reading a
        // few rows (or all remaining) from each.
        std::vector<size_t> order;
        // Going backwards makes each seek return to data already passed; the stride of 5
        // afterwards makes seeks jump ahead as well.
        for (size_t i = positions.size(); i-- > 0;) order.push_back(i);
        for (size_t i = 0; i < positions.size(); i += 5) order.push_back(i);
        for (size_t idx : order) {
            const size_t row = positions[idx].first;
            ASSERT_EQ(s.seek(positions[idx].second), 0);
            // Rows read after the seek are appended to the same list, so their place in it no
            // longer equals their row number. Taking the size after the seek marks where this
            // visit's rows begin.
            size_t start = s.current.rows.size();
            // Visits differ in pace and length by index. Index 5 reads 2 rows at a time and wants
            // at most 20; index 6 reads 3 at a time and goes on to the last row. For the position
            // at the end want is 0, so just the seek is tested.
            s.rowsPerRead = 1 + uint32_t(idx % 4);
            size_t want = (idx % 3 == 0) ? height - row : std::min<size_t>(height - row, 20);
            while (s.current.rows.size() - start < want) {
                size_t before = s.current.rows.size();
                ASSERT_EQ(s.read(), 0);
                // A read without a new row leaves the loop, and the check below then reports the
                // fixture and row instead of the test hanging. A read may also overshoot, which is
                // why that check is not for equality.
                if (s.current.rows.size() == before) break;
            }
            ASSERT_GE(s.current.rows.size() - start, want) << f.name << " from row " << row;
            for (size_t k = 0; k < want; ++k)
                ASSERT_EQ(s.current.rows[start + k], all.rows[row + k])
                    << f.name << ": seek to row " << row << ", row " << row + k;
        }
        s.close();
    }
}

TEST(JfifPositions, SeekAfterMovingTheFileReloadsTheBuffer) {
    // A big enough file for several buffer loads; the seek to the position
    // just taken only reloads the buffer.
    const Bytes bytes = encoded(tjtest::noise(120, 96, 3), tjtest::kSampling444);
    // Guards the premise of the test: should the encoder make this image much smaller, one buffer
    // load might hold it all and nothing would be reloaded.
    ASSERT_GT(bytes.size(), 9000u);
    Decoded all = decode(bytes);
    auto file = tjhost::memoryFile(bytes);
    tjhost::Stream s(filter(), file->handle(), kJfif);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    // 37 = 4 * 8 + 5, so the position lies inside the fifth set of 8 rows.
    s.rowsPerRead = 37;
    ASSERT_EQ(s.read(), 0);
    Bytes pos = s.position();
    // The position was taken before this move. If the seek relied on the file still standing where
    // the decoder left it, the following loads would bring in bytes from the start.
    file->seek(0, 0);  // the host moved the file
    ASSERT_EQ(s.seek(pos), 0);
    s.rowsPerRead = 0;
    ASSERT_EQ(s.readAll(), 0);
    EXPECT_EQ(s.current.rows, all.rows);
    s.close();
}

// ---- restarts, damage, exhaustion ----------------------------------------

constexpr size_t kNone = ~size_t(0);

// Returns the index of the 0xFF; the code is one further on. Within entropy-coded data a 0xFF that
// belongs to the data is followed by 0, so a search from the SOS for a restart marker cannot hit
// ordinary data. Header bytes give no such guarantee.
size_t findMarker(const Bytes& b, size_t from, uint8_t code) {
    for (size_t i = from; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == code) return i;
    return kNone;
}

TEST(JfifRestart, MisnumberedMarkerResynchronises) {
    // 64 x 80 grey, one restart interval per MCU row (8 rows). The marker
    // before interval 3 (RST2) is changed to RST4: intervals 3 and 4 decode
    // from zero bits, interval 5 takes interval 3's data, and from interval 6
    // on the rows are right again.
    tjtest::JpegOptions opt;
    opt.sampling = {{1, 1}};
    opt.restartInterval = 8;
    Bytes bytes = tjtest::encodeJpeg(tjtest::greyImage(64, 80), opt);
    ASSERT_FALSE(bytes.empty());
    Decoded good = decode(bytes);
    ASSERT_EQ(good.rows.size(), 80u);
    // The search for RST2 starts here, so that table bytes before the scan cannot be taken for it.
    size_t sos = findMarker(bytes, 2, 0xDA);
    size_t rst2 = findMarker(bytes, sos, 0xD2);
    ASSERT_NE(rst2, kNone);
    bytes[rst2 + 1] = 0xD4;
    Decoded bad = decode(bytes);
    ASSERT_EQ(bad.rows.size(), 80u);
    for (size_t r = 0; r < 24; ++r) EXPECT_EQ(bad.rows[r], good.rows[r]) << r;
    bool differs = false;
    // Intervals 3 to 5. What the damaged rows hold is not fixed, just that they are not all right;
    // without this the test would also pass if the change had no effect.
    for (size_t r = 24; r < 48; ++r) differs |= bad.rows[r] != good.rows[r];
    EXPECT_TRUE(differs);
    for (size_t r = 48; r < 80; ++r) EXPECT_EQ(bad.rows[r], good.rows[r]) << r;
    EXPECT_EQ(bad.breaks.back(), 2u);
}

TEST(JfifDamage, TruncatedAndCorruptedDataEndInAStatusOrAWholeImage) {
    for (const Fixture& f : fixtures()) {
        const Bytes& b = f.bytes;
        std::vector<Bytes> damaged;
        // Some 60 cuts spread over the file, beginning with an empty one and including cuts inside
        // the headers.
        for (size_t cut = 0; cut < b.size(); cut += 1 + b.size() / 60) damaged.emplace_back(b.begin(), b.begin() + ptrdiff_t(cut));
        size_t sos = findMarker(b, 2, 0xDA);
        // An SOS segment with three components takes 14 bytes, so this is the first byte of
        // entropy data; with one component it takes 10 and the damage starts 4 bytes into the
        // data.
        for (size_t i = sos + 14; i < b.size(); i += 1 + b.size() / 25) {
            Bytes x = b;
            x[i] ^= 0x5A;
            damaged.push_back(x);
            Bytes m = b;
            m[i] = 0xFF;
            // i % 10 runs through 0xD0 to 0xD9, so restart markers, SOI and EOI turn up in places
            // where none belongs.
            if (i + 1 < m.size()) m[i + 1] = uint8_t(0xD0 + i % 10);  // RSTn, SOI, EOI
            damaged.push_back(m);
        }
        // Damage to the headers, from just after SOI. The sum wraps at 256, so the byte always
        // changes.
        for (size_t i = 2; i < sos + 14 && i < b.size(); i += 3) {
            Bytes x = b;
            x[i] = uint8_t(x[i] + 0x77);
            damaged.push_back(x);
        }
        for (const Bytes& d : damaged) {
            Decoded r = decode(d, 7, true);
            if (r.open != 0) {
                EXPECT_TRUE(r.open == -2 || r.open == -7) << f.name << " status " << r.open;
                continue;
            }
            // Data the end of the file cuts short are reported, once.
            EXPECT_LE(r.statuses.size(), 1u) << f.name;
            for (int16_t st : r.statuses) EXPECT_EQ(st, kStatusJpegCut) << f.name;
            // The host's error count must match the statuses the reads returned: neither may
            // report a cut without the other.
            EXPECT_EQ(r.errors, r.statuses.size()) << f.name;
            // Headers may be damaged into another size: whatever it is, every
            // row arrives and the end is signalled.
            if (r.errors <= 1) {
                EXPECT_GE(r.rows.size(), 1u) << f.name;
                // An upper bound and not equality, because the header height is raised to a full
                // set: an image of 5 rows announces 8.
                EXPECT_LE(r.rows.size(), size_t(r.header.height)) << f.name;
                ASSERT_FALSE(r.breaks.empty()) << f.name;
                EXPECT_EQ(r.breaks.back(), 2u) << f.name;
            }
        }
    }
}

TEST(JfifDamage, ExhaustedMemoryStopsTheImage) {
    const Bytes bytes = fixtures()[3].bytes;
    const size_t height = decode(bytes).rows.size();
    for (uint32_t budget = 0; budget < 40; ++budget) {
        auto file = tjhost::memoryFile(bytes);
        tjhost::Stream s(filter(), file->handle(), kJfif);
        ASSERT_EQ(s.open(), 0);
        // The limit is set between open and section, so the open has already succeeded and what
        // follows is what runs short. Raising the budget step by step moves the point of failure
        // through the later work.
        JpegDecoder& js = Jpeg(s.record());
        js.alloc_limited = 1;
        js.alloc_budget = budget;
        ASSERT_EQ(s.section(), 0);
        // Running out does not show in the returned status, which stays 0; it shows in the missing
        // rows and the host's error count.
        ASSERT_EQ(s.readAll(), 0);
        // All or nothing: an image that falls short of its full height must have delivered no row
        // at all and signalled at least one error.
        if (s.current.rows.size() != height) {
            EXPECT_EQ(s.current.rows.size(), 0u) << budget;
            EXPECT_GE(s.current.errors, 1u) << budget;
        }
        s.close();
    }
}

}  // namespace
