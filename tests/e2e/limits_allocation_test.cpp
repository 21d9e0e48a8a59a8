/*
 * Allocation limits: a small file cannot make the filter allocate more than
 * its data can decode to. Each case is a file of at most a few KiB whose
 * fields declare huge images, strips, value lists or JPEG frames; decoding
 * it end to end (under a host budget of a few rows) must keep the filter's
 * heap below 64 MiB, both the peak of live bytes and the largest block.
 *
 * 64 MiB is far above what any of these files can honestly need (the widest
 * row read is 8 MiB and a stream keeps a few, a JPEG row set of 65535 x 16
 * pixels needs a few MiB) and far below the gigabytes their fields ask for.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/loaded_filter.h"
#include "e2e/heap_watch.h"
#include "e2e/hostile_fixtures.h"
#include "fuzz/fuzz_drive.h"
#include "host/driver.h"
#include "support/sample_kinds.h"

namespace {

using namespace tjtest;

constexpr int64_t kHeapBound = 64ll << 20;

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    uint16_t fileType;
};

// A TIFF whose one strip holds `data` but whose fields say otherwise.
std::vector<uint8_t> hugeTiff(uint32_t width, uint32_t length, uint16_t bits, uint16_t spp,
                              uint16_t photometric, uint16_t compression, uint32_t rowsPerStrip,
                              uint32_t byteCount, std::vector<uint8_t> data) {
    TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, kLong, {width});
    ifd.set(257, kLong, {length});
    ifd.set(258, kShort, std::vector<uint32_t>(spp, bits));
    ifd.set(259, kShort, {compression});
    ifd.set(262, kShort, {photometric});
    ifd.set(277, kShort, {spp});
    ifd.set(278, kLong, {rowsPerStrip});
    ifd.setStrips({data});
    if (byteCount) ifd.set(279, kLong, {byteCount});
    return w.finish();
}

// A small JPEG whose frame header is changed to declare width x height.
std::vector<uint8_t> hugeJpeg(const Image& img, const Sampling& sampling, uint16_t width, uint16_t height) {
    JpegOptions opt;
    opt.sampling = sampling;
    std::vector<uint8_t> b = encodeJpeg(img, opt);
    for (size_t i = 0; i + 8 < b.size(); ++i)
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC1)) {
            b[i + 5] = static_cast<uint8_t>(height >> 8);
            b[i + 6] = static_cast<uint8_t>(height);
            b[i + 7] = static_cast<uint8_t>(width >> 8);
            b[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    return b;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    const std::vector<uint8_t> some(200, 0x55);
    const std::vector<uint8_t> lzw = tjhostile::lzwEncode(std::vector<uint8_t>(300, 7));
    const std::vector<uint8_t> packed(64, 0x81);  // runs of 128 copies each
    // Strip images of the largest size the fields allow.
    out.push_back({"uncompressed 65535x65535 grey, one strip, byte count 4 GiB",
                   hugeTiff(65535, 65535, 8, 1, 1, 1, 65535, 0xFFFFFFF0, some), 1501});
    out.push_back({"uncompressed 65535x65535 grey, one strip, true byte count",
                   hugeTiff(65535, 65535, 8, 1, 1, 1, 65535, 0, some), 1501});
    out.push_back({"LZW 21845x65535 RGB (rows of 65535 bytes), one strip",
                   hugeTiff(21845, 65535, 8, 3, 2, 5, 65535, 0, lzw), 1501});
    out.push_back({"LZW 65535x65535 grey, byte count 4 GiB",
                   hugeTiff(65535, 65535, 8, 1, 1, 5, 65535, 0xFFFFFFF0, lzw), 1501});
    // Rows of the widest size read.
    out.push_back({"uncompressed 8388608x100000 grey (rows of 8 MiB), byte count 4 GiB",
                   hugeTiff(8388608, 100000, 8, 1, 1, 1, 100000, 0xFFFFFFF0, some), 1501});
    out.push_back({"LZW 2796202x100000 RGB (rows of 8 MiB), one strip",
                   hugeTiff(2796202, 100000, 8, 3, 2, 5, 100000, 0, lzw), 1501});
    out.push_back({"PackBits 8388608x4000000000 grey, one strip",
                   hugeTiff(8388608, 4000000000u, 8, 1, 1, 32773, 4000000000u, 0, packed), 1501});
    {
        // 100000 x 65535 in 512 x 65535 Deflate tiles (bands of 6.5 GB), every
        // tile the same few bytes.
        TiffWriter w(false);
        auto& ifd = w.addIfd();
        ifd.set(256, kLong, {100000});
        ifd.set(257, kLong, {65535});
        ifd.set(258, kShort, {8});
        ifd.set(259, kShort, {8});
        ifd.set(262, kShort, {1});
        ifd.set(322, kShort, {512});
        ifd.set(323, kShort, {65535});
        const Blob blob = w.addBlob(zlibEncode(std::vector<uint8_t>(4096, 3)));
        ifd.setOffsets(324, kLong, std::vector<Blob>(196, blob));
        ifd.set(325, kLong, std::vector<uint32_t>(196, w.blobSize(blob)));
        out.push_back({"Deflate tiles of 100000x65535 grey, one tile's data", w.finish(), 1501});
    }
    out.push_back({"PackBits 65535x65535 grey, one strip",
                   hugeTiff(65535, 65535, 8, 1, 1, 32773, 65535, 0, packed), 1501});
    out.push_back({"LZW with predictor fields, 65535x65535 grey",
                   [&] {
                       TiffWriter w(false);
                       auto& ifd = w.addIfd();
                       tjhostile::fillIfd(ifd, {65535, 65535, 8, 1, 1, 5, 65535}, {lzw});
                       ifd.set(317, kShort, {2});
                       return w.finish();
                   }(),
                   1501});
    out.push_back({"T.6 32767x65535 bilevel, one strip",
                   hugeTiff(32767, 65535, 1, 1, 0, 4, 65535, 0, some), 1501});
    out.push_back({"T.4 2D 32767x65535 bilevel, byte count 4 GiB",
                   [&] {
                       TiffWriter w(false);
                       auto& ifd = w.addIfd();
                       tjhostile::fillIfd(ifd, {32767, 65535, 1, 1, 0, 3, 65535}, {some});
                       ifd.set(292, kLong, {1});
                       ifd.set(279, kLong, {0xFFFFFFF0});
                       return w.finish();
                   }(),
                   1501});
    out.push_back({"modified Huffman 65535x65535 bilevel",
                   hugeTiff(65535, 65535, 1, 1, 0, 2, 65535, 0, some), 1501});
    // Tiles and separate planes: a band of TileLength rows of the image's
    // width, or one strip per plane, as large as the fields allow.
    auto tiled = [&](uint32_t width, uint16_t spp, uint16_t compression, uint32_t tileWidth,
                     uint32_t tileLength, bool separate, const std::vector<uint8_t>& data) {
        TiffWriter w(false);
        auto& ifd = w.addIfd();
        tjhostile::fillIfd(ifd, {width, 65535, 8, spp, static_cast<uint16_t>(spp == 1 ? 1 : 2),
                                 compression, 65535}, {});
        if (separate) ifd.set(284, kShort, {2});
        if (tileWidth == 0) {
            ifd.setStrips({data, data, data});
        } else {
            TileOptions t;
            t.tileWidth = tileWidth;
            t.tileLength = tileLength;
            ifd.setTiles({data}, t);
            ifd.set(325, kLong, {0xFFFFFFF0});
        }
        return w.finish();
    };
    out.push_back({"uncompressed tiles 65520x65535, byte count 4 GiB",
                   tiled(65535, 1, 1, 65520, 65535, false, some), 1501});
    out.push_back({"LZW tiles 65520x65535 of a 65535-wide image",
                   tiled(65535, 1, 5, 65520, 65535, false, lzw), 1501});
    out.push_back({"PackBits tiles 16x65535, 4096 tiles across",
                   tiled(65535, 1, 32773, 16, 65535, false, packed), 1501});
    out.push_back({"LZW RGB tiles 16x16 in separate planes, 21845 wide",
                   tiled(21845, 3, 5, 16, 16, true, lzw), 1501});
    out.push_back({"LZW RGB in separate planes, one strip each of 65535 rows",
                   tiled(21845, 3, 5, 0, 0, true, lzw), 1501});
    // Many strips: 65535 rows of one row each, the lists far beyond the file.
    out.push_back({"65535 strips declared, lists beyond the file",
                   [&] {
                       TiffWriter w(false);
                       auto& ifd = w.addIfd();
                       tjhostile::fillIfd(ifd, {64, 65535, 8, 1, 1, 1, 1}, {some});
                       ifd.set(273, kLong, {8}).rawCount(65535);
                       ifd.set(279, kLong, {64}).rawCount(65535);
                       return w.finish();
                   }(),
                   1501});
    // Value lists whose counts ask for gigabytes.
    for (uint16_t tag : {273, 279, 320, 330, 347, 305, 50000}) {
        TiffWriter w(false);
        auto& ifd = w.addIfd();
        tjhostile::fillIfd(ifd, {16, 16, 8, 1, 1, 1, 16}, {std::vector<uint8_t>(256, 9)});
        ifd.set(tag, kLong, {1, 2, 3}).rawCount(0x3FFFFFFF);
        out.push_back({"tag " + std::to_string(tag) + " with 2^30 LONG values", w.finish(), 1501});
    }
    // A chain of directories, each entry count 65535, in a small file.
    {
        TiffWriter w(false);
        for (int i = 0; i < 8; ++i) {
            auto& ifd = w.addIfd();
            tjhostile::fillIfd(ifd, {8, 8, 8, 1, 1, 1, 8}, {std::vector<uint8_t>(64, 1)});
            ifd.rawEntryCount(65535);
        }
        out.push_back({"directories with 65535 entries declared", w.finish(), 1501});
    }
    // JPEG frames of the largest size, with the data of a small image.
    out.push_back({"JPEG 65535x65535 grey", hugeJpeg(greyImage(16, 16), {}, 65535, 65535), 1535});
    out.push_back({"JPEG 65535x65535 4:2:0",
                   hugeJpeg(photoRgb(16, 16), kSampling420, 65535, 65535), 1535});
    out.push_back({"JPEG 65535x65535 4:4:4",
                   hugeJpeg(photoRgb(16, 16), kSampling444, 65535, 65535), 1535});
    out.push_back({"JPEG 65535x8 4:1:1", hugeJpeg(photoRgb(32, 8), kSampling411, 65535, 8), 1535});
    out.push_back({"JPEG 1x65535 grey", hugeJpeg(greyImage(8, 8), {}, 1, 65535), 1535});
    {
        // The same JPEG frame inside a TIFF (JPEGInterchangeFormat).
        const std::vector<uint8_t> jpeg = hugeJpeg(photoRgb(16, 16), kSampling420, 65535, 65535);
        TiffWriter w(false);
        auto& ifd = w.addIfd();
        tjhostile::fillIfd(ifd, {65535, 65535, 8, 3, 6, 6, 65535}, {jpeg});
        const Blob blob = w.addBlob(jpeg);
        ifd.setOffsets(513, kLong, {blob});
        ifd.set(514, kLong, {static_cast<uint32_t>(jpeg.size())});
        out.push_back({"TIFF with a 65535x65535 JPEG interchange stream", w.finish(), 1501});
    }
    return out;
}

TEST(LimitsAllocation, SmallFilesCannotDemandLargeAllocations) {
    ASSERT_TRUE(filter());
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.bytes.size(), 8192u);
        tjheap::Watch watch;
        tjfuzz::Plan plan;
        plan.seed = 3;
        plan.budget.rows = 40;
        plan.afterCall = [&] { watch.sample(); };
        const tjfuzz::Outcome out = tjfuzz::driveBytes(filter(), c.bytes.data(), c.bytes.size(), c.fileType, plan);
        EXPECT_LT(watch.peakBytes(), kHeapBound) << "open status " << out.openStatus;
        EXPECT_LT(watch.largestBlock(), static_cast<uint64_t>(kHeapBound));
    }
}

}  // namespace
