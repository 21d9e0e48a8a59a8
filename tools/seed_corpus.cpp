/*
 * tjseedcorpus: writes the hostile-sweep fixtures (every kind the filter
 * reads, tests/e2e/hostile_fixtures.h) as the seed corpora of the fuzz
 * targets, each behind its target's selector byte, the fault target's
 * seeds (each fixture with one fault) and the save-area target's seeds.
 *
 *   tjseedcorpus [DIR]     (default: the source tree's fuzz/corpus)
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/filter.h"
#include "e2e/hostile_fixtures.h"
#include "support/images.h"
#include "support/jpeg_encoder.h"
#include "support/sample_kinds.h"
#include "support/tiff_writer.h"
#include "support/tiffcp.h"

// Builds the corpora in one pass under a root directory, each seed being a short control prefix
// followed by image bytes, or in the last set control bytes alone. The shared fixtures go first,
// into jfif or tiff by type, and again into faults with a longer header. Small TIFF files made
// here, for sample kinds the fixtures lack, then join the tiff directory, some of them recoded by
// tiffcp when it can be run. The first loop must stay ahead of those, since it creates the tiff
// directory they are written to.
int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // An argument replaces the whole default path, fuzz/corpus included: "out" leads to out/tiff,
    // out/jfif and so on.
    const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path(TJ_SOURCE_DIR) / "fuzz" / "corpus";
    for (const tjhostile::Fixture& f : tjhostile::allFixtures()) {
        const bool jpeg = f.fileType == kFileTypeJfif;
        const fs::path dir = root / (jpeg ? "jfif" : "tiff");
        fs::create_directories(dir);
        std::vector<uint8_t> bytes;
        // The selector byte: the type in bit 0 (TIFF), a plan in the others.
        bytes.push_back(jpeg ? 0x00
                             : static_cast<uint8_t>(f.fileType == kFileTypeTiffBehindHeader ? 1 : 0));
        bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.end());
        // Binary mode keeps newline bytes in the image from being translated on platforms that do
        // so. The stream is a temporary, so the file is flushed and closed at the end of this
        // statement.
        std::ofstream(dir / f.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    // Fault seeds: each fixture behind the fault target's header (its type,
    // a plan, one fault of a kind and call that vary from file to file, and
    // a change of the file under its positions).
    {
        const fs::path faults = root / "faults";
        fs::create_directories(faults);
        // Counts all fixtures, TIFF and JPEG together. The fault parameters derive from it, so a
        // fixture inserted early in the list changes the headers of those after it.
        uint32_t i = 0;
        for (const tjhostile::Fixture& f : tjhostile::allFixtures()) {
            // All types share one directory here, so the header has to tell the three apart; the
            // selector byte above needs no value for JPEG, which has its own directory.
            const uint8_t type = f.fileType == kFileTypeJfif ? 2 : f.fileType == kFileTypeTiffBehindHeader ? 1 : 0;
            // Ranges from 1 to 40. As 7 and 40 have no common factor, 40 fixtures in a row get 40
            // different calls: i = 5 gives 36, i = 6 gives 3.
            const uint32_t call = 1 + (i * 7) % 40;
            // Eight header bytes. The shift binds tighter than the OR, so the type fills bits 0
            // and 1 and i % 64 the six above. For a JPEG at i = 5 the first byte is 2 | 20 = 22,
            // the third 6, the fourth 36, the sixth 1 and the seventh 92. The seventh wraps at a
            // byte: i = 20 gives 257, stored as 1.
            std::vector<uint8_t> bytes = {static_cast<uint8_t>(type | (i % 64) << 2), 1,
                                          static_cast<uint8_t>(1 + i % 6), static_cast<uint8_t>(call), 0,
                                          static_cast<uint8_t>(i % 4), static_cast<uint8_t>(37 + 11 * i), 0};
            bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.end());
            std::ofstream(faults / f.name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
            ++i;
        }
    }
    // One small file of each sample kind and compression beyond the sweep's
    // fixtures: wide integers, large palettes, floating point (with its
    // predictor), alpha, and the compressions decoded through libraries
    // (coded by tiffcp, when it is there).
    auto kindOf = [](uint16_t bits, uint16_t spp, uint16_t photometric, uint16_t compression, bool predictor,
                   bool floating) {
        // The qualified name is required: a plain kindOf would mean the lambda variable still
        // being initialised, not the support function.
        tjtest::KindSpec k = tjtest::kindOf(bits, spp, photometric, compression, predictor, floating);
        k.width = 16;
        k.height = 6;
        // Six rows at three to a strip make two strips, so these seeds also cross a strip
        // boundary.
        k.rowsPerStrip = 3;
        return k;
    };
    // Arguments run bits, samples per pixel, photometric, compression, predictor, floating point.
    // The name is also the file name, so a repeated one would overwrite the earlier seed.
    const std::vector<std::pair<std::string, tjtest::KindSpec>> kinds = {
        {"tiff-grey24", kindOf(24, 1, 1, 1, false, false)},
        {"tiff-grey64-deflate-predictor", kindOf(64, 1, 1, 8, true, false)},
        {"tiff-rgb17-lzw", kindOf(17, 3, 2, 5, false, false)},
        {"tiff-palette9-packbits", kindOf(9, 1, 3, 32773, false, false)},
        {"tiff-float32-deflate-fppredictor", kindOf(32, 1, 1, 8, true, true)},
        {"tiff-float16-rgb", kindOf(16, 3, 2, 1, false, true)},
        {"tiff-rgba8-alpha", kindOf(8, 4, 2, 8, false, false)},
        {"tiff-grey31-packbits", kindOf(31, 1, 1, 32773, false, false)},
        {"tiff-palette12-lzw", kindOf(12, 1, 3, 5, false, false)},
        {"tiff-float16-deflate-fppredictor", kindOf(16, 1, 1, 8, true, true)},
        {"tiff-float24-lzw-fppredictor", kindOf(24, 1, 1, 5, true, true)},
        {"tiff-float64-rgb-deflate-fppredictor", kindOf(64, 3, 2, 8, true, true)},
    };
    const fs::path tiffDir = root / "tiff";
    // Prefixes the zero selector that marks a TIFF starting at its first byte, as in the fixture
    // loop. Creates no directory itself.
    auto write = [&](const std::string& name, const std::vector<uint8_t>& file) {
        std::vector<uint8_t> bytes{0};
        bytes.insert(bytes.end(), file.begin(), file.end());
        std::ofstream(tiffDir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    };
    for (const auto& [name, k] : kinds) write(name, tjtest::makeKind(k).file);
    // NeXT, ThunderScan and CIELab images of a few rows, coded here.
    auto small = [](uint16_t bits, uint16_t spp, uint16_t compression, uint16_t photometric,
                    const std::vector<uint8_t>& strip) {
        // The strip must arrive already coded for the given compression; nothing here encodes it.
        // Width 10, height 4 and 4 rows per strip are fixed, so one strip has to cover all 40
        // pixels.
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        ifd.set(256, tjtest::kShort, {10});
        ifd.set(257, tjtest::kShort, {4});
        ifd.set(258, tjtest::kShort, std::vector<uint32_t>(spp, bits));
        ifd.set(259, tjtest::kShort, {compression});
        ifd.set(262, tjtest::kShort, {photometric});
        ifd.set(277, tjtest::kShort, {spp});
        ifd.set(278, tjtest::kShort, {4});
        ifd.setStrips({strip});
        return w.finish();
    };
    // Ten 2-bit pixels are 20 bits, so each decoded row takes 3 bytes; the 4-bit image below takes
    // 5.
    write("tiff-next-2bit", small(2, 1, 32766, 1,
                                  {0x00, 0x1B, 0xE4, 0x60, 0x40, 0, 1, 0, 1, 0x1B, 0x43, 0x84, 0x05, 0xC2, 0x14}));
    write("tiff-thunderscan-4bit",
          small(4, 1, 32809, 1, {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCF, 0x09, 0xC3, 0x56,
                                 0xAC, 0xC0, 0xCF, 0x7E, 0x87, 0xC9, 0x03, 0xC1, 0x8A, 0x9C, 0x02}));
    std::vector<uint8_t> lab;
    // One triple for each of the 10 x 4 pixels, 120 bytes in all. The casts wrap on purpose of
    // range: i = 0 turns 256 into 0, and i = 20 turns 260 into 4.
    for (uint32_t i = 0; i < 40; ++i) lab.insert(lab.end(), {uint8_t(i * 6), uint8_t(i * 13), uint8_t(256 - i * 7)});
    // The same bytes go out under photometric 8, 9 and 10, so the three seeds differ only in how
    // the samples are to be interpreted.
    write("tiff-cielab8", small(8, 3, 1, 8, lab));
    write("tiff-icclab8", small(8, 3, 1, 9, lab));
    write("tiff-itulab8", small(8, 3, 1, 10, lab));
    // Grey with an unassociated alpha sample.
    {
        std::vector<uint8_t> greyAlpha;
        for (uint32_t i = 0; i < 40; ++i) greyAlpha.insert(greyAlpha.end(), {uint8_t(i * 6), uint8_t(255 - i * 5)});
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        ifd.set(256, tjtest::kShort, {10});
        // Tag 259 is not set in this directory; the TIFF default for it is no compression, which
        // fits the raw bytes in the strip.
        ifd.set(257, tjtest::kShort, {4});
        ifd.set(258, tjtest::kShort, {8, 8});
        ifd.set(262, tjtest::kShort, {1});
        ifd.set(277, tjtest::kShort, {2});
        ifd.set(278, tjtest::kShort, {4});
        // Photometric 1 accounts for one of the two samples, and this tag describes the other; 2
        // is TIFF's value for unassociated alpha.
        ifd.set(338, tjtest::kShort, {2});
        ifd.setStrips({greyAlpha});
        write("tiff-greya8-alpha", w.finish());
    }
    // 24-bit LogLuv (SGILog24): 3 bytes a pixel, luminance over chroma index.
    {
        std::vector<uint8_t> luv24;
        for (uint32_t i = 0; i < 40; ++i) {
            // Luminance takes the upper 10 bits and the chroma index the lower 14. The largest
            // luminance, 600 + 9 * 39 = 951, stays below 1024, so the value fits 24 bits. For i =
            // 1 it is 609 << 14 | 409 = 0x984199, stored as 98 41 99.
            const uint32_t value = (600u + 9 * i) << 14 | (i * 409u) % 16384u;
            luv24.insert(luv24.end(), {uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)});
        }
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        ifd.set(256, tjtest::kShort, {10});
        ifd.set(257, tjtest::kShort, {4});
        ifd.set(258, tjtest::kShort, {16, 16, 16});
        ifd.set(259, tjtest::kShort, {34677});
        ifd.set(262, tjtest::kShort, {32845});
        ifd.set(277, tjtest::kShort, {3});
        ifd.set(278, tjtest::kShort, {2});
        ifd.set(339, tjtest::kShort, {2, 2, 2});
        // Two rows of 10 pixels at 3 bytes are 60 bytes, so the split has to follow the 2 rows per
        // strip set above.
        ifd.setStrips({std::vector<uint8_t>(luv24.begin(), luv24.begin() + 60), std::vector<uint8_t>(luv24.begin() + 60, luv24.end())});
        write("tiff-sgilog24-logluv", w.finish());
    }

    // Without tiffcp the seeds in this block are left out and the run carries on.
    if (tjtest::haveTiffcp()) {
        const auto rgb = tjtest::makeKind(kindOf(8, 3, 2, 1, false, false)).file;
        auto one = kindOf(1, 1, 1, 1, false, false);
        one.rowsPerStrip = one.height;  // a JBIG image is one strip
        const auto bilevel = tjtest::makeKind(one).file;
        // Holds pointers to the two source files rather than copies, so rgb and bilevel must
        // outlive the loop below.
        const std::vector<std::pair<std::string, std::pair<const std::vector<uint8_t>*, std::string>>> coded = {
            {"tiff-lzma-rgb8", {&rgb, "lzma"}},
            {"tiff-zstd-rgb8", {&rgb, "zstd"}},
            {"tiff-webp-rgb8", {&rgb, "webp"}},
            {"tiff-jbig-bilevel", {&bilevel, "jbig"}},
        };
        for (const auto& [name, source] : coded) {
            std::vector<uint8_t> file;
            // A conversion that fails only drops its own seed.
            if (tjtest::tiffcp(*source.first, {"-c", source.second}, &file)) write(name, file);
        }
        // JPEG in separate planes, and LogL in SGILog data (from LogL values
        // as stored, signed 16-bit samples).
        std::vector<uint8_t> file;
        auto wide = kindOf(8, 3, 2, 1, false, false);
        // At 16 x 16 in a single strip, each plane divides into whole 8 x 8 JPEG blocks, which
        // kindOf's 3-row strips would not.
        wide.height = 16;
        wide.rowsPerStrip = 16;
        // The r keeps the data RGB instead of converting it to YCbCr. The file buffer is reused by
        // the later conversions, so each write depends on its own call succeeding; otherwise an
        // earlier result could go out under the wrong name.
        if (tjtest::tiffcp(tjtest::makeKind(wide).file, {"-c", "jpeg:r", "-p", "separate"}, &file))
            write("tiff-jpeg-separate-planes", file);
        std::vector<uint8_t> logL;
        for (uint32_t i = 0; i < 40; ++i) logL.insert(logL.end(), {uint8_t(i * 37), uint8_t(0x3C + i % 3)});
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        ifd.set(256, tjtest::kShort, {10});
        ifd.set(257, tjtest::kShort, {4});
        ifd.set(258, tjtest::kShort, {16});
        ifd.set(259, tjtest::kShort, {1});
        ifd.set(262, tjtest::kShort, {32844});
        ifd.set(339, tjtest::kShort, {2});
        // Tags 277 and 278 are absent, and their TIFF defaults, one sample per pixel and all rows
        // in one strip, match these 80 bytes.
        ifd.setStrips({logL});
        if (tjtest::tiffcp(w.finish(), {"-c", "sgilog"}, &file)) write("tiff-sgilog-logl", file);
        // LogLuv (32-bit) from XYZ floating-point samples.
        std::vector<uint8_t> xyz;
        for (uint32_t i = 0; i < 40; ++i) {
            // The periods 7, 5 and 9 share no factor, so no two of the 40 pixels are equal. Each
            // component stays above zero, where a logarithm is defined.
            const float v[3] = {0.05f + 0.02f * float(i % 7), 0.04f + 0.02f * float(i % 5), 0.03f + 0.025f * float(i % 9)};
            const uint8_t* b = reinterpret_cast<const uint8_t*>(v);
            // Three 4-byte floats per pixel, copied in the host's byte order.
            xyz.insert(xyz.end(), b, b + 12);
        }
        tjtest::TiffWriter x(false);
        auto& luv = x.addIfd();
        luv.set(256, tjtest::kShort, {10});
        luv.set(257, tjtest::kShort, {4});
        luv.set(258, tjtest::kShort, {32, 32, 32});
        luv.set(259, tjtest::kShort, {1});
        luv.set(262, tjtest::kShort, {32845});
        luv.set(277, tjtest::kShort, {3});
        luv.set(278, tjtest::kShort, {4});
        luv.set(339, tjtest::kShort, {3, 3, 3});
        luv.setStrips({xyz});
        if (tjtest::tiffcp(x.finish(), {"-c", "sgilog"}, &file)) write("tiff-sgilog-logluv", file);
    }
    // An old-style JPEG image whose interchange stream has no length.
    {
        const tjtest::Image img = tjtest::greyImage(16, 8, 3);
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        ifd.set(256, tjtest::kShort, {16});
        ifd.set(257, tjtest::kShort, {8});
        ifd.set(258, tjtest::kShort, {8});
        ifd.set(259, tjtest::kShort, {6});
        ifd.set(262, tjtest::kShort, {1});
        // Tag 513 records where addBlob placed the complete JPEG stream. Neither its length tag,
        // 514, nor strips are set, so the end must be found from the stream itself.
        ifd.setOffsets(513, tjtest::kLong, {w.addBlob(tjtest::encodeJpeg(img, tjtest::JpegOptions{}))});
        write("tiff-ojpeg-interchange-no-length", w.finish());
    }

    // Save-area seeds: fixture choice, then reads, tells and changed seeks.
    const fs::path dir = root / "positions";
    fs::create_directories(dir);
    // These hold no image: the first byte picks the fixture, and here equals the seed's index.
    const std::vector<std::vector<uint8_t>> seeds = {
        {0, 0, 3, 1, 0, 4, 2, 0, 1, 0x10, 0x00, 0xFF, 0, 8},
        {1, 1, 0, 2, 0, 1, 2, 0, 0, 0x04, 0x00, 0x01, 0, 1},
        {2, 0, 5, 1, 4, 0, 3, 5, 0, 0, 7},
        {3, 1, 0, 8, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 2},
        {4, 0, 2, 1, 0, 2, 6, 0, 0, 0, 0, 0x80, 21, 0, 1},
        {5, 1, 0, 1, 2, 0, 3, 0x20, 0x10, 0x7F, 0x21, 0x10, 0x01, 0x00, 0x10, 0x40, 0, 4},
    };
    // File names come from the position in the list, so new seeds belong at the end if existing
    // names are to keep their content.
    for (size_t i = 0; i < seeds.size(); ++i)
        std::ofstream(dir / ("seed-" + std::to_string(i)), std::ios::binary)
            .write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<long>(seeds[i].size()));
    return 0;
}
