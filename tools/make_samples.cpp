/*
 * make_samples: writes the small sample files bundled in samples/, made by
 * the project's own fixture writers (TIFF writer, fax and JPEG encoders),
 * and with --web the files the web package's tests open in Node and in
 * the browser, one of each kind a web viewer meets (tiffcp recompresses
 * some):
 *
 *   fax-pages.tif          three fax pages: T.6, T.4 two-dimensional, modified Huffman
 *   rgb-lzw.tif            RGB, LZW with the predictor, 16-row strips
 *   palette.tif            8-bit palette, PackBits
 *   tiles.tif              RGB in 32 x 32 LZW tiles (partial tiles at the edges)
 *   deflate.tif            grey, Deflate with the predictor
 *   cmyk.tif               CMYK, LZW
 *   jpeg-baseline.jpg      baseline JPEG, 4:2:0
 *   jpeg-progressive.jpg   progressive JPEG, 4:2:0
 *   lzw-strips.tif         RGB in 16-row LZW strips
 *   damaged.tif            lzw-strips.tif cut off inside its strips
 *
 *   make_samples [--web] OUTDIR
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/fax_encoder.h"
#include "support/images.h"
#include "support/jpeg_encoder.h"
#include "support/sample_kinds.h"
#include "support/tiff_coders.h"
#include "support/tiff_writer.h"
#include "support/tiffcp.h"

namespace {

using namespace tjtest;
using faxenc::Coding;
using faxenc::Pixels;
using faxenc::encodeStrip;

// Builds small TIFF and JPEG pictures in memory and writes them into the directory named on the
// command line. Each TIFF builder adds an IFD, lets common fill the tags that all the images
// share, adds what its own layout needs (rows per strip, a palette) and sets the strips before
// finish returns the bytes. The JPEGs come straight from an image and a set of encoder options in
// main. Each result passes through save, and the first one that fails ends the run with status 1.
void common(Ifd& ifd, uint32_t w, uint32_t h, uint32_t bits, uint32_t spp, uint32_t photometric,
            uint32_t compression, uint32_t dpi) {
    ifd.set(254, kLong, {0});
    ifd.set(256, kShort, {w});
    ifd.set(257, kShort, {h});
    // BitsPerSample holds one value per sample, so an RGB image with spp 3 and bits 8 gets {8, 8,
    // 8}.
    ifd.set(258, kShort, std::vector<uint32_t>(spp, bits));
    ifd.set(259, kShort, {compression});
    ifd.set(262, kShort, {photometric});
    ifd.set(277, kShort, {spp});
    ifd.set(282, kRational, {dpi, 1});
    ifd.set(283, kRational, {dpi, 1});
    // Unit 2 is the inch, which makes the two resolutions above dots per inch.
    ifd.set(296, kShort, {2});
}

// A fax page: T.6 in strips of 64 rows.
std::vector<uint8_t> faxPage() {
    Bilevel page = documentPage(1728, 400);
    TiffWriter w(false);
    auto& ifd = w.addIfd();
    // Photometric 0 means that white is zero, so the pixels stored as 1 for black below need no
    // inversion.
    common(ifd, page.width, page.height, 1, 1, 0, 4, 200);
    ifd.set(278, kShort, {64});
    std::vector<std::vector<uint8_t>> strips;
    // 400 rows give seven strips: six of 64 rows and a last one of 16, cut short by the height
    // test in the inner loop.
    for (uint32_t y0 = 0; y0 < page.height; y0 += 64) {
        std::vector<Pixels> rows;
        for (uint32_t y = y0; y < page.height && y < y0 + 64; ++y) {
            Pixels r(page.width);
            for (uint32_t x = 0; x < page.width; ++x) r[x] = page.black(x, y);
            rows.push_back(r);
        }
        strips.push_back(encodeStrip(rows, Coding::T6));
    }
    ifd.setStrips(strips);
    return w.finish();
}

// Two images in one file: a PackBits RGB photo with a 4-bit palette
// thumbnail as its SubIFD, then a grey image chained after it.
std::vector<uint8_t> multiImage() {
    TiffWriter w(true);
    Image photo = photoRgb(96, 72);
    auto& first = w.addIfd();
    common(first, photo.width, photo.height, 8, 3, 2, 32773, 96);
    first.set(278, kShort, {16});
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t y0 = 0; y0 < photo.height; y0 += 16) {
        std::vector<uint8_t> s;
        for (uint32_t y = y0; y < photo.height && y < y0 + 16; ++y) {
            // Each row is packed on its own, since TIFF does not let a PackBits run cross a row
            // boundary; the strip is the packed rows end to end.
            auto r = packBits(photo.row(y), photo.rowBytes());
            s.insert(s.end(), r.begin(), r.end());
        }
        strips.push_back(s);
    }
    first.setStrips(strips);

    auto& thumb = w.addSubIfd(first);
    const uint32_t tw = 40, th = 30;
    common(thumb, tw, th, 4, 1, 3, 1, 96);
    // Marks the thumbnail as a reduced-resolution image; common has written 0 for this tag, so
    // this has to follow it.
    thumb.set(254, kLong, {1});
    std::vector<uint32_t> map;
    // A TIFF colour map lists all reds, then all greens, then all blues, as 16-bit values.
    // Multiplying by 257 spreads 8 bits over 16, so 255 becomes 65535. Entry 15 is red 240, green
    // 15 and blue 720 % 256 = 208 before that step.
    for (int c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < 16; ++i) map.push_back(((c == 0 ? i * 16 : c == 1 ? 255 - i * 16 : (i * 48) % 256)) * 257);
    thumb.set(320, kShort, map);
    std::vector<uint8_t> pix;
    // Two 4-bit pixels go into each byte, the left one in the high half. x * 16 / tw makes 16
    // vertical bands: x = 2 gives 0 and x = 3 gives 1, so that byte is 0x01. The width must stay
    // even, or the last byte of a row would take in a pixel beyond it.
    for (uint32_t y = 0; y < th; ++y)
        for (uint32_t x = 0; x < tw; x += 2)
            pix.push_back(static_cast<uint8_t>(((x * 16 / tw) << 4) | (((x + 1) * 16 / tw) & 15)));
    thumb.setStrips({pix});

    Image grey = greyImage(96, 64);
    auto& second = w.addIfd();
    common(second, grey.width, grey.height, 8, 1, 1, 1, 72);
    second.setStrips({grey.samples});
    return w.finish();
}

// A grey TIFF preview behind an EPS binary header.
std::vector<uint8_t> epsPreview() {
    TiffWriter w(false);
    w.setLeadingHeader(30);
    Image g = greyImage(64, 48, 11);
    auto& ifd = w.addIfd();
    common(ifd, g.width, g.height, 8, 1, 1, 1, 72);
    ifd.setStrips({g.samples});
    return w.finish();
}

// ---- the web package's test files (--web) ----

std::vector<uint8_t> faxPages() {
    using faxenc::Coding;
    const Coding codings[] = {Coding::T6, Coding::T4TwoD, Coding::Mh};
    const uint32_t compressions[] = {4, 3, 2};
    TiffWriter w(false);
    for (int p = 0; p < 3; ++p) {
        const Bilevel page = documentPage(864, 300 + 40 * p, 11 + p);
        auto& ifd = w.addIfd();
        common(ifd, page.width, page.height, 1, 1, 0, compressions[p], 100);
        ifd.set(254, kLong, {2});
        ifd.set(297, kShort, {uint32_t(p), 3});
        if (codings[p] == Coding::T4TwoD) ifd.set(292, kLong, {1});
        ifd.set(278, kShort, {64});
        std::vector<std::vector<uint8_t>> strips;
        for (uint32_t y0 = 0; y0 < page.height; y0 += 64) {
            std::vector<faxenc::Pixels> rows;
            for (uint32_t y = y0; y < page.height && y < y0 + 64; ++y) {
                faxenc::Pixels r(page.width);
                for (uint32_t x = 0; x < page.width; ++x) r[x] = page.black(x, y);
                rows.push_back(r);
            }
            strips.push_back(faxenc::encodeStrip(rows, codings[p]));
        }
        ifd.setStrips(strips);
    }
    return w.finish();
}

// An uncompressed single-strip TIFF of the image, for tiffcp to recompress.
std::vector<uint8_t> plainTiff(const Image& img, uint32_t photometric) {
    TiffWriter w(false);
    auto& ifd = w.addIfd();
    common(ifd, img.width, img.height, 8, img.components, photometric, 1, 150);
    ifd.setStrips({img.samples});
    return w.finish();
}

std::vector<uint8_t> recompressed(const std::vector<uint8_t>& plain, const std::vector<std::string>& args) {
    std::vector<uint8_t> out;
    if (!tiffcp(plain, args, &out)) out.clear();
    return out;
}

// RGB in 16-row LZW strips, the directory before the strips (so that a cut
// of the file's end falls in strip data).
std::vector<uint8_t> rgbLzwStrips(const Image& img) {
    TiffWriter w(false);
    auto& ifd = w.addIfd();
    common(ifd, img.width, img.height, 8, 3, 2, 5, 150);
    ifd.set(278, kShort, {16});
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t y0 = 0; y0 < img.height; y0 += 16) {
        const uint32_t rows = std::min<uint32_t>(16, img.height - y0);
        std::vector<uint8_t> raw(img.samples.begin() + size_t(y0) * img.rowBytes(),
                                 img.samples.begin() + size_t(y0 + rows) * img.rowBytes());
        strips.push_back(lzwEncode(raw));
    }
    ifd.setStrips(strips);
    return w.finish();
}

std::vector<uint8_t> paletteImage() {
    const uint32_t w = 90, h = 60;
    TiffWriter t(true);
    auto& ifd = t.addIfd();
    common(ifd, w, h, 8, 1, 3, 32773, 72);
    std::vector<uint32_t> map;
    for (int c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < 256; ++i)
            map.push_back((c == 0 ? i : c == 1 ? (i * 7) % 256 : 255 - i) * 257);
    ifd.set(320, kShort, map);
    std::vector<uint8_t> strip;
    for (uint32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> row(w);
        for (uint32_t x = 0; x < w; ++x) row[x] = static_cast<uint8_t>((x / 6) * 16 + (y / 4));
        auto packed = packBits(row.data(), w);
        strip.insert(strip.end(), packed.begin(), packed.end());
    }
    ifd.setStrips({strip});
    return t.finish();
}

std::vector<uint8_t> cmykImage() {
    KindSpec k;
    k.bits = 8;
    k.spp = 4;
    k.photometric = 5;
    k.compression = 5;
    k.width = 70;
    k.height = 50;
    k.rowsPerStrip = 8;
    return makeKind(k).file;
}

bool save(const std::string& dir, const char* name, const std::vector<uint8_t>& bytes) {
    // An empty result counts as a failure too, so an encoder that returns nothing leaves no empty
    // sample behind.
    if (bytes.empty() || !writeFile(dir + "/" + name, bytes)) {
        std::fprintf(stderr, "make_samples: cannot write %s\n", name);
        return false;
    }
    return true;
}

bool webFixtures(const std::string& dir) {
    const Image photo = photoRgb(150, 100, 5);
    const auto rgbPlain = plainTiff(photo, 2);
    const auto rgbLzw = recompressed(rgbPlain, {"-c", "lzw:2", "-r", "16"});
    const std::vector<uint8_t> whole = rgbLzwStrips(photo);
    std::vector<uint8_t> damaged = whole;
    damaged.resize(whole.size() * 2 / 3);
    JpegOptions baseline;
    baseline.sampling = kSampling420;
    baseline.quality = 85;
    JpegOptions progressive = baseline;
    progressive.progressive = progressiveScript(ScanScript::Successive, 3);
    bool ok = save(dir, "fax-pages.tif", faxPages()) && save(dir, "rgb-lzw.tif", rgbLzw) &&
              save(dir, "palette.tif", paletteImage()) &&
              save(dir, "tiles.tif", recompressed(plainTiff(photoRgb(100, 70, 9), 2),
                                                  {"-c", "lzw", "-t", "-w", "32", "-l", "32"})) &&
              save(dir, "deflate.tif", recompressed(plainTiff(greyImage(120, 80, 4), 1),
                                                    {"-c", "zip:2", "-r", "20"})) &&
              save(dir, "cmyk.tif", cmykImage()) &&
              save(dir, "jpeg-baseline.jpg", encodeJpeg(photoRgb(160, 120, 2), baseline)) &&
              save(dir, "jpeg-progressive.jpg", encodeJpeg(photoRgb(160, 120, 2), progressive)) &&
              save(dir, "lzw-strips.tif", whole) && save(dir, "damaged.tif", damaged);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const bool web = argc == 3 && std::string(argv[1]) == "--web";
    if (argc != 2 && !web) {
        std::fprintf(stderr, "usage: make_samples [--web] OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[argc - 1];
    if (web) return webFixtures(dir) ? 0 : 1;
    JpegOptions photo;
    photo.sampling = kSampling420;
    photo.quality = 85;
    JpegOptions grey;
    grey.restartInterval = 8;
    JpegOptions progressive = photo;
    progressive.progressive = progressiveScript(ScanScript::Successive, 3);
    // Adobe YCCK as print files carry it: the inks of the picture's
    // complement, with black under its darker half.
    JpegOptions ycck;
    ycck.jfif = false;
    ycck.adobe = true;
    ycck.adobeTransform = 2;
    ycck.colorTransform = ColorTransform::CmykToYcck;
    ycck.quality = 85;
    const Image rgb = photoRgb(160, 120, 3);
    Image inks(rgb.width, rgb.height, 4);
    for (uint32_t y = 0; y < rgb.height; ++y)
        for (uint32_t x = 0; x < rgb.width; ++x) {
            uint8_t k = 255;
            for (uint32_t c = 0; c < 3; ++c) k = std::min<uint8_t>(k, uint8_t(255 - rgb.at(x, y, c)));
            k = uint8_t(k / 2);
            for (uint32_t c = 0; c < 3; ++c) inks.at(x, y, c) = uint8_t(255 - rgb.at(x, y, c) - k);
            inks.at(x, y, 3) = k;
        }
    bool ok = save(dir, "fax-page.tif", faxPage()) && save(dir, "multi-image.tif", multiImage()) &&
              save(dir, "preview.eps", epsPreview()) &&
              save(dir, "photo.jpg", encodeJpeg(photoRgb(200, 150), photo)) &&
              save(dir, "grey.jpg", encodeJpeg(greyImage(120, 90), grey)) &&
              save(dir, "progressive.jpg", encodeJpeg(photoRgb(200, 150), progressive)) &&
              save(dir, "ycck.jpg", encodeJpeg(inks, ycck));
    return ok ? 0 : 1;
}
