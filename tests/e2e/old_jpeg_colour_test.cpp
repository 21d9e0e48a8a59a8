// The colours of old-style JPEG images (Compression 6): three components
// are YCbCr unless the stream itself says RGB, whatever
// PhotometricInterpretation says; their YCbCr is converted with the
// directory's YCbCrCoefficients and ReferenceBlackWhite when those are not
// JPEG's full-range defaults, as libtiff's tiff2rgba converts them, on the
// interchange stream, strip and one-tile forms. Compression 7 images keep
// the directory's colour space and JPEG's full-range conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/decode.h"
#include "support/images.h"
#include "support/jpeg_encoder.h"
#include "support/jpeg_tiff_fields.h"
#include "support/libtiff_oracle.h"
#include "support/loaded_filter.h"
#include "support/tiff_writer.h"
#include "support/tiffcp.h"

namespace {

using tjtest::kLong;
using tjtest::kRational;
using tjtest::kShort;
using Rows = std::vector<std::vector<uint8_t>>;

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

// The rows of the one section, or none when it failed.
Rows RowsOf(const std::vector<uint8_t>& bytes, uint16_t fileType = 0) {
    tjhost::DecodeOptions o;
    o.fileType = fileType;
    const auto d = tjhost::decodeBytes(filter(), bytes, o);
    EXPECT_EQ(d.sections.size(), 1u);
    if (d.sections.size() != 1) return {};
    EXPECT_FALSE(d.sections[0].failed) << d.sections[0].status;
    EXPECT_EQ(d.sections[0].result.header.bitsPerPixel, 24u);
    return d.sections[0].result.rows;
}

tjtest::Image ImageOf(const Rows& rows, uint32_t width) { return tjtest::fromRows(rows, width, 3); }

// libtiff's RGBA rendering of the file as an RGB image (empty when it
// cannot render it).
tjtest::Image Tiff2Rgba(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> rgba;
    tjtest::LibtiffImage lt;
    if (!tjtest::tiff2rgba(file, &rgba) || !tjtest::libtiffDecode(rgba, &lt)) return {};
    tjtest::Image out(lt.width, lt.height, 3);
    for (uint32_t y = 0; y < lt.height; ++y)
        for (uint32_t x = 0; x < lt.width; ++x)
            for (uint32_t c = 0; c < 3; ++c) out.at(x, y, c) = lt.rows[y][x * lt.samplesPerPixel + c];
    return out;
}

void SizeTags(tjtest::Ifd& ifd, const tjtest::Image& img, uint32_t compression, uint32_t photometric) {
    ifd.set(256, kShort, {img.width});
    ifd.set(257, kShort, {img.height});
    ifd.set(258, kShort, {8, 8, 8});
    ifd.set(259, kShort, {compression});
    ifd.set(262, kShort, {photometric});
    ifd.set(277, kShort, {3});
}

// A whole JPEG stream as an old-style image: at JPEGInterchangeFormat,
// listed as the image's one strip too, as scanners write it.
std::vector<uint8_t> InterchangeTiff(const tjtest::Image& img, const std::vector<uint8_t>& jpeg,
                                     uint32_t photometric,
                                     const std::function<void(tjtest::Ifd&)>& more = {}) {
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    SizeTags(ifd, img, 6, photometric);
    ifd.set(278, kShort, {img.height});
    const auto blob = w.addBlob(jpeg);
    ifd.setOffsets(513, kLong, {blob});
    ifd.set(514, kLong, {uint32_t(jpeg.size())});
    ifd.setOffsets(273, kLong, {blob});
    ifd.set(279, kLong, {uint32_t(jpeg.size())});
    if (more) more(ifd);
    return w.finish();
}

// ---- which streams are YCbCr -------------------------------------------------

TEST(OldJpegColour, ThreeComponentsAreYCbCrUnlessTheStreamSaysRgb) {
    const tjtest::Image img = tjtest::photoRgb(48, 32, 11);
    struct Case {
        const char* name;
        bool jfif;
        int adobe;  // -1: no Adobe segment, else its transform
        bool rgbIds;
        bool rgb;   // what the stream is, by the rule
    } cases[] = {
        {"JFIF segment", true, -1, false, false},
        {"no segment", false, -1, false, false},
        {"JFIF segment, components R G B", true, -1, true, false},
        {"components R G B, no JFIF segment", false, -1, true, true},
        {"Adobe transform 0", false, 0, false, true},
        {"JFIF and Adobe transform 0", true, 0, false, true},
        {"Adobe transform 1, components R G B", false, 1, true, false},
    };
    for (const Case& c : cases) {
        for (const tjtest::Sampling& sampling : {tjtest::kSampling420, tjtest::kSampling444}) {
            SCOPED_TRACE(testing::Message() << c.name << ", sampling h " << int(sampling[0].h));
            tjtest::JpegOptions o;
            o.jfif = c.jfif;
            o.adobe = c.adobe >= 0;
            o.adobeTransform = uint8_t(c.adobe < 0 ? 1 : c.adobe);
            if (c.rgbIds) o.componentIds = {'R', 'G', 'B'};
            o.sampling = sampling;
            o.colorTransform = c.rgb ? tjtest::ColorTransform::None : tjtest::ColorTransform::RgbToYCbCr;
            const auto jpeg = tjtest::encodeJpeg(img, o);
            // The same coefficients in a stream whose markers a JFIF reader
            // takes the same way: a JFIF segment (YCbCr) or an Adobe segment
            // with transform 0 (RGB), components 1 2 3.
            tjtest::JpegOptions known = o;
            known.componentIds = {};
            known.jfif = !c.rgb;
            known.adobe = c.rgb;
            known.adobeTransform = 0;
            const Rows want = RowsOf(tjtest::encodeJpeg(img, known), kFileTypeJfif);
            ASSERT_EQ(want.size(), img.height);
            // (RGB samples subsampled 4:2:0 keep less of the picture.)
            EXPECT_GT(tjtest::psnr(ImageOf(want, img.width), img), 25.0);
            // PhotometricInterpretation 2 (and 1, which three components
            // cannot be) does not make the samples RGB.
            for (uint32_t photometric : {2u, 1u}) {
                SCOPED_TRACE(testing::Message() << "Photometric " << photometric);
                const auto file = InterchangeTiff(img, jpeg, photometric);
                EXPECT_TRUE(RowsOf(file) == want);
                if (!c.rgb && photometric == 2) {
                    // libtiff reads it as YCbCr too (its inverse DCT differs a little).
                    const tjtest::Image lt = Tiff2Rgba(file);
                    ASSERT_EQ(lt.height, img.height);
                    EXPECT_LT(tjtest::meanAbsDiff(lt, ImageOf(want, img.width)), 1.5);
                }
            }
        }
    }
}

TEST(OldJpegColour, PhotometricYCbCrKeepsStreamsYCbCr) {
    // The directory and the stream disagreeing the other way: 6 keeps the
    // samples YCbCr, as libtiff reads them, even when the stream's
    // components are named R G B or an Adobe segment says transform 0.
    const tjtest::Image img = tjtest::photoRgb(40, 24, 5);
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "components R G B" : "Adobe transform 0");
        tjtest::JpegOptions o;
        o.jfif = false;
        if (variant == 0) o.componentIds = {'R', 'G', 'B'};
        o.adobe = variant == 1;
        o.adobeTransform = 0;
        const auto file = InterchangeTiff(img, tjtest::encodeJpeg(img, o), 6);
        const Rows rows = RowsOf(file);
        EXPECT_GT(tjtest::psnr(ImageOf(rows, img.width), img), 30.0);
        const tjtest::Image lt = Tiff2Rgba(file);
        ASSERT_EQ(lt.height, img.height);
        EXPECT_LT(tjtest::meanAbsDiff(lt, ImageOf(rows, img.width)), 1.5);
    }
}

// An old-style image of the samples coded with `transform`: a whole
// stream, or the tables in fields and the entropy-coded data in a strip or
// in one tile.
enum class Form { Interchange, Strip, OneTile };

std::vector<uint8_t> OldJpegTiff(const tjtest::Image& samples, Form form, uint32_t photometric,
                                 tjtest::ColorTransform transform,
                                 const std::function<void(tjtest::Ifd&)>& more = {}) {
    tjtest::JpegOptions o = tjtest::fieldTablesOptions();
    o.colorTransform = transform;
    tjtest::EncodedJpeg enc;
    std::string err;
    EXPECT_TRUE(tjtest::encodeJpeg(samples, o, &enc, &err)) << err;
    if (form == Form::Interchange) return InterchangeTiff(samples, enc.bytes, photometric, more);
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    SizeTags(ifd, samples, 6, photometric);
    ifd.set(512, kShort, {1});
    ifd.set(530, kShort, {2, 2});
    tjtest::setJpegTableFields(w, ifd, enc, 3);
    const auto data = w.addBlob(enc.entropyData);
    const uint32_t size = uint32_t(enc.entropyData.size());
    if (form == Form::Strip) {
        ifd.set(278, kShort, {samples.height});
        ifd.setOffsets(273, kLong, {data});
        ifd.set(279, kLong, {size});
    } else {
        ifd.set(322, kShort, {samples.width});
        ifd.set(323, kShort, {samples.height});
        ifd.setOffsets(324, kLong, {data});
        ifd.set(325, kLong, {size});
    }
    if (more) more(ifd);
    return w.finish();
}

TEST(OldJpegColour, TablesInFieldsWithPhotometricRgbAreYCbCr) {
    // Without a stream nothing says RGB: the samples are YCbCr, subsampled
    // as YCbCrSubSampling says, as with Photometric 6 and as libtiff reads.
    const tjtest::Image img = tjtest::photoRgb(48, 32, 9);
    for (Form form : {Form::Strip, Form::OneTile}) {
        SCOPED_TRACE(form == Form::Strip ? "strip" : "one tile");
        const auto rgbFile = OldJpegTiff(img, form, 2, tjtest::ColorTransform::RgbToYCbCr);
        const Rows rows = RowsOf(rgbFile);
        EXPECT_TRUE(rows == RowsOf(OldJpegTiff(img, form, 6, tjtest::ColorTransform::RgbToYCbCr)));
        EXPECT_GT(tjtest::psnr(ImageOf(rows, img.width), img), 30.0);
        const tjtest::Image lt = Tiff2Rgba(rgbFile);
        ASSERT_EQ(lt.height, img.height);
        EXPECT_LT(tjtest::meanAbsDiff(lt, ImageOf(rows, img.width)), 1.5);
    }
    // Without YCbCrSubSampling, Photometric 2 implies whole components (the
    // YCbCr default of 2 x 2 is for Photometric 6; libtiff takes 2 x 2 and
    // shows noise).
    tjtest::JpegOptions o = tjtest::fieldTablesOptions();
    o.sampling = tjtest::kSampling444;
    tjtest::EncodedJpeg enc;
    std::string err;
    ASSERT_TRUE(tjtest::encodeJpeg(img, o, &enc, &err)) << err;
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    SizeTags(ifd, img, 6, 2);
    ifd.set(278, kShort, {img.height});
    tjtest::setJpegTableFields(w, ifd, enc, 3);
    ifd.setStrips({enc.entropyData});
    EXPECT_GT(tjtest::psnr(ImageOf(RowsOf(w.finish()), img.width), img), 30.0);
}

// ---- the directory's YCbCr conversion ---------------------------------------

// RGB to YCbCr codes with luma coefficients lr, lg, lb and the code range of
// ReferenceBlackWhite (black and white of Y, Cb, Cr).
tjtest::Image ToYCbCr(const tjtest::Image& rgb, const double l[3], const double rbw[6]) {
    tjtest::Image out(rgb.width, rgb.height, 3);
    auto code = [](double v) { return uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); };
    for (uint32_t y = 0; y < rgb.height; ++y)
        for (uint32_t x = 0; x < rgb.width; ++x) {
            const double r = rgb.at(x, y, 0), g = rgb.at(x, y, 1), b = rgb.at(x, y, 2);
            const double luma = l[0] * r + l[1] * g + l[2] * b;
            const double cb = (b - luma) / (2 - 2 * l[2]), cr = (r - luma) / (2 - 2 * l[0]);
            out.at(x, y, 0) = code(rbw[0] + luma * (rbw[1] - rbw[0]) / 255.0);
            out.at(x, y, 1) = code(rbw[2] + cb * (rbw[3] - rbw[2]) / 127.0);
            out.at(x, y, 2) = code(rbw[4] + cr * (rbw[5] - rbw[4]) / 127.0);
        }
    return out;
}

struct Fields {
    const char* name;
    double luma[3];
    double rbw[6];
    std::vector<uint32_t> coefficientField;  // RATIONAL pairs, empty: absent
    std::vector<uint32_t> rbwField;
};

const Fields kCcir601 = {"CCIR ranges", {0.299, 0.587, 0.114}, {16, 235, 128, 240, 128, 240},
                         {299, 1000, 587, 1000, 114, 1000},
                         {16, 1, 235, 1, 128, 1, 240, 1, 128, 1, 240, 1}};
const Fields kFull709 = {"BT.709 coefficients", {0.2126, 0.7152, 0.0722}, {0, 255, 128, 255, 128, 255},
                         {2126, 10000, 7152, 10000, 722, 10000}, {}};
const Fields kCcir709 = {"CCIR ranges and BT.709", {0.2126, 0.7152, 0.0722}, {16, 235, 128, 240, 128, 240},
                         {2126, 10000, 7152, 10000, 722, 10000},
                         {16, 1, 235, 1, 128, 1, 240, 1, 128, 1, 240, 1}};

std::function<void(tjtest::Ifd&)> WithFields(const Fields& f) {
    return [&f](tjtest::Ifd& ifd) {
        if (!f.coefficientField.empty()) ifd.set(529, kRational, f.coefficientField);
        if (!f.rbwField.empty()) ifd.set(532, kRational, f.rbwField);
    };
}

TEST(OldJpegColour, YCbCrIsConvertedWithTheDirectorysFieldsAsTiff2rgbaDoes) {
    const tjtest::Image img = tjtest::photoRgb(48, 32, 13);
    for (const Fields* f : {&kCcir601, &kFull709, &kCcir709}) {
        const tjtest::Image samples = ToYCbCr(img, f->luma, f->rbw);
        for (Form form : {Form::Interchange, Form::Strip, Form::OneTile}) {
            SCOPED_TRACE(testing::Message() << f->name << ", form " << int(form));
            const auto file = OldJpegTiff(samples, form, 6, tjtest::ColorTransform::None, WithFields(*f));
            const tjtest::Image got = ImageOf(RowsOf(file), img.width);
            const tjtest::Image lt = Tiff2Rgba(file);
            ASSERT_EQ(lt.height, img.height);
            EXPECT_LE(tjtest::meanAbsDiff(got, lt), 1.0);
            EXPECT_LT(tjtest::meanAbsDiff(got, img), 6.0);
        }
    }
}

TEST(OldJpegColour, DefaultFieldsAndCompression7KeepJpegsOwnConversion) {
    const tjtest::Image img = tjtest::photoRgb(48, 32, 15);
    const Fields defaults = {"the defaults written out", {0.299, 0.587, 0.114}, {0, 255, 128, 255, 128, 255},
                             {299, 1000, 587, 1000, 114, 1000},
                             {0, 1, 255, 1, 128, 1, 255, 1, 128, 1, 255, 1}};
    for (Form form : {Form::Interchange, Form::Strip, Form::OneTile}) {
        SCOPED_TRACE(testing::Message() << "form " << int(form));
        const Rows plain = RowsOf(OldJpegTiff(img, form, 6, tjtest::ColorTransform::RgbToYCbCr));
        EXPECT_TRUE(RowsOf(OldJpegTiff(img, form, 6, tjtest::ColorTransform::RgbToYCbCr, WithFields(defaults))) ==
                    plain);
    }
    // Compression 7: the fields change nothing (libtiff's JPEG reader also
    // converts full-range there).
    tjtest::JpegOptions o;
    o.sampling = tjtest::kSampling420;
    const auto stream = tjtest::encodeJpeg(img, o);
    auto c7 = [&](const Fields* f) {
        tjtest::TiffWriter w(false);
        auto& ifd = w.addIfd();
        SizeTags(ifd, img, 7, 6);
        ifd.set(278, kShort, {img.height});
        ifd.set(530, kShort, {2, 2});
        ifd.setStrips({stream});
        if (f) WithFields(*f)(ifd);
        return w.finish();
    };
    const Rows plain = RowsOf(c7(nullptr));
    EXPECT_TRUE(RowsOf(c7(&kCcir709)) == plain);
}

}  // namespace
