/*
 * The TIFF container seen by a host: files opened and sectioned through the
 * shared library, in both byte orders and behind a leading header, and
 * damaged or undecodable directories that must end in a status.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/loaded_filter.h"
#include "host/driver.h"
#include "host/file_handle.h"
#include "support/tiff_writer.h"

using namespace tjtest;

namespace {

std::shared_ptr<tjhost::Filter> Library() { return tjtest::loadedFilter(); }

// One byte per pixel, rising by 7 and wrapping at 256. Rows(5, 3, 1) starts 1, 8, 15, 22, 29 and
// its second row begins at 36, so a row that is shifted or taken from the wrong place does not
// match.
std::vector<uint8_t> Rows(uint32_t width, uint32_t height, uint8_t seed) {
    std::vector<uint8_t> out(width * height);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(seed + 7 * i);
    return out;
}

// Writes an 8-bit grey image in strips of two rows. The pixels must hold width times height bytes.
// The damage cases below start from this directory and replace or remove single tags.
void Grey(Ifd& d, uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels) {
    d.set(254, kLong, {0});
    d.set(256, kShort, {width});
    d.set(257, kLong, {height});
    d.set(258, kShort, {8});
    d.set(262, kShort, {1});
    d.set(278, kShort, {2});
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t y = 0; y < height; y += 2) {
        // The last strip takes what is left: with 3 rows, the strip at y = 2 has one row.
        const uint32_t rows = height - y < 2 ? height - y : 2;
        strips.emplace_back(pixels.begin() + y * width, pixels.begin() + (y + rows) * width);
    }
    d.setStrips(strips);
}

}  // namespace

TEST(TiffHostStream, ImagesInBothOrdersAndBehindALeadingHeader) {
    for (bool big : {false, true}) {
        for (uint32_t lead : {0u, 30u}) {
            SCOPED_TRACE(std::to_string(big) + " " + std::to_string(lead));
            TiffWriter w(big);
            if (lead) w.setLeadingHeader(lead);
            const auto first = Rows(5, 3, 1);
            const auto second = Rows(3, 4, 100);
            Grey(w.addIfd(), 5, 3, first);
            Grey(w.addIfd(), 3, 4, second);
            auto file = tjhost::memoryFile(w.finish());
            // The stream works on the handle of file, which is declared first and so outlives it.
            tjhost::Stream s(Library(), file->handle(), lead ? 1504 : 1501);
            ASSERT_EQ(s.open(), 0);
            EXPECT_STREQ(s.info.typeName, "TIFF");
            // The images must come out in the order of their IFDs, one section each, and a
            // section's rows have to be read before the next section is asked for.
            for (const auto* pixels : {&first, &second}) {
                ASSERT_EQ(s.section(), 0);
                EXPECT_EQ(s.current.errors, 0u);
                ASSERT_EQ(s.readAll(), 0);
                const uint32_t width = pixels == &first ? 5 : 3;
                ASSERT_EQ(s.current.header.width, width);
                // Width and row count are asserted before the comparison, because the slices below
                // would run past the end of pixels if more rows came back than were written.
                ASSERT_EQ(s.current.rows.size() * width, pixels->size());
                for (size_t y = 0; y < s.current.rows.size(); ++y)
                    EXPECT_EQ(s.current.rows[y],
                              std::vector<uint8_t>(pixels->begin() + y * width,
                                                   pixels->begin() + (y + 1) * width));
            }
            // This is the code for the end of the file and not a count of images: the self-chained
            // file below shows one image and ends with 2 as well.
            EXPECT_EQ(s.lastBreak(), 2u);
            s.close();
        }
    }
}

TEST(TiffHostStream, DamagedAndUndecodableDirectoriesEndInAStatus) {
    struct Case {
        const char* name;
        // The damage is done after the sound image is built and before the file is written. It
        // gets the writer too, since the offset of the first IFD lies in the header and not in a
        // directory.
        std::function<void(TiffWriter&, Ifd&)> damage;
    } cases[] = {
        {"entry count past the end", [](TiffWriter&, Ifd& d) { d.rawEntryCount(65535); }},
        {"huge strip count", [](TiffWriter&, Ifd& d) { d.find(273)->rawCount(0xFFFFFFFF); }},
        {"strip offsets beyond the file",
         [](TiffWriter&, Ifd& d) { d.find(273)->rawValueField(0xFFFFFF00); }},
        {"byte counts beyond the file",
         [](TiffWriter&, Ifd& d) { d.find(279)->rawValueField(0x7FFFFFF0); }},
        {"fewer byte counts than strips", [](TiffWriter&, Ifd& d) { d.set(279, kLong, {6}); }},
        {"first IFD beyond the file", [](TiffWriter& w, Ifd&) { w.setFirstIfdRaw(0x10000000); }},
        {"48-bit samples", [](TiffWriter&, Ifd& d) { d.set(258, kShort, {48}); }},
        {"complex samples", [](TiffWriter&, Ifd& d) {
             d.set(258, kShort, {32});
             d.set(339, kShort, {6});
         }},
        {"JPEG 2000", [](TiffWriter&, Ifd& d) { d.set(259, kShort, {34712}); }},
        {"4-bit YCbCr without JPEG", [](TiffWriter&, Ifd& d) {
             d.set(262, kShort, {6});
             d.set(277, kShort, {3});
             d.set(258, kShort, {4, 4, 4});
         }},
        {"tiles listed nowhere", [](TiffWriter&, Ifd& d) {
             // The strip tags go and a tile size comes in, but no tile offsets or byte counts are
             // given, so nothing says where the pixels are.
             d.erase(273);
             d.erase(279);
             d.erase(278);
             d.set(322, kShort, {16});
             d.set(323, kShort, {16});
         }},
        {"grey rows above 8 MiB", [](TiffWriter&, Ifd& d) { d.set(256, kLong, {(8u << 20) + 1}); }},
        {"RGB rows above 8 MiB", [](TiffWriter&, Ifd& d) {
             // The width alone is below the limit of 8388608 bytes; three samples make the row
             // 18000000 bytes, so the case fails only if samples are counted in.
             d.set(256, kLong, {6000000});
             d.set(262, kShort, {2});
             d.set(277, kShort, {3});
             d.set(258, kShort, {8, 8, 8});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffWriter w(true);
        Ifd& d = w.addIfd();
        Grey(d, 4, 4, Rows(4, 4, 3));
        c.damage(w, d);
        auto file = tjhost::memoryFile(w.finish());
        tjhost::Stream s(Library(), file->handle(), 1501);
        // Opening succeeds in every case, even with the first IFD outside the file; the damage has
        // to show up when the section is read.
        ASSERT_EQ(s.open(), 0);
        s.section();
        EXPECT_GE(s.current.errors, 1u);
        // Reading on after an error must still come back, so the call is made and its result is
        // not checked.
        s.readAll();
        s.close();
    }
}

TEST(TiffHostStream, AnIfdChainedToItselfShowsOnce) {
    TiffWriter w(false);
    Ifd& d = w.addIfd();
    Grey(d, 2, 2, Rows(2, 2, 9));
    // The next-IFD field points back at the same directory. A reader that followed it blindly
    // would show the image again without end; here the stream must stop after the first.
    d.setNextIfd(d);
    auto file = tjhost::memoryFile(w.finish());
    tjhost::Stream s(Library(), file->handle(), 1501);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    ASSERT_EQ(s.readAll(), 0);
    EXPECT_EQ(s.current.rows.size(), 2u);
    EXPECT_EQ(s.lastBreak(), 2u);
    s.close();
}
