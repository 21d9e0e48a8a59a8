// The GdkPixbuf loader as viewers use it: registered with a module cache of
// its own (gdk-pixbuf-query-loaders, GDK_PIXBUF_MODULE_FILE), every sample
// kind loaded with gdk_pixbuf_new_from_file and through GdkPixbufLoader in
// small increments, pixels compared with tjconvert's; damaged files fail
// with the filter's status after the rows before the damage.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/images.h"
#include "support/jpeg_encoder.h"
#include "support/pyramid.h"
#include "support/tiff_writer.h"
#include "support/tiffcp.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string samplePath(const char* name) { return std::string(TJ_SOURCE_DIR) + "/samples/" + name; }

// A file that can't be read is recorded as a failure with EXPECT, since ASSERT would need a void
// function. The caller still gets a vector back, so tests that go on to index the bytes check for
// empty first.
Bytes sample(const char* name) {
    Bytes b;
    EXPECT_TRUE(tjtest::readFile(samplePath(name), &b)) << name;
    return b;
}

// Rewrites a sample with libtiff's tiffcp to get encodings that aren't among the samples. An empty
// result stands for a machine without tiffcp, and callers turn it into a skip or pass over that
// kind.
Bytes viaTiffcp(const char* source, const std::vector<std::string>& args) {
    Bytes out;
    if (!tjtest::haveTiffcp()) return out;
    EXPECT_TRUE(tjtest::tiffcp(sample(source), args, &out)) << source;
    return out;
}

// A TIFF of one strip (uncompressed unless the fields say otherwise).
Bytes madeTiff(uint32_t w, uint32_t h, uint32_t bits, uint32_t spp, uint32_t photometric,
               const Bytes& pixels, const std::map<uint16_t, std::vector<uint32_t>>& extra = {}) {
    tjtest::TiffWriter writer(false);
    auto& ifd = writer.addIfd();
    ifd.set(256, tjtest::kShort, {w});
    ifd.set(257, tjtest::kShort, {h});
    // BitsPerSample takes one value per sample, so spp 3 with bits 1 gives {1, 1, 1}.
    ifd.set(258, tjtest::kShort, std::vector<uint32_t>(spp, bits));
    ifd.set(259, tjtest::kShort, {1});
    ifd.set(262, tjtest::kShort, {photometric});
    ifd.set(277, tjtest::kShort, {spp});
    // The two resolutions differ on purpose: 150 across and 300 down make a swap of x and y show
    // up when xDpi and yDpi are compared. No resolution unit is set, and TIFF's default for that
    // is the inch.
    ifd.set(282, tjtest::kRational, {150, 1});
    ifd.set(283, tjtest::kRational, {300, 1});
    // Applied after the defaults, so that an entry for a tag set above, such as 259 for the
    // compression, replaces it. Values are written as SHORT and must fit in 16 bits.
    for (const auto& [tag, values] : extra) ifd.set(tag, tjtest::kShort, values);
    ifd.setStrips({pixels});
    return writer.finish();
}

// Repeatable bytes that differ from row to row. The i >> 5 term shifts the sequence by one every
// 32 bytes; without it the bytes would repeat after 256. With seed 1, byte 0 is 11, byte 1 is 48
// and byte 32 is (1184 + 11 + 1) & 255 = 172.
Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 37 + seed * 11 + (i >> 5)) & 255);
    return b;
}

// Every kind, by name (parameterised tests print the names).
Bytes kindBytes(const std::string& kind) {
    // A name that matches no branch falls through to the empty vector at the end, the same answer
    // as for a missing tiffcp.
    if (kind == "fax_t6") return sample("fax-page.tif");
    if (kind == "multi_image") return sample("multi-image.tif");
    if (kind == "jfif_rgb") return sample("photo.jpg");
    if (kind == "jfif_grey_restarts") return sample("grey.jpg");
    if (kind == "tiff_behind_eps_header") return sample("preview.eps");
    if (kind == "jfif_progressive") return sample("progressive.jpg");
    if (kind == "jfif_adobe_ycck") return sample("ycck.jpg");
    if (kind == "fax_t4_1d") return viaTiffcp("fax-page.tif", {"-c", "g3"});
    if (kind == "fax_t4_2d") return viaTiffcp("fax-page.tif", {"-c", "g3:2d"});
    // The 2 after lzw is the horizontal differencing predictor, and -r 8 makes strips of eight
    // rows, so the picture crosses strip boundaries where the decoder and predictor start afresh.
    if (kind == "lzw_predictor") return viaTiffcp("multi-image.tif", {"-c", "lzw:2", "-r", "8"});
    if (kind == "packbits_big_endian") return viaTiffcp("multi-image.tif", {"-c", "packbits", "-B"});
    if (kind == "jpeg_in_tiff") return viaTiffcp("multi-image.tif", {"-c", "jpeg", "-r", "16"});
    if (kind == "deflate_predictor") return viaTiffcp("multi-image.tif", {"-c", "zip:2", "-r", "8"});
    if (kind == "palette_4_bit") {
        // A TIFF colour map holds all reds, then all greens, then all blues, hence colour in the
        // outer loop. Multiplying by 257 spreads an 8-bit value over 16 bits: entry 1 of red is 1
        // * 3 * 17 = 51, stored as 13107, whose high and low bytes are both 51.
        std::vector<uint32_t> map;
        for (int c = 0; c < 3; ++c)
            for (uint32_t i = 0; i < 16; ++i) map.push_back(((i * (c + 3) * 17) & 255) * 257);
        // Rows are padded to whole bytes, so the pattern's length is bytes per row times height:
        // 21 pixels of 4 bits are 84 bits, or 11 bytes. The same sum gives 10 bytes for the 13
        // grey pixels of 6 bits and 5 bytes for the 13 pixels of three 1-bit samples.
        return madeTiff(21, 9, 4, 1, 3, pattern(11 * 9, 1), {{320, map}});
    }
    if (kind == "grey_6_bit_white_is_zero") return madeTiff(13, 7, 6, 1, 0, pattern(10 * 7, 2));
    // Orientation 4 means that the first stored row is the bottom of the picture, so the loader
    // has to turn the rows over to match a top-first result.
    if (kind == "grey_bottom_up") return madeTiff(17, 6, 8, 1, 1, pattern(17 * 6, 3), {{274, {4}}});
    if (kind == "cmyk") return madeTiff(9, 5, 8, 4, 5, pattern(9 * 4 * 5, 4));
    if (kind == "bilevel_rgb") return madeTiff(13, 4, 1, 3, 2, pattern(5 * 4, 5));
    return {};
}

// A name added here needs a branch in kindBytes: without one it yields no bytes, and the fixture
// skips it as if tiffcp were missing. The names become test names, so they keep to letters, digits
// and underscores.
const char* const kKinds[] = {"fax_t6", "multi_image", "jfif_rgb", "jfif_grey_restarts",
                              "jfif_progressive", "jfif_adobe_ycck",
                              "tiff_behind_eps_header", "fax_t4_1d", "fax_t4_2d", "lzw_predictor",
                              "packbits_big_endian", "jpeg_in_tiff", "deflate_predictor", "palette_4_bit",
                              "grey_6_bit_white_is_zero", "grey_bottom_up", "cmyk", "bilevel_rgb"};

std::string save(const Bytes& bytes, const std::string& suffix) {
    std::string path = tjtest::scratchPath(suffix);
    EXPECT_TRUE(tjtest::writeFile(path, bytes));
    return path;
}

struct Rgb {
    // A width of 0 means that no picture was obtained; tests check for it before they compare
    // pixels.
    int width = 0, height = 0;
    Bytes pixels;  // 3 bytes a pixel, top row first
    // 0 when no resolution was found.
    unsigned xDpi = 0, yDpi = 0;
};

// tjconvert's first section as RGB (from its PNM file), and its resolution.
Rgb tjconvertFirstSection(const std::string& path, const std::string& options = "") {
    // Runs tjconvert twice, once for the picture and once for --info, and expands whichever PNM
    // kind it wrote to three bytes a pixel, so that it can be compared directly with fromPixbuf's
    // result.
    Rgb out;
    const std::string dir = tjtest::scratchPath(".out");
    const std::string info = tjtest::scratchPath(".info");
    std::string cmd = std::string(TJ_TJCONVERT_PATH) + " --quiet --format pnm " + options + " -o " + dir + " " + path +
                      " >/dev/null 2>&1; " + TJ_TJCONVERT_PATH + " --info " + path + " >" + info + " 2>&1";
    // The exit status is ignored because damaged files come through here too, and what counts is
    // the rows that were written. The semicolon in the command lets --info run even when the
    // conversion fails.
    std::system(("mkdir -p " + dir + " && " + cmd).c_str());
    Bytes text;
    tjtest::readFile(info, &text);
    std::string s(text.begin(), text.end());
    size_t at = s.find("section 1:");
    // The resolution is the pair of numbers after "bpp " in the lines for section 1: text such as
    // "bpp 150x300" gives 150 across and 300 down. The search starts at the section's heading so
    // that nothing before it can match.
    if (at != std::string::npos) std::sscanf(s.c_str() + s.find("bpp ", at) + 4, "%ux%u", &out.xDpi, &out.yDpi);
    // The output is looked up under the input's base name: "dir/a-cmyk.tif" has the stem "a-cmyk",
    // and its first section is "a-cmyk-1" with a PNM extension.
    std::string stem = path.substr(path.find_last_of('/') + 1);
    stem = stem.substr(0, stem.find_last_of('.'));
    // The extension depends on the kind of picture, so all three are tried and those that can't be
    // read are passed over.
    for (const char* ext : {".pbm", ".pgm", ".ppm"}) {
        Bytes pnm;
        if (!tjtest::readFile(dir + "/" + stem + "-1" + ext, &pnm)) continue;
        char magic[3] = {0, 0, 0};
        int w = 0, h = 0, max = 0, used = 0;
        // sscanf needs a terminated string, which the file's bytes are not. The first 40 bytes are
        // enough for the header, and copying no more spares a copy of the picture.
        const std::string head(pnm.begin(), pnm.begin() + std::min<size_t>(pnm.size(), 40));
        // A P4 header has a width and a height but no maximum value. Asking for a third number
        // there would run into the pixel data.
        if (head[1] == '4') std::sscanf(head.c_str(), "%2s %d %d%n", magic, &w, &h, &used);
        else std::sscanf(head.c_str(), "%2s %d %d %d%n", magic, &w, &h, &max, &used);
        // A single whitespace byte separates the header from the pixels. For "P6", "640 480" and
        // "255" on lines of their own, used is 14, the line break is byte 14 and the pixels start
        // at byte 15.
        const uint8_t* p = pnm.data() + used + 1;
        out.width = w;
        out.height = h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (magic[1] == '4') {
                    // PBM rows are padded to whole bytes, the leftmost pixel is the highest bit,
                    // and 1 is black. With w = 13 a row takes 2 bytes, and pixel 9 is bit 6 of the
                    // second.
                    const bool black = (p[y * ((w + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
                    out.pixels.insert(out.pixels.end(), 3, black ? 0 : 255);
                } else if (magic[1] == '5') {
                    out.pixels.insert(out.pixels.end(), 3, p[y * w + x]);
                } else {
                    out.pixels.insert(out.pixels.end(), p + (y * w + x) * 3, p + (y * w + x) * 3 + 3);
                }
            }
    }
    return out;
}

// Copies the pixels out, so the result stays valid after the pixbuf is released. A null pixbuf
// gives an empty Rgb, which then fails the comparison rather than crashing the test.
Rgb fromPixbuf(GdkPixbuf* pixbuf) {
    Rgb out;
    if (!pixbuf) return out;
    out.width = gdk_pixbuf_get_width(pixbuf);
    out.height = gdk_pixbuf_get_height(pixbuf);
    EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // The rowstride may be larger than width * 3, so rows are copied one at a time without their
    // padding; a single block copy would bring the padding into the comparison.
    for (int y = 0; y < out.height; ++y) out.pixels.insert(out.pixels.end(), p + y * stride, p + y * stride + out.width * 3);
    // Options are strings owned by the pixbuf, and null when the loader set none, which is kept as
    // 0.
    const char* x = gdk_pixbuf_get_option(pixbuf, "x-dpi");
    const char* yd = gdk_pixbuf_get_option(pixbuf, "y-dpi");
    out.xDpi = x ? unsigned(std::atoi(x)) : 0;
    out.yDpi = yd ? unsigned(std::atoi(yd)) : 0;
    return out;
}

// What a viewer sees through GdkPixbufLoader.
struct Incremental {
    GdkPixbuf* pixbuf = nullptr;  // owned here
    int prepared = 0;
    int updates = 0;
    // One flag per picture row. It is empty until area-prepared arrives, since the height isn't
    // known before then.
    std::vector<bool> rowsUpdated;
    int updatedBeforeClose = 0;  // rows reported before the last piece went in
    // Tests read writesOk and closed together, because a damaged file may be rejected while it is
    // being written or only at the close.
    bool writesOk = true;
    bool closed = false;
    // The message of the failed write, or of the failed close when the writes went through.
    std::string error;
    // Gives back the reference that loadInPieces took. The struct is handed around by pointer, as
    // a copy would release the same reference again.
    ~Incremental() {
        if (pixbuf) g_object_unref(pixbuf);
    }
};

// The pixbuf exists from this signal on, so this is the first point at which the row flags can be
// sized. A second signal would clear them, and the count in prepared would show it.
void onPrepared(GdkPixbufLoader* loader, gpointer data) {
    auto* r = static_cast<Incremental*>(data);
    r->prepared++;
    r->rowsUpdated.assign(size_t(gdk_pixbuf_get_height(gdk_pixbuf_loader_get_pixbuf(loader))), false);
}

// Bands may overlap or repeat, since a flag set twice stays set. A band that arrives before
// area-prepared finds no flags and is reported as outside the picture.
void onUpdated(GdkPixbufLoader*, gint x, gint y, gint w, gint h, gpointer data) {
    auto* r = static_cast<Incremental*>(data);
    r->updates++;
    EXPECT_EQ(x, 0);
    EXPECT_GT(w, 0);
    for (int row = y; row < y + h; ++row) {
        if (row >= 0 && size_t(row) < r->rowsUpdated.size()) r->rowsUpdated[size_t(row)] = true;
        else ADD_FAILURE() << "row " << row << " reported outside the picture";
    }
}

void loadInPieces(const Bytes& bytes, size_t piece, Incremental* r) {
    GError* error = nullptr;
    // Naming the type skips the detection by signature, so bytes that no loader would recognise
    // still reach this one and its own error can be checked.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("tjfilter", &error);
    ASSERT_NE(loader, nullptr) << (error ? error->message : "no loader");
    g_signal_connect(loader, "area-prepared", G_CALLBACK(onPrepared), r);
    g_signal_connect(loader, "area-updated", G_CALLBACK(onUpdated), r);
    // Pieces of varying size around `piece`.
    size_t at = 0, n = 0;
    while (at < bytes.size() && r->writesOk) {
        // The lengths run through a cycle of five, so that piece boundaries drift across the
        // file's structures. For piece 97 they are 97, 110, 123, 136 and 149, then 97 again; the
        // last piece is whatever remains.
        const size_t len = std::min(bytes.size() - at, piece + (n++ % 5) * 13);
        // Counted just before the final write, so rows that need the last bytes or the close are
        // left out. It stays 0 when an earlier write fails.
        if (at + len == bytes.size())
            r->updatedBeforeClose = int(std::count(r->rowsUpdated.begin(), r->rowsUpdated.end(), true));
        if (!gdk_pixbuf_loader_write(loader, bytes.data() + at, len, &error)) {
            r->writesOk = false;
            r->error = error->message;
            g_clear_error(&error);
        }
        at += len;
    }
    // The loader has to be closed before its last reference goes, even after a failed write. In
    // that case no error is asked for, so the message kept from the write, which names the real
    // cause, isn't replaced.
    r->closed = gdk_pixbuf_loader_close(loader, r->writesOk ? &error : nullptr);
    if (error) {
        r->error = error->message;
        g_clear_error(&error);
    }
    GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf it returns. Taking a reference before the loader is released
    // keeps the picture, whole or partial, for the test.
    if (p) r->pixbuf = GDK_PIXBUF(g_object_ref(p));
    g_object_unref(loader);
}

// The module cache of the tests' own, naming only the loader built here.
class PixbufEnvironment : public ::testing::Environment {
public:
    // Runs ahead of the tests. The variable must be set before gdk-pixbuf first looks for its
    // modules, because it reads the cache once and keeps the list.
    void SetUp() override {
        const std::string cache = tjtest::scratchPath(".loaders.cache");
        // A module built with a sanitizer can't be loaded into an ordinary program unless the
        // sanitizer's runtime comes first, hence the preload. Leak detection is off because the
        // tool's own leaks would turn its exit status into a failure.
        std::string run = std::string(TJ_SANITIZER_PRELOAD).empty()
                              ? std::string()
                              : std::string("LD_PRELOAD=") + TJ_SANITIZER_PRELOAD +
                                    " ASAN_OPTIONS=detect_leaks=0 ";
        const std::string cmd = run + TJ_PIXBUF_QUERY_LOADERS + " " + TJ_PIXBUF_LOADER + " > " + cache;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        Bytes text;
        ASSERT_TRUE(tjtest::readFile(cache, &text));
        // A zero exit status doesn't prove that the module was loaded and listed, so the cache is
        // searched for its name.
        ASSERT_NE(std::string(text.begin(), text.end()).find("\"tjfilter\""), std::string::npos);
        // Child processes inherit this too, which is how gdk-pixbuf-thumbnailer finds the loader
        // in the tests further down.
        setenv("GDK_PIXBUF_MODULE_FILE", cache.c_str(), 1);
    }
};
// Registered while static objects are initialised, ahead of the test run. GoogleTest takes
// ownership of the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PixbufEnvironment);

class LoaderKinds : public ::testing::TestWithParam<const char*> {
protected:
    // Prepares the file and tjconvert's picture of it. A skip or a failed assertion here keeps the
    // test body from running, so the bodies can rely on a non-empty file and a reference picture.
    void SetUp() override {
        bytes = kindBytes(GetParam());
        if (bytes.empty()) GTEST_SKIP() << "tiffcp not installed";
        // A first byte of 0xFF is the start of a JPEG marker. Everything else is saved as .tif,
        // the EPS sample included.
        path = save(bytes, std::string("-") + GetParam() + (bytes[0] == 0xFF ? ".jpg" : ".tif"));
        expected = tjconvertFirstSection(path);
        ASSERT_GT(expected.width, 0) << "tjconvert wrote nothing";
    }
    Bytes bytes;
    std::string path;
    Rgb expected;
};

TEST_P(LoaderKinds, FromFileMatchesTjconvert) {
    gint w = 0, h = 0;
    // Goes through detection by content, so it covers the signatures the module registers as well
    // as the size it announces. The format belongs to gdk-pixbuf; its name is a copy to be freed.
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &w, &h);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "tjfilter");
    g_free(name);
    EXPECT_EQ(w, expected.width);
    EXPECT_EQ(h, expected.height);

    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << error->message;
    Rgb got = fromPixbuf(pixbuf);
    g_object_unref(pixbuf);
    EXPECT_EQ(got.width, expected.width);
    EXPECT_EQ(got.height, expected.height);
    EXPECT_EQ(got.xDpi, expected.xDpi);
    EXPECT_EQ(got.yDpi, expected.yDpi);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print both pixel vectors.
    EXPECT_TRUE(got.pixels == expected.pixels) << "pixels differ from tjconvert's";
}

TEST_P(LoaderKinds, IncrementsMatchTjconvert) {
    for (size_t piece : {size_t(1), size_t(97), size_t(4096)}) {
        // With piece 1 the lengths are 1, 14, 27, 40 and 53, on average 27 bytes, so a 40000-byte
        // file already takes about 1500 writes. Larger files are left to the bigger pieces.
        if (piece == 1 && bytes.size() > 40000) continue;
        Incremental r;
        loadInPieces(bytes, piece, &r);
        ASSERT_TRUE(r.writesOk && r.closed) << "piece " << piece << ": " << r.error;
        // One signal means that the picture was set up once, even if the loader had to try its
        // header again as bytes came in.
        EXPECT_EQ(r.prepared, 1);
        Rgb got = fromPixbuf(r.pixbuf);
        EXPECT_TRUE(got.pixels == expected.pixels) << "piece " << piece;
        // Every row was reported, in bands.
        ASSERT_EQ(r.rowsUpdated.size(), size_t(expected.height));
        EXPECT_EQ(std::count(r.rowsUpdated.begin(), r.rowsUpdated.end(), true), expected.height);
        // This bounds the bands to 16 rows on average: a height of 17 needs at least (17 + 15) /
        // 16 = 2 updates, so one report for the whole picture at the end would fail for taller
        // pictures.
        EXPECT_GE(r.updates, (expected.height + 15) / 16);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LoaderKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param); });

// A large JPEG shows rows while its bytes still arrive.
TEST(Loader, RowsArriveBeforeTheLastByte) {
    tjtest::JpegOptions options;
    options.quality = 95;
    // Noise at quality 95 hardly compresses. The size check makes sure that there are at least a
    // dozen pieces of about 16 KB, so there is a real "before the last piece" to observe.
    const Bytes jpeg = tjtest::encodeJpeg(tjtest::noise(640, 480, 3, 9), options);
    ASSERT_GT(jpeg.size(), 200000u);
    const Rgb expected = tjconvertFirstSection(save(jpeg, ".jpg"));
    Incremental r;
    loadInPieces(jpeg, 16384, &r);
    ASSERT_TRUE(r.writesOk && r.closed) << r.error;
    EXPECT_GT(r.updatedBeforeClose, 0);
    EXPECT_TRUE(fromPixbuf(r.pixbuf).pixels == expected.pixels);
}

// A caller that asks for a smaller size (a thumbnailer) gets a picture the
// filter decoded reduced, at the largest reduction that is at least the
// size asked for (gdk-pixbuf scales the rest): its resolution, which the
// reduced header divides, says which.
TEST(Loader, ASmallerSizeAskedForIsDecodedReduced) {
    const Bytes jpeg = tjtest::encodeJpeg(tjtest::photoRgb(640, 480, 3));  // 72 dpi
    // The reductions are 1/8, 1/4, 1/2 and none, and 72 dpi is divided alike. Asking for 100 gives
    // 18: a quarter is 160 wide and still enough, while an eighth is 80 and too small. 320 is
    // exactly a half, and 321 already needs the full size.
    for (const auto& [asked, dpi] : std::vector<std::pair<int, const char*>>{
             {80, "9"}, {100, "18"}, {200, "36"}, {320, "36"}, {321, "72"}, {640, "72"}}) {
        SCOPED_TRACE(asked);
        GError* error = nullptr;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("tjfilter", &error);
        ASSERT_NE(loader, nullptr);
        // Must come before the first write, as the size is settled once the header has been read.
        gdk_pixbuf_loader_set_size(loader, asked, asked * 3 / 4);
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, jpeg.data(), jpeg.size(), &error));
        ASSERT_TRUE(gdk_pixbuf_loader_close(loader, &error));
        GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
        ASSERT_NE(p, nullptr);
        // The width is the one asked for whatever the reduction was, because gdk-pixbuf scales the
        // result. That is why the test tells the reductions apart by resolution.
        EXPECT_EQ(gdk_pixbuf_get_width(p), asked);
        const char* got = gdk_pixbuf_get_option(p, "x-dpi");
        EXPECT_STREQ(got, dpi);
        // Released last, since both the pixbuf and the option string compared above belong to the
        // loader.
        g_object_unref(loader);
    }
}

// Files cut short, through both interfaces: an error that names the
// filter's status, after rows equal to the whole file's.
TEST(LoaderDamage, TruncatedFilesFailAfterTheirRows) {
    for (const char* kind : {"jfif_rgb", "jfif_grey_restarts", "jfif_progressive", "lzw_predictor",
                             "jpeg_in_tiff", "multi_image"}) {
        const Bytes whole = kindBytes(kind);
        // Kinds made by tiffcp are passed over when it isn't installed, while those read straight
        // from the samples are still tested.
        if (whole.empty()) continue;
        const Rgb full = tjconvertFirstSection(save(whole, std::string("-") + kind + (whole[0] == 0xFF ? ".jpg" : ".tif")));
        // Cuts at a quarter, a half and nine tenths: for 1000 bytes, at 250, 500 and 900. They
        // land in different parts of the file, from early rows or scans to nearly the end.
        for (size_t cut : {whole.size() / 4, whole.size() / 2, whole.size() * 9 / 10}) {
            SCOPED_TRACE(std::string(kind) + " cut at " + std::to_string(cut));
            const Bytes part(whole.begin(), whole.begin() + cut);
            Incremental r;
            loadInPieces(part, 512, &r);
            const bool failed = !r.writesOk || !r.closed;
            if (!failed) {
                // Only when the picture (the first image) lies wholly before the cut.
                EXPECT_TRUE(fromPixbuf(r.pixbuf).pixels == full.pixels) << "a damaged picture loaded as if whole";
                continue;
            }
            EXPECT_NE(r.error.find("tjfilter: status "), std::string::npos) << r.error;
            if (r.error.find("status 4005") != std::string::npos) {
                // Damaged progressive scans: every row, from the scans before the damage.
                EXPECT_EQ(std::count(r.rowsUpdated.begin(), r.rowsUpdated.end(), false), 0);
            } else if (r.pixbuf) {
                // The rows reported before the fault are the whole file's (the
                // row the file ends in may be delivered in part).
                const Rgb got = fromPixbuf(r.pixbuf);
                // Counts the unbroken run of reported rows from the top, then drops its last row,
                // which may be incomplete. If rows 0 to 47 were reported, the first 47 are
                // compared.
                size_t rows = 0;
                while (rows < r.rowsUpdated.size() && r.rowsUpdated[rows]) ++rows;
                if (rows > 0) --rows;
                const size_t n = rows * size_t(full.width) * 3;
                EXPECT_TRUE(std::equal(got.pixels.begin(), got.pixels.begin() + n, full.pixels.begin()));
            }
            GError* error = nullptr;
            // The suffix is no image extension, so the file is recognised by its content.
            GdkPixbuf* p = gdk_pixbuf_new_from_file(save(part, ".cut").c_str(), &error);
            EXPECT_NE(error, nullptr);
            if (error) {
                EXPECT_NE(std::string(error->message).find("tjfilter: status "), std::string::npos)
                    << error->message;
                g_clear_error(&error);
            }
            if (p) g_object_unref(p);
        }
    }
}

// Damaged files keep the rows before the fault, as many as tjconvert
// writes for the same file; the rows after it are white, not the decoder's
// guess; the load fails with the filter's status.
TEST(LoaderDamage, RowsBeforeTheFaultAsTjconvertKeepsThemTheRestWhite) {
    Bytes fax = sample("fax-page.tif");
    Bytes photo = sample("photo.jpg");
    ASSERT_FALSE(fax.empty() || photo.empty());
    const struct {
        const char* what;
        Bytes whole;
    } cases[] = {{"fax", fax}, {"jpeg", photo}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Rgb full = tjconvertFirstSection(save(c.whole, std::string("-whole-") + c.what + ".img"));
        // Half of each file is enough for a header and some rows but not for the whole picture;
        // the two assertions on kept.height below confirm it, so that neither the kept nor the
        // white part is empty.
        const Bytes part(c.whole.begin(), c.whole.begin() + c.whole.size() / 2);
        const Rgb kept = tjconvertFirstSection(save(part, std::string("-cut-") + c.what + ".img"));
        ASSERT_GT(kept.height, 0);
        ASSERT_LT(kept.height, full.height);
        Incremental r;
        loadInPieces(part, 700, &r);
        EXPECT_FALSE(r.writesOk && r.closed);
        EXPECT_NE(r.error.find("tjfilter: status "), std::string::npos) << r.error;
        ASSERT_NE(r.pixbuf, nullptr) << "the partial picture";
        const Rgb got = fromPixbuf(r.pixbuf);
        // A damaged picture keeps its full height. tjconvert's file, in contrast, ends with the
        // last good row, which is why its height tells where the white part begins.
        ASSERT_EQ(got.height, full.height);
        // cut is an offset in bytes: with rows 100 pixels wide and 40 of them kept, it is 40 * 300
        // = 12000.
        const size_t rowBytes = size_t(full.width) * 3, cut = size_t(kept.height) * rowBytes;
        EXPECT_TRUE(std::equal(got.pixels.begin(), got.pixels.begin() + cut, full.pixels.begin()));
        EXPECT_TRUE(std::all_of(got.pixels.begin() + cut, got.pixels.end(), [](uint8_t v) { return v == 255; }));
        // The white rows are present in the pixbuf but must not be announced, so that a viewer can
        // tell which rows were decoded.
        EXPECT_EQ(std::count(r.rowsUpdated.begin(), r.rowsUpdated.end(), true), kept.height);
    }
}

// A fax page cut inside its coded data (its directory before the data)
// fails through both interfaces with the status of the cut strip.
TEST(Loader, FaxPagesTakeTheirPhotometricInterpretation) {
    // A BlackIsZero Group 4 page (as Pillow writes them): the loader shows it
    // as libtiff-based loaders do, as tjconvert --fax-photometric does.
    Bytes fax = viaTiffcp("fax-page.tif", {"-c", "g4"});
    if (fax.empty()) GTEST_SKIP() << "tiffcp not installed";
    const std::string path = save(fax, ".tif");
    // Changes the PhotometricInterpretation tag and leaves the coded data alone, so any difference
    // in the picture comes from how the tag is taken.
    ASSERT_EQ(std::system(("tiffset -s 262 1 " + path + " >/dev/null 2>&1").c_str()), 0);
    const Rgb byPhotometric = tjconvertFirstSection(path, "--fax-photometric");
    ASSERT_GT(byPhotometric.width, 0);
    // Shows that the option matters for this file. If both pictures were equal, the comparison
    // with the loader below would prove nothing.
    EXPECT_FALSE(byPhotometric.pixels == tjconvertFirstSection(path).pixels);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << error->message;
    EXPECT_TRUE(fromPixbuf(pixbuf).pixels == byPhotometric.pixels);
    g_object_unref(pixbuf);
}

TEST(LoaderDamage, FaxPageCutInsideItsDataGivesItsStatus) {
    Bytes fax = sample("fax-page.tif");
    ASSERT_FALSE(fax.empty());
    fax.resize(fax.size() / 2);
    Incremental r;
    loadInPieces(fax, 512, &r);
    EXPECT_FALSE(r.writesOk && r.closed);
    // The exact number is checked here, where the truncation tests above accept any status. Both
    // interfaces must give the same one.
    EXPECT_NE(r.error.find("tjfilter: status 1004"), std::string::npos) << r.error;
    GError* error = nullptr;
    GdkPixbuf* p = gdk_pixbuf_new_from_file(save(fax, ".cut.tif").c_str(), &error);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error->message).find("tjfilter: status 1004"), std::string::npos) << error->message;
    g_clear_error(&error);
    if (p) g_object_unref(p);
}

TEST(LoaderDamage, CompressionNotReadGivesItsStatus) {
    // 8 by 2 pixels of one byte make the 16 zero bytes. Their content doesn't matter, since the
    // compression tag alone must get the file refused.
    const Bytes jpeg2000 = madeTiff(8, 2, 8, 1, 1, Bytes(16), {{259, {34712}}});  // JPEG 2000: not read
    Incremental r;
    loadInPieces(jpeg2000, 1000, &r);
    EXPECT_FALSE(r.writesOk && r.closed);
    EXPECT_NE(r.error.find("status 8: a compression not read"), std::string::npos) << r.error;
}

TEST(LoaderDamage, NotAnImage) {
    // Three ways of not being an image: text without a signature, a little-endian TIFF header
    // whose directory offset 0x7FFFFFFF lies far beyond its 8 bytes, and a JPEG start marker with
    // nothing after it. Any error message will do.
    for (const Bytes& b : {Bytes(200, 'x'), Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F}, Bytes{0xFF, 0xD8}}) {
        Incremental r;
        loadInPieces(b, 64, &r);
        EXPECT_FALSE(r.writesOk && r.closed);
        EXPECT_FALSE(r.error.empty());
    }
}

}  // namespace

// ---- gdk-pixbuf-thumbnailer through the loader ------------------------------

namespace {

// What the loader logged of one load (TJFILTER_PIXBUF_LOG).
struct Work {
    // reduction is the divisor of each side: 1 is full size, 8 an eighth.
    unsigned width = 0, height = 0, reduction = 0;
    // rows and pixels count what the filter delivered, repeats included, so they can exceed the
    // size of the picture.
    unsigned long long rows = 0, pixels = 0, bytesRead = 0;
};

bool haveThumbnailer() { return std::system("command -v gdk-pixbuf-thumbnailer >/dev/null 2>&1") == 0; }

// Runs gdk-pixbuf-thumbnailer (with the tests' module cache, so through
// this loader) at `size`; the thumbnail and the work the loader logged.
bool thumbnail(const std::string& path, int size, bool reduce, Rgb* picture, Work* work) {
    // Returns false when the tool fails, when there is no log, when the log isn't in the expected
    // form, or when the thumbnail can't be read back. The outputs count only when it returns true.
    const std::string out = tjtest::scratchPath(".png");
    const std::string log = tjtest::scratchPath(".log");
    // Removed first, so that a log left from before can't be taken for this run's.
    std::remove(log.c_str());
    std::string run = std::string(TJ_SANITIZER_PRELOAD).empty()
                          ? std::string()
                          : std::string("LD_PRELOAD=") + TJ_SANITIZER_PRELOAD + " ASAN_OPTIONS=detect_leaks=0 ";
    // The variables stand before the command, so they apply to this one run and leave the tests'
    // own environment alone. The reduction is on unless TJFILTER_PIXBUF_REDUCE=0 is given.
    const std::string cmd = run + "TJFILTER_PIXBUF_LOG=" + log + (reduce ? "" : " TJFILTER_PIXBUF_REDUCE=0") +
                            " gdk-pixbuf-thumbnailer -s " + std::to_string(size) + " " + path + " " + out;
    if (std::system(cmd.c_str()) != 0) return false;
    Bytes text;
    if (!tjtest::readFile(log, &text)) return false;
    const std::string line(text.begin(), text.end());
    // All six numbers must be found. Parsing starts at the beginning of the log, so its first
    // entry is the one used.
    if (std::sscanf(line.c_str(), "tjfilter-pixbuf: size %ux%u reduction %u rows %llu pixels %llu bytes-read %llu",
                    &work->width, &work->height, &work->reduction, &work->rows, &work->pixels,
                    &work->bytesRead) != 6)
        return false;
    GError* error = nullptr;
    GdkPixbuf* p = gdk_pixbuf_new_from_file(out.c_str(), &error);
    if (p == nullptr) return false;
    *picture = fromPixbuf(p);
    g_object_unref(p);
    return true;
}

// The two thumbnails of a file, at the reduction the loader chooses and at
// full size: the same picture, the reduced one for a fraction of the work.
void expectCheaperWithTheReduction(const std::string& path, uint32_t width, uint32_t height, Work* reduced, Work* full) {
    Rgb small, whole;
    ASSERT_TRUE(thumbnail(path, 256, true, &small, reduced));
    ASSERT_TRUE(thumbnail(path, 256, false, &whole, full));
    // The picture is wider than it is high, so the size asked for becomes its width.
    EXPECT_EQ(small.width, 256);
    EXPECT_EQ(small.width, whole.width);
    EXPECT_EQ(small.height, whole.height);
    EXPECT_EQ(full->reduction, 1u);
    EXPECT_EQ(full->width, width);
    EXPECT_EQ(full->rows, height);
    // 1/8 still gives at least 256 pixels across: the filter delivers 1/64 of the pixels.
    EXPECT_EQ(reduced->reduction, 8u);
    // Sides are rounded up: 3000 by 2000 gives 375 by 250. Another halving would leave 188 across,
    // less than the 256 needed.
    EXPECT_EQ(reduced->width, (width + 7) / 8);
    EXPECT_EQ(reduced->rows, (height + 7) / 8);
    // (Tries undone while the data still arrive deliver some rows twice.)
    EXPECT_LE(reduced->pixels * 32, full->pixels);
    tjtest::Image a(small.width, small.height, 3), b(whole.width, whole.height, 3);
    a.samples = small.pixels;
    b.samples = whole.pixels;
    // The two are scaled from different sources and can't be identical, so an average difference
    // below 3 out of 255 counts as the same picture.
    EXPECT_LT(tjtest::meanAbsDiff(a, b), 3.0);
    std::printf("%s: reduced: %llu pixels delivered, %llu bytes read; full: %llu pixels, %llu bytes\n", path.c_str(),
                reduced->pixels, reduced->bytesRead, full->pixels, full->bytesRead);
}

}  // namespace

// gdk-pixbuf-thumbnailer on a large JPEG and a large pyramidal TIFF: with
// the loader's reduction the filter delivers an eighth of the picture each
// way, and from the TIFF it reads only the eighth-size subfile's strips.
TEST(Thumbnailer, ALargeJpegAndALargeTiffCostAFractionWithTheReduction) {
    if (!haveThumbnailer()) GTEST_SKIP() << "gdk-pixbuf-thumbnailer not installed (libgdk-pixbuf2.0-bin)";
    // Both formats are made from the same picture, so one set of expected sizes serves for both.
    const tjtest::Image photo = tjtest::photoRgb(3000, 2000);
    Work reduced, full;
    {
        SCOPED_TRACE("JPEG");
        const std::string jpeg = save(tjtest::encodeJpeg(photo), ".jpg");
        expectCheaperWithTheReduction(jpeg, 3000, 2000, &reduced, &full);
    }
    {
        SCOPED_TRACE("TIFF");
        const Bytes bytes = tjtest::pyramidTiff(photo, 32);
        const std::string tiff = save(bytes, ".tif");
        expectCheaperWithTheReduction(tiff, 3000, 2000, &reduced, &full);
        // The page's strips (nearly all of the file) are not read.
        EXPECT_GE(full.bytesRead, bytes.size() * 3 / 4);
        EXPECT_LE(reduced.bytesRead * 20, full.bytesRead);
    }
}
