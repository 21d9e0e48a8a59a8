/*
 * Image validation and defaults: each refusal, the order of the rules, the
 * defaults filled in, the byte-count repair at the end of the data, the
 * split of a single PackBits strip and the StripByteCounts built for files
 * that leave it out.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/tiff_writer.h"
#include "base/status.h"
#include "tiff_fixture.h"

using namespace tjtest;
using tifftest::first16;
using tifftest::first32;
using tifftest::Stream;
using tifftest::valueAt;

namespace {

using Edit = std::function<void(Ifd&)>;

// An 8 x 4 grey image of one 32-byte strip, changed by the edit, read and
// validated. fileSize, when given, pads or cuts the file to that size.
struct Checked {
    // The edit runs on the finished base directory, so it can replace or erase a tag set here, and
    // the directory is read as the last step. A test therefore sees the fields only after
    // validation has filled in defaults and repaired counts, even when the status is a refusal.
    Checked(const Edit& edit, size_t fileSize = 0, bool big = false, uint32_t lead = 0) {
        TiffWriter w(big);
        if (lead) w.setLeadingHeader(lead);
        Ifd& d = w.addIfd();
        d.set(254, kLong, {0});
        d.set(256, kShort, {8});
        d.set(257, kShort, {4});
        d.set(258, kShort, {8});
        d.set(262, kShort, {1});
        // 8 pixels x 4 rows x 1 byte make the 32 bytes. An edit that changes the width, depth or
        // sample count does not resize this strip; the tests compare fields and status, not
        // pixels.
        d.setStrips({std::vector<uint8_t>(32, 0x11)});
        edit(d);
        std::vector<uint8_t> bytes = w.finish();
        // The size is counted from the TIFF start, so the leading header is added on top. With a
        // lead of 30 and a fileSize of 50008 the file is 50038 bytes long, and offsets inside the
        // TIFF still end at 50008. Bytes added by the resize are zero.
        if (fileSize) bytes.resize(lead + fileSize);
        stream = std::make_unique<Stream>(std::move(bytes), lead);
        // The writer puts the first directory at offset 8, straight after the classic header, and
        // offsets are relative to the TIFF start, so 8 holds behind a leading header too. The mark
        // must match the order the writer used.
        status = stream->readIfd(8, tifftest::mark(big));
    }
    Imag& m() { return stream->imag(); }
    // The reference points into the record owned by stream, so it is good only while this Checked
    // lives.
    const TField& slot(uint16_t s) { return stream->imag().fields[s]; }
    // Held by pointer because the bytes exist only after the edit has run in the constructor body.
    // It owns the file and the record that m() and slot() refer to.
    std::unique_ptr<Stream> stream;
    int16_t status;
};

// SHORT i of a field's inlineValues (also for a slot never filled).
uint16_t InlineShort(const TField& f, int i) {
    // Neither present, type nor count is consulted, so a default written into a slot whose tag is
    // absent can be read as well. The value is in machine order, whatever the order of the file.
    uint16_t v;
    std::memcpy(&v, f.inlineValues + 2 * i, 2);
    return v;
}

Edit Set(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
    // Captured by copy: the edit is run later, inside the Checked constructor, when the arguments
    // of this call may be gone.
    return [=](Ifd& d) { d.set(tag, type, values); };
}
Edit Erase(uint16_t tag) {
    return [=](Ifd& d) { d.erase(tag); };
}
Edit All(std::vector<Edit> edits) {
    // The edits run in the order given, so a later one sees and can override what an earlier one
    // set.
    return [=](Ifd& d) {
        for (const Edit& e : edits) e(d);
    };
}

}  // namespace

// One edit per case, and the exact status it must give. Tag 999 in the "valid" case touches none
// of the fields the base image sets, so that case shows that the unedited image passes.
TEST(TiffCheck, RefusalsAndAcceptances) {
    // Fax rows are limited for T.6 and 2-D T.4: 40000 one-bit pixels are 5000 bytes and give 16,
    // while 32768 pixels are 4096 bytes and pass. 1-D T.4 and uncompressed data take the same 5000
    // bytes. Tile rows have their own code: 6000000 pixels x 3 bytes is above 8 MiB and gives 20,
    // where a strip row of that size gives 14. A tile 3 pixels wide at 4 bits is 12 bits, not
    // whole bytes, and also gives 20.
    struct Case {
        const char* name;
        // The row limit also covers the delivered row, not just the stored one. 17000000 two-bit
        // pixels take 4250000 bytes stored but 17000000 at a byte per sample, above 8388608, so
        // they are refused. Five one-bit samples x 2000000 pixels come to 10000000 and are refused
        // as well. One-bit grey is measured as stored: 60000000 pixels are 7500000 bytes and pass.
        Edit edit;
        // 0 means accepted; other values name the rule that refused the image. Several rules can
        // share one code, as 16 does for width 0 and for fax rows that are too long.
        int16_t status;
    } cases[] = {
        {"valid", Set(999, kShort, {0}), 0},
        {"no width", Erase(256), 4},
        {"no length", Erase(257), 5},
        {"width 0", Set(256, kShort, {0}), 16},
        {"length 0", Set(257, kShort, {0}), 17},
        {"no strips", All({Erase(273), Erase(279)}), 6},
        {"empty strip list", Set(273, kLong, {}), 6},
        {"JPEG without strips", All({Erase(273), Erase(279), Set(259, kShort, {7})}), 0},
        {"tiles", All({Erase(273), Erase(279), Set(322, kShort, {16}), Set(323, kShort, {16}),
                       Set(324, kLong, {8}), Set(325, kLong, {32})}), 0},
        {"tiles under the strip tags", All({Set(322, kShort, {16}), Set(323, kShort, {16})}), 0},
        {"tiles listed nowhere", All({Erase(273), Erase(279), Set(322, kShort, {16}),
                                      Set(323, kShort, {16})}), 7},
        {"tiles without byte counts", All({Erase(273), Erase(279), Set(322, kShort, {16}),
                                           Set(323, kShort, {16}), Set(324, kLong, {8})}), 15},
        {"tile length missing", All({Set(322, kShort, {16})}), 20},
        {"tile width 0", All({Set(322, kShort, {0}), Set(323, kShort, {16})}), 20},
        {"tile columns off a byte", All({Set(258, kShort, {4}), Set(322, kShort, {3}),
                                         Set(323, kShort, {16})}), 20},
        {"tile row above 65535 bytes", All({Set(277, kShort, {3}), Set(262, kShort, {2}),
                                            Set(258, kShort, {8, 8, 8}), Set(322, kShort, {32768}),
                                            Set(323, kShort, {16})}), 0},
        {"tile row above 8 MiB", All({Set(277, kShort, {3}), Set(262, kShort, {2}),
                                       Set(258, kShort, {8, 8, 8}), Set(322, kLong, {6000000}),
                                       Set(323, kShort, {16})}), 20},
        {"JPEG tiles only", All({Erase(273), Erase(279), Set(259, kShort, {7}),
                                 Set(324, kLong, {8})}), 7},
        {"2 bits", Set(258, kShort, {2}), 0},
        {"12 bits", Set(258, kShort, {12}), 0},
        {"16 bits", Set(258, kShort, {16}), 0},
        {"32 bits", Set(258, kShort, {32}), 0},
        {"17 bits", Set(258, kShort, {17}), 0},
        {"24 bits", Set(258, kShort, {24}), 0},
        {"64 bits", Set(258, kShort, {64}), 0},
        {"33 bits", Set(258, kShort, {33}), 12},
        {"48 bits", Set(258, kShort, {48}), 12},
        {"palette 16 bits", All({Set(262, kShort, {3}), Set(258, kShort, {16})}), 0},
        {"palette 17 bits", All({Set(262, kShort, {3}), Set(258, kShort, {17})}), 12},
        {"signed samples", Set(339, kShort, {2}), 0},
        {"floating-point samples", All({Set(258, kShort, {32}), Set(339, kShort, {3})}), 0},
        {"floating-point samples of 8 bits", All({Set(258, kShort, {8}), Set(339, kShort, {3})}), 12},
        {"floating-point palette", All({Set(262, kShort, {3}), Set(258, kShort, {16}), Set(339, kShort, {3})}), 21},
        {"floating-point predictor", All({Set(258, kShort, {32}), Set(339, kShort, {3}), Set(317, kShort, {3})}), 0},
        {"floating-point predictor on integers", All({Set(258, kShort, {32}), Set(317, kShort, {3})}), 10},
        {"complex samples", All({Set(258, kShort, {16}), Set(339, kShort, {5})}), 21},
        {"6 bits", Set(258, kShort, {6}), 0},
        {"mixed sample depths", All({Set(277, kShort, {3}), Set(262, kShort, {2}),
                                     Set(258, kShort, {8, 8, 16})}), 12},
        {"planar 2, 3 samples", All({Set(277, kShort, {3}), Set(262, kShort, {2}),
                                     Set(258, kShort, {8, 8, 8}), Set(284, kShort, {2})}), 0},
        {"planar 3", All({Set(277, kShort, {3}), Set(262, kShort, {2}),
                          Set(258, kShort, {8, 8, 8}), Set(284, kShort, {3})}), 11},
        {"planar 2, palette", All({Set(277, kShort, {2}), Set(262, kShort, {3}),
                                   Set(258, kShort, {8, 8}), Set(284, kShort, {2})}), 11},
        {"planar 2, JPEG", All({Set(277, kShort, {3}), Set(262, kShort, {2}), Set(259, kShort, {7}),
                                Set(258, kShort, {8, 8, 8}), Set(284, kShort, {2})}), 0},
        {"planar 2, old-style JPEG", All({Set(277, kShort, {3}), Set(262, kShort, {2}), Set(259, kShort, {6}),
                                          Set(258, kShort, {8, 8, 8}), Set(284, kShort, {2})}), 11},
        {"planar 2, YCbCr JPEG", All({Set(277, kShort, {3}), Set(262, kShort, {6}), Set(259, kShort, {7}),
                                      Set(258, kShort, {8, 8, 8}), Set(284, kShort, {2})}), 11},
        {"planar 2, 1 sample", Set(284, kShort, {2}), 0},
        {"photometric 4", Set(262, kShort, {4}), 9},
        {"photometric 5", All({Set(262, kShort, {5}), Set(277, kShort, {4})}), 0},
        {"photometric absent", Erase(262), 0},
        {"YCbCr uncompressed", All({Set(262, kShort, {6}), Set(277, kShort, {3})}), 0},
        {"YCbCr LZW", All({Set(262, kShort, {6}), Set(277, kShort, {3}),
                           Set(259, kShort, {5})}), 0},
        {"YCbCr 4 bits", All({Set(262, kShort, {6}), Set(277, kShort, {3}),
                              Set(258, kShort, {4, 4, 4})}), 13},
        {"YCbCr one sample", Set(262, kShort, {6}), 13},
        {"YCbCr subsampling 3", All({Set(262, kShort, {6}), Set(277, kShort, {3}),
                                     Set(530, kShort, {3, 1})}), 13},
        {"YCbCr subsampling 1 x 2", All({Set(262, kShort, {6}), Set(277, kShort, {3}),
                                         Set(530, kShort, {1, 2})}), 13},
        {"YCbCr with the predictor", All({Set(262, kShort, {6}), Set(277, kShort, {3}),
                                          Set(317, kShort, {2})}), 18},
        {"YCbCr JPEG", All({Set(262, kShort, {6}), Set(277, kShort, {3}),
                            Set(259, kShort, {7})}), 0},
        {"Deflate", Set(259, kShort, {8}), 0},
        {"Adobe Deflate", Set(259, kShort, {32946}), 0},
        {"JPEG 2000", Set(259, kShort, {34712}), 8},
        {"LZMA", Set(259, kShort, {34925}), 0},
        {"JBIG of 8-bit samples", Set(259, kShort, {34661}), 44},
        {"ZSTD", Set(259, kShort, {50000}), 0},
        {"LERC", Set(259, kShort, {34887}), 8},
        {"compression 0", Set(259, kShort, {0}), 8},
        {"LZW", Set(259, kShort, {5}), 0},
        {"PackBits", Set(259, kShort, {32773}), 0},
        {"predictor 2, 4 bits", All({Set(317, kShort, {2}), Set(258, kShort, {4})}), 0},
        {"predictor 2, 16 bits", All({Set(317, kShort, {2}), Set(258, kShort, {16})}), 0},
        {"predictor 2, 8 bits", Set(317, kShort, {2}), 0},
        {"predictor 3", Set(317, kShort, {3}), 10},
        {"T.6 5000-byte rows", All({Set(259, kShort, {4}), Set(258, kShort, {1}),
                                    Set(256, kShort, {40000})}), 16},
        {"T.4 2-D 5000-byte rows", All({Set(259, kShort, {3}), Set(258, kShort, {1}),
                                        Set(292, kLong, {1}), Set(256, kShort, {40000})}), 16},
        {"T.4 1-D 5000-byte rows", All({Set(259, kShort, {3}), Set(258, kShort, {1}),
                                        Set(292, kLong, {0}), Set(256, kShort, {40000})}), 0},
        {"uncompressed 5000-byte rows", All({Set(258, kShort, {1}), Set(256, kShort, {40000})}), 0},
        {"T.6 4096-byte rows", All({Set(259, kShort, {4}), Set(258, kShort, {1}),
                                    Set(256, kShort, {32768})}), 0},
        {"rows above 65535 bytes", All({Set(256, kShort, {65535}), Set(277, kShort, {3}),
                                        Set(262, kShort, {2}), Set(258, kShort, {8, 8, 8})}), 0},
        {"rows above 8 MiB", All({Set(256, kLong, {6000000}), Set(277, kShort, {3}),
                                   Set(262, kShort, {2}), Set(258, kShort, {8, 8, 8})}), 14},
        {"2-bit rows above 8 MiB delivered", All({Set(256, kLong, {17000000}), Set(258, kShort, {2})}), 14},
        {"1-bit RGB and extra samples above 8 MiB delivered",
         All({Set(256, kLong, {2000000}), Set(262, kShort, {2}), Set(277, kShort, {5}),
              Set(258, kShort, {1, 1, 1, 1, 1})}), 14},
        {"4-bit CMYK above 8 MiB delivered", All({Set(256, kLong, {2200000}), Set(262, kShort, {5}),
                                                  Set(277, kShort, {4}), Set(258, kShort, {4, 4, 4, 4})}), 14},
        {"1-bit RGB of three samples delivered as stored",
         All({Set(256, kLong, {2000000}), Set(262, kShort, {2}), Set(277, kShort, {3}), Set(258, kShort, {1, 1, 1})}), 0},
        {"1-bit grey delivered as stored", All({Set(256, kLong, {60000000}), Set(258, kShort, {1})}), 0},
        {"rows of 65535 bytes", Set(256, kShort, {65535}), 0},
        {"no samples", Set(277, kShort, {0}), 14},
        {"fewer byte counts than strips", Set(273, kLong, {8, 9}), 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file and record for each case, so no field or status carries over from the one
        // before.
        Checked r(c.edit);
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch; the trace names
        // the case that failed.
        EXPECT_EQ(r.status, c.status);
    }
}

// Pins the order of the checks, which callers see as the status when an image breaks more than one
// rule. The order does not follow the numbers: short byte counts (15) win over the row size (14),
// and the depth (12) wins over the photometric value (9). Moving a check in the validator can
// change results here without changing which images are accepted.
TEST(TiffCheck, TheFirstRuleBrokenIsTheResult) {
    struct Case {
        const char* name;
        Edit edit;
        // The last three fax cases separate neighbouring checks. 70000000 one-bit pixels are
        // 8750000 bytes, above 8 MiB, so 14 comes before the fax width rule. 65536 pixels are 8192
        // bytes, within 8 MiB but above 4096, so the row size passes and 16 is the result. With 9
        // samples per pixel the fax sample check answers 6000 before either.
        int16_t status;
    } cases[] = {
        {"width and strips", All({Erase(256), Erase(273), Erase(279)}), 4},
        {"length and width 0", All({Erase(257), Set(256, kShort, {0})}), 5},
        {"width 0 and length 0", All({Set(256, kShort, {0}), Set(257, kShort, {0})}), 16},
        {"strips and depth", All({Erase(273), Erase(279), Set(258, kShort, {16})}), 6},
        {"depth and photometric", All({Set(258, kShort, {48}), Set(262, kShort, {4})}), 12},
        {"planar and photometric", All({Set(277, kShort, {3}), Set(284, kShort, {2}),
                                        Set(262, kShort, {4})}), 11},
        {"photometric and compression", All({Set(262, kShort, {4}), Set(259, kShort, {8})}), 9},
        {"YCbCr and compression", All({Set(262, kShort, {6}), Set(259, kShort, {8})}), 13},
        {"compression and predictor", All({Set(259, kShort, {34712}), Set(317, kShort, {3})}), 8},
        {"predictor and T.6 width", All({Set(317, kShort, {3}), Set(259, kShort, {4}),
                                         Set(258, kShort, {1}), Set(256, kShort, {40000})}), 10},
        {"byte counts and row size", All({Set(273, kLong, {8, 9}), Set(277, kShort, {0})}), 15},
        {"fax samples and row size", All({Set(259, kShort, {4}), Set(258, kShort, {1}),
                                          Set(256, kLong, {20000000}), Set(277, kShort, {9})}), 6000},
        {"row size and T.6 width", All({Set(259, kShort, {4}), Set(258, kShort, {1}),
                                        Set(256, kLong, {70000000})}), 14},
        {"T.6 width after the row size", All({Set(259, kShort, {4}), Set(258, kShort, {1}),
                                              Set(256, kLong, {65536})}), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Checked r(c.edit);
        EXPECT_EQ(r.status, c.status);
    }
}

// Run in both byte orders because the defaults and figures must come out in machine order
// whichever way the file was written.
TEST(TiffCheck, DefaultsAndFiguresInBothOrders) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        // Absent tags: the defaults stand, RowsPerStrip becomes ImageLength.
        Checked plain(Set(999, kShort, {0}), 0, big);
        ASSERT_EQ(plain.status, 0);
        EXPECT_EQ(first16(plain.slot(kSlotCompression)), 1);
        EXPECT_EQ(first16(plain.slot(kSlotSamplesPerPixel)), 1);
        EXPECT_EQ(first16(plain.slot(kSlotPredictor)), 1);
        // The image has 4 rows, and its one strip covers them.
        EXPECT_EQ(first16(plain.slot(kSlotRowsPerStrip)), 4);
        // 8 pixels x 1 sample x 8 bits / 8.
        EXPECT_EQ(plain.m().bytesPerRow, 8);
        EXPECT_EQ(plain.m().stripCount, 1);
        EXPECT_EQ(plain.m().stripTablesComplete, 1);
        EXPECT_EQ(plain.m().byteOrder, tifftest::mark(big));
        EXPECT_EQ(plain.m().version, 42);

        Checked fax(All({Set(256, kShort, {1728}), Set(258, kShort, {1})}), 0, big);
        // 1728 pixels x 1 bit / 8 = 216, so bytesPerRow is the packed size.
        EXPECT_EQ(fax.m().bytesPerRow, 216);

        // JPEG: a zero or missing YCbCrSubSampling value becomes 2.
        Checked jpeg(Set(259, kShort, {6}), 0, big);
        EXPECT_EQ(InlineShort(jpeg.slot(kSlotYCbCrSubSampling), 0), 2);
        EXPECT_EQ(InlineShort(jpeg.slot(kSlotYCbCrSubSampling), 1), 2);
        // The default goes into inlineValues only. present stays 0, so code that asks whether the
        // file carried the tag still gets no.
        EXPECT_EQ(jpeg.slot(kSlotYCbCrSubSampling).present, 0);
        Checked halfJpeg(All({Set(259, kShort, {7}), Set(530, kShort, {1, 0})}), 0, big);
        // The two values are repaired one by one: the 1 from the file stays and just the 0 becomes
        // 2.
        EXPECT_EQ(InlineShort(halfJpeg.slot(kSlotYCbCrSubSampling), 0), 1);
        EXPECT_EQ(InlineShort(halfJpeg.slot(kSlotYCbCrSubSampling), 1), 2);
        // Without JPEG compression the 0 is left as the file has it.
        Checked notJpeg(Set(530, kShort, {1, 0}));
        EXPECT_EQ(InlineShort(notJpeg.slot(kSlotYCbCrSubSampling), 1), 0);
    }
}

// A RowsPerStrip of 0 or above ImageLength becomes ImageLength; a value from 1 up to ImageLength
// is kept. The value 1 is kept even though two strips of one row cannot hold 3000 rows, so the
// field is not checked against the number of strips.
TEST(TiffCheck, RowsPerStripDefaults) {
    // Several strips of a 3000-row image; data of 3000 rows x 1 byte.
    auto strips = [](uint32_t rps) {
        // rps is captured by value, since the returned edit outlives this call.
        return [rps](Ifd& d) {
            d.set(256, kShort, {8});
            d.set(258, kShort, {1});
            d.set(257, kShort, {3000});
            d.set(273, kLong, {8, 100});
            d.set(279, kLong, {10, 10});
            // 0xFFFFFFFF is this table's mark for an edit that does not set the tag; it is not
            // written to the file.
            if (rps != 0xFFFFFFFF) d.set(278, kShort, {rps});
        };
    };
    struct Case {
        uint32_t rps;
        uint16_t expected;
    } cases[] = {{0, 3000}, {5000, 3000}, {3000, 3000}, {1500, 1500}, {1, 1}, {0xFFFFFFFF, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rps);
        // 400 bytes hold both strips, the later ending at 100 + 10 = 110, so the byte-count repair
        // does not come into play.
        Checked r(strips(c.rps), 400);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(first16(r.slot(kSlotRowsPerStrip)), c.expected);
        EXPECT_EQ(r.m().stripCount, 2);
    }
    // A single strip takes ImageLength whatever it says.
    Checked single(Set(278, kShort, {1}));
    EXPECT_EQ(first16(single.slot(kSlotRowsPerStrip)), 4);
}

TEST(TiffCheck, ByteCountsAreCutAtTheEndOfTheData) {
    // A single strip at 8 claiming 100000 bytes in data ending at 50008.
    Checked single(All({Set(273, kLong, {8}), Set(279, kLong, {100000})}), 50008);
    ASSERT_EQ(single.status, 0);
    EXPECT_EQ(first32(single.slot(kSlotStripByteCounts)), 50000u);

    // The same behind a leading header: the end is relative to the TIFF start.
    Checked behind(All({Set(273, kLong, {8}), Set(279, kLong, {100000})}), 50008, false, 30);
    ASSERT_EQ(behind.status, 0);
    EXPECT_EQ(first32(behind.slot(kSlotStripByteCounts)), 50000u);

    // Every strip of a list is cut; a strip past the end gets 0 bytes.
    Checked list(All({Set(256, kShort, {1}), Set(273, kLong, {100, 900, 3000}),
                      Set(279, kLong, {500, 500, 500})}),
                 1000);
    ASSERT_EQ(list.status, 0);
    EXPECT_EQ(valueAt(list.slot(kSlotStripByteCounts), 0), 500u);
    EXPECT_EQ(valueAt(list.slot(kSlotStripByteCounts), 1), 100u);
    EXPECT_EQ(valueAt(list.slot(kSlotStripByteCounts), 2), 0u);

    // Counts that fit are kept.
    Checked fits(All({Set(273, kLong, {8}), Set(279, kLong, {50000})}), 50008);
    EXPECT_EQ(first32(fits.slot(kSlotStripByteCounts)), 50000u);
}

// The strip claims 1000 bytes while 10000 follow its offset. Validation then replaces the three
// strip fields with tables of equal length, one entry per piece, each piece as long as the claimed
// count.
TEST(TiffCheck, SinglePackBitsStripIsSplitIntoPieces) {
    const uint32_t off = 500;
    Checked r(All({Set(259, kShort, {32773}), Set(257, kShort, {100}), Set(273, kLong, {off}),
                   Set(279, kLong, {1000})}),
              off + 10000);
    ASSERT_EQ(r.status, 0);
    // stripCount stays 1 after the split, so the number of pieces has to be taken from the fields'
    // own count.
    EXPECT_EQ(r.m().stripCount, 1);
    const TField& rows = r.slot(kSlotRowsPerStrip);
    const TField& counts = r.slot(kSlotStripByteCounts);
    const TField& offsets = r.slot(kSlotStripOffsets);
    for (const TField* f : {&rows, &counts, &offsets}) {
        EXPECT_EQ(f->present, 1);
        EXPECT_EQ(f->allocated, 1);
        EXPECT_EQ(f->count, 11u);
        // An allocated field keeps its first value in inlineValues as well, which lets first32
        // read entry 0 wherever the values live.
        EXPECT_EQ(std::memcmp(f->inlineValues, f->valueBlock, 4), 0);
    }
    EXPECT_EQ(rows.tag, 278);
    // LONG even though the base image writes its dimensions as SHORT; valueAt picks the width of
    // an entry from this type.
    EXPECT_EQ(rows.type, kLong);
    EXPECT_EQ(counts.tag, 279);
    EXPECT_EQ(offsets.tag, 273);
    for (uint32_t i = 0; i < 11; ++i) {
        EXPECT_EQ(valueAt(rows, i), 12u);
        EXPECT_EQ(valueAt(counts, i), 1000u);
        EXPECT_EQ(valueAt(offsets, i), off + 1000 * i);
    }
    // Entry 10 is the last of the 11, so this lookup has to go through the value block and not the
    // inline copy.
    EXPECT_EQ(GetTagValue(&r.m(), kSlotStripOffsets, 10), off + 10000);
}

// Near misses of the split, each failing one condition. With 5 rows and a count of 100, the 10000
// bytes after offset 500 would make about 100 pieces. A count of 10000 already reaches the end at
// 10500, and a count of 0 gives no piece size to divide by.
TEST(TiffCheck, PackBitsStripsThatAreNotSplit) {
    struct Case {
        const char* name;
        Edit edit;
        size_t size;
        uint32_t count;
    } cases[] = {
        // More pieces than rows: rowsPerPiece would be 0.
        {"too few rows", All({Set(259, kShort, {32773}), Set(257, kShort, {5}),
                              Set(273, kLong, {500}), Set(279, kLong, {100})}), 10500, 100},
        {"count covers the data", All({Set(259, kShort, {32773}), Set(273, kLong, {500}),
                                       Set(279, kLong, {10000})}), 10500, 10000},
        {"count 0", All({Set(259, kShort, {32773}), Set(273, kLong, {500}),
                         Set(279, kLong, {0})}), 10500, 0},
        {"two strips", All({Set(259, kShort, {32773}), Set(273, kLong, {500, 600}),
                            Set(279, kLong, {10, 10})}), 10500, 10},
        {"not PackBits", All({Set(273, kLong, {500}), Set(279, kLong, {1000})}), 10500, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Checked r(c.edit, c.size);
        ASSERT_EQ(r.status, 0);
        // For the two-strip case this reads the inline copy of the first count, although two LONGs
        // do not fit in four bytes.
        EXPECT_EQ(first32(r.slot(kSlotStripByteCounts)), c.count);
        // A split table would have many more entries; 2 is allowed for the case that starts with
        // two strips.
        EXPECT_LE(r.slot(kSlotStripOffsets).count, 2u);
    }
}

// A count is the distance to the next offset in list order, not in file order: 1000 - 8 = 992,
// although the strip at 500 lies between. The second strip's successor lies below it, so the
// distance would be negative and 4096 is used, not the 5000 bytes that remain. The last strip has
// no successor and takes the rest, 6000 - 500 = 5500.
TEST(TiffCheck, MissingByteCountsAreBuilt) {
    // Strips at 8, 1000 and 500 in data that ends at 6000.
    Checked r(All({Erase(279), Set(256, kShort, {1}), Set(273, kLong, {8, 1000, 500})}), 6000);
    ASSERT_EQ(r.status, 0);
    const TField& counts = r.slot(kSlotStripByteCounts);
    EXPECT_EQ(counts.present, 1);
    EXPECT_EQ(counts.allocated, 1);
    EXPECT_EQ(counts.tag, 279);
    EXPECT_EQ(counts.type, kLong);
    ASSERT_EQ(counts.count, 3u);
    EXPECT_EQ(valueAt(counts, 0), 992u);
    EXPECT_EQ(valueAt(counts, 1), 4096u);
    EXPECT_EQ(valueAt(counts, 2), 5500u);

    // A single strip gets the rest of the data; strips past the end get 0.
    Checked one(All({Erase(279), Set(273, kLong, {100})}), 400);
    EXPECT_EQ(valueAt(one.slot(kSlotStripByteCounts), 0), 300u);
    // The next offset, 7000, lies past the end, so the first count is limited to the 300 bytes
    // that exist and not the distance of 6900.
    Checked past(All({Erase(279), Set(256, kShort, {1}), Set(273, kLong, {100, 7000})}), 400);
    EXPECT_EQ(valueAt(past.slot(kSlotStripByteCounts), 0), 300u);
    EXPECT_EQ(valueAt(past.slot(kSlotStripByteCounts), 1), 0u);

    // JPEG data without strips builds nothing.
    Checked jpeg(All({Erase(279), Erase(273), Set(259, kShort, {7})}));
    EXPECT_EQ(jpeg.status, 0);
    EXPECT_EQ(jpeg.slot(kSlotStripByteCounts).present, 0);
}

// Uses Stream directly because Checked reads the directory in its constructor, before a failure
// could be switched on.
TEST(TiffCheck, AFileWhoseSizeCannotBeLearnedIsRefused) {
    TiffWriter w(false);
    Ifd& d = w.addIfd();
    d.set(256, kShort, {8});
    d.set(257, kShort, {1});
    // Offsets without byte counts: the counts must be built, and for a single strip that takes the
    // end of the data.
    d.set(273, kLong, {8});
    Stream s(w.finish());
    // Set before readIfd, so the directory can still be read but asking for the file position
    // fails. The result must be a status of its own and not counts built from an unknown size.
    s.file->failTells = true;
    EXPECT_EQ(s.readIfd(8, 0x4949), kStatusFailed);
}
