// Directories that hold a tag twice: the first occurrence stands, in the
// order the entries are written (sorted or not), in the main chain and in
// SubIFDs, as libtiff reads the same files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/decode.h"
#include "support/images.h"
#include "support/libtiff_oracle.h"
#include "support/loaded_filter.h"
#include "support/tiff_coders.h"
#include "support/tiff_writer.h"

namespace {

using tjtest::kLong;
using tjtest::kShort;
using Rows = std::vector<std::vector<uint8_t>>;

constexpr uint32_t kWidth = 24, kHeight = 6;

// The grey image every directory describes, 8 bits a sample, uncompressed.
tjtest::Image Picture(uint32_t seed) { return tjtest::greyImage(kWidth, kHeight, seed); }

Rows RowsOf(const tjtest::Image& img) {
    Rows rows;
    for (uint32_t y = 0; y < img.height; ++y) rows.emplace_back(img.row(y), img.row(y) + img.rowBytes());
    return rows;
}

// A directory of the picture; `repeat` adds a second entry of one of its
// tags with another value after (or, unsorted, before) the real one.
enum class Repeat { None, ImageWidth, BitsPerSample, StripOffsets, Compression };

void Describe(tjtest::TiffWriter& w, tjtest::Ifd& ifd, const tjtest::Image& img, Repeat repeat,
              bool repeatFirstInFile) {
    const std::vector<uint8_t> strip = img.samples;
    // What the repeated entry would make of the image: another width,
    // another depth, other data, LZW.
    auto addRepeat = [&] {
        switch (repeat) {
            case Repeat::None: break;
            case Repeat::ImageWidth: ifd.add(256, kShort, {kWidth / 2}); break;
            case Repeat::BitsPerSample: ifd.add(258, kShort, {4}); break;
            case Repeat::StripOffsets:
                ifd.add(273, kLong, {0}).valuesAt(w.addBlob(std::vector<uint8_t>(strip.size(), 0x11)));
                break;
            case Repeat::Compression: ifd.add(259, kShort, {5}); break;
        }
    };
    if (repeatFirstInFile) {
        // Unsorted entries: the repeat is written first, so it is the one
        // that stands; the picture's own entry comes after it.
        ifd.keepOrder();
        addRepeat();
    }
    ifd.add(256, kShort, {img.width});
    ifd.add(257, kShort, {img.height});
    ifd.add(258, kShort, {8});
    ifd.add(259, kShort, {1});
    ifd.add(262, kShort, {1});
    ifd.add(278, kShort, {img.height});
    ifd.add(273, kLong, {0}).valuesAt(w.addBlob(strip));  // the strip's offset
    ifd.add(279, kLong, {uint32_t(strip.size())});
    if (!repeatFirstInFile) addRepeat();
}

TEST(RepeatedTags, TheFirstOccurrenceOfATagStands) {
    const tjtest::Image img = Picture(3);
    const Repeat kinds[] = {Repeat::ImageWidth, Repeat::BitsPerSample, Repeat::StripOffsets,
                            Repeat::Compression};
    for (Repeat kind : kinds) {
        SCOPED_TRACE(testing::Message() << "repeated tag kind " << int(kind));
        tjtest::TiffWriter w(false);
        Describe(w, w.addIfd(), img, kind, false);
        const auto bytes = w.finish();
        const auto d = tjhost::decodeBytes(tjtest::loadedFilter(), bytes, {});
        ASSERT_EQ(d.sections.size(), 1u);
        EXPECT_FALSE(d.sections[0].failed) << d.sections[0].status;
        EXPECT_EQ(d.sections[0].result.header.width, kWidth);
        EXPECT_TRUE(d.sections[0].result.rows == RowsOf(img));
        // libtiff keeps the first entry too.
        tjtest::LibtiffImage lt;
        std::string error;
        ASSERT_TRUE(tjtest::libtiffDecode(bytes, &lt, &error)) << error;
        EXPECT_TRUE(lt.rows == RowsOf(img));
    }
}

TEST(RepeatedTags, InUnsortedEntriesTheFirstInTheFileStands) {
    // The repeat written before the picture's entry: the image is read with
    // the repeat's value, as libtiff reads it; the order is no damage.
    const tjtest::Image img = Picture(4);
    for (Repeat kind : {Repeat::ImageWidth, Repeat::StripOffsets}) {
        SCOPED_TRACE(testing::Message() << "repeated tag kind " << int(kind));
        tjtest::TiffWriter w(false);
        Describe(w, w.addIfd(), img, kind, true);
        const auto bytes = w.finish();
        const auto d = tjhost::decodeBytes(tjtest::loadedFilter(), bytes, {});
        ASSERT_EQ(d.sections.size(), 1u);
        EXPECT_FALSE(d.sections[0].failed) << d.sections[0].status;
        tjtest::LibtiffImage lt;
        std::string error;
        ASSERT_TRUE(tjtest::libtiffDecode(bytes, &lt, &error)) << error;
        EXPECT_TRUE(d.sections[0].result.rows == tjtest::deliveredRows(lt));
        EXPECT_EQ(d.sections[0].result.header.width, lt.width);
        if (kind == Repeat::ImageWidth) {
            EXPECT_EQ(lt.width, kWidth / 2);
        } else {
            EXPECT_EQ(d.sections[0].result.rows[0][0], 0x11);
        }
    }
}

TEST(RepeatedTags, SubIfdsListedTwiceAndRepeatsInsideSubIfds) {
    const tjtest::Image main = Picture(5), first = Picture(6), second = Picture(7);
    tjtest::TiffWriter w(false);
    auto& top = w.addIfd();
    Describe(w, top, main, Repeat::None, false);
    // Two SubIFDs entries: the first lists a directory that itself repeats
    // ImageWidth and Compression, the second another directory.
    auto& sub1 = w.addSubIfd(top);
    Describe(w, sub1, first, Repeat::ImageWidth, false);
    sub1.add(259, kShort, {5});
    auto& sub2 = w.addSubIfd(top, true);
    Describe(w, sub2, second, Repeat::None, false);
    const auto bytes = w.finish();
    const auto d = tjhost::decodeBytes(tjtest::loadedFilter(), bytes, {});
    ASSERT_EQ(d.sections.size(), 2u) << "the SubIFDs of the second entry are not shown";
    EXPECT_TRUE(d.sections[0].result.rows == RowsOf(main));
    EXPECT_FALSE(d.sections[1].failed) << d.sections[1].status;
    EXPECT_TRUE(d.sections[1].result.rows == RowsOf(first));
}

}  // namespace
