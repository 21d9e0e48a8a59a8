/*
 * Files whose strip or tile data the end of the file cuts short, with the
 * directory before the data: every row is still delivered, the rows before
 * the first cut chunk exactly as the whole file gives them, and the read of
 * that chunk's first row returns status 1004 (kStatusChunkCut) before
 * anything else goes wrong. Every TIFF fixture kind (uncompressed, PackBits,
 * LZW, Deflate, the fax codings, JPEG; strips, tiles, planes) is cut inside
 * its first and its last chunk (in the file's order), and the fax sample at every 13th length of
 * its coded data. A whole file reports nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/status.h"
#include "e2e/hostile_fixtures.h"
#include "host/driver.h"
#include "host/file_handle.h"
#include "support/loaded_filter.h"

namespace {

// The first image's chunks, from a classic TIFF's first directory.
struct Chunks {
    bool ok = false;
    uint32_t ifd = 0;
    uint32_t width = 0, length = 0, chunkWidth = 0, chunkLength = 0;
    std::vector<uint32_t> offsets, counts;
    // The first row of chunk j's band.
    uint32_t firstRow(size_t j) const {
        const uint32_t across = (width + chunkWidth - 1) / chunkWidth;
        const uint32_t down = (length + chunkLength - 1) / chunkLength;
        return static_cast<uint32_t>(j % (size_t{across} * down) / across) * chunkLength;
    }
};

Chunks chunksOf(const std::vector<uint8_t>& f) {
    Chunks c;
    if (f.size() < 8 || !((f[0] == 'I' && f[1] == 'I') || (f[0] == 'M' && f[1] == 'M'))) return c;
    const bool big = f[0] == 'M';
    auto u16 = [&](size_t at) -> uint32_t {
        return at + 2 > f.size() ? 0 : big ? f[at] << 8 | f[at + 1] : f[at + 1] << 8 | f[at];
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return big ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at);
    };
    if (u16(2) != 42) return c;
    c.ifd = u32(4);
    const uint32_t n = u16(c.ifd);
    uint32_t rps = 0;
    auto values = [&](size_t entry) {
        const uint32_t type = u16(entry + 2), count = u32(entry + 4);
        const uint32_t size = type == 3 ? 2 : 4;
        const size_t at = size_t{count} * size <= 4 ? entry + 8 : u32(entry + 8);
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < count && at + size_t{i + 1} * size <= f.size(); ++i)
            v.push_back(size == 2 ? u16(at + 2 * i) : u32(at + 4 * i));
        return v;
    };
    for (uint32_t i = 0; i < n; ++i) {
        const size_t entry = c.ifd + 2 + 12 * size_t{i};
        const uint32_t tag = u16(entry);
        const auto v = values(entry);
        const uint32_t first = v.empty() ? 0 : v[0];
        if (tag == 256) c.width = first;
        if (tag == 257) c.length = first;
        if (tag == 278) rps = first;
        if (tag == 322) c.chunkWidth = first;
        if (tag == 323) c.chunkLength = first;
        if (tag == 273 || tag == 324) c.offsets = v;
        if (tag == 279 || tag == 325) c.counts = v;
    }
    if (c.chunkWidth == 0) {
        c.chunkWidth = c.width;
        c.chunkLength = rps == 0 || rps > c.length ? c.length : rps;
    }
    c.ok = c.width && c.length && c.chunkLength && !c.offsets.empty() &&
           c.offsets.size() == c.counts.size();
    return c;
}

// The first section read to its end by a host that reads on after a
// failing read: its rows, and the first status with the rows before it.
struct Read {
    bool opened = false;
    std::vector<std::vector<uint8_t>> rows;
    int16_t status = 0;
    size_t statusRow = 0;
};

Read readFirstSection(const std::vector<uint8_t>& bytes) {
    Read out;
    auto file = tjhost::memoryView(bytes.data(), bytes.size());
    tjhost::Stream stream(tjtest::loadedFilter(), file->handle(), 1501);
    stream.rowsPerRead = 1;  // a break after every row: the status row is exact
    if (stream.open() != 0 || stream.section() != 0) return out;
    out.opened = true;
    int stuck = 0;
    while (!stream.sectionDone() && stuck < 2) {
        const size_t before = stream.current.rows.size();
        const int16_t s = stream.read();
        if (s != 0 && out.status == 0) {
            out.status = s;
            out.statusRow = before;
        }
        stuck = stream.current.rows.size() == before ? stuck + 1 : 0;
    }
    out.rows = stream.current.rows;
    stream.close();
    return out;
}

// Cuts the file at `cut` and checks what the first section gives against
// the whole file's rows.
void expectCut(const std::vector<uint8_t>& bytes, const Chunks& c, size_t cut, const Read& whole,
               const std::string& what) {
    SCOPED_TRACE(what + " cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
    // The earliest row of a chunk the cut reaches.
    size_t damagedRow = c.length;
    for (size_t j = 0; j < c.offsets.size(); ++j)
        if (uint64_t{c.offsets[j]} + c.counts[j] > cut)
            damagedRow = std::min<size_t>(damagedRow, c.firstRow(j));
    const std::vector<uint8_t> shorter(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    const Read got = readFirstSection(shorter);
    ASSERT_TRUE(got.opened);
    EXPECT_EQ(got.status, kStatusChunkCut) << (StatusText(got.status) ? StatusText(got.status) : "?");
    EXPECT_EQ(got.statusRow, damagedRow);
    ASSERT_EQ(got.rows.size(), whole.rows.size());
    for (size_t y = 0; y < damagedRow && y < got.rows.size(); ++y)
        ASSERT_EQ(got.rows[y], whole.rows[y]) << "row " << y << " before the cut";
}

TEST(CutData, EveryFixtureKindCutInItsFirstAndLastChunk) {
    size_t tried = 0;
    for (const auto& f : tjhostile::allFixtures()) {
        if (f.fileType != 1501) continue;
        const Chunks c = chunksOf(f.bytes);
        if (!c.ok) continue;
        // Only files whose directory (and the values behind it) come before
        // every chunk: a cut then leaves the directory whole.
        const size_t first = std::min_element(c.offsets.begin(), c.offsets.end()) - c.offsets.begin();
        const size_t last = std::max_element(c.offsets.begin(), c.offsets.end()) - c.offsets.begin();
        if (c.ifd >= c.offsets[first] || uint64_t{c.offsets[last]} + c.counts[last] != f.bytes.size())
            continue;
        SCOPED_TRACE(f.name);
        const Read whole = readFirstSection(f.bytes);
        ASSERT_TRUE(whole.opened);
        ASSERT_EQ(whole.status, 0);
        ASSERT_EQ(whole.rows.size(), c.length);
        // Inside the chunk's last eighth: the headers of a JPEG strip's
        // stream come before (a stream cut inside them is refused as damaged).
        for (size_t j : {first, last})
            if (c.counts[j] >= 2)
                expectCut(f.bytes, c, c.offsets[j] + c.counts[j] - std::max<uint32_t>(1, c.counts[j] / 8), whole,
                          f.name);
        ++tried;
    }
    EXPECT_GE(tried, 20u);
}

TEST(CutData, FaxPageCutAtEveryThirteenthLength) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(tjhost::readWholeFile(std::string(TJ_SOURCE_DIR) + "/samples/fax-page.tif", &bytes));
    const Chunks c = chunksOf(bytes);
    ASSERT_TRUE(c.ok);
    ASSERT_LT(c.ifd, c.offsets[0]);
    const Read whole = readFirstSection(bytes);
    ASSERT_EQ(whole.status, 0);
    for (size_t cut = c.offsets[0]; cut < bytes.size(); cut += 13) expectCut(bytes, c, cut, whole, "fax-page");
    expectCut(bytes, c, bytes.size() - 1, whole, "fax-page");
}

// Byte counts larger than the strips' rows need, within the file, are no
// cut: uncompressed, PackBits and LZW strips with spare bytes behind their
// data, the last one ending at the end of the file.
TEST(CutData, ByteCountsBeyondTheRowsAreNoCut) {
    const auto img = tjtest::greyImage(24, 16);
    for (auto coder : {tjhostile::Coder::None, tjhostile::Coder::PackBits, tjhostile::Coder::Lzw}) {
        auto strips = tjhostile::codeStrips(img.samples, img.rowBytes(), 4, 1, coder);
        for (auto& s : strips) s.resize(s.size() + 40, 0);
        tjtest::TiffWriter w(false);
        tjhostile::fillIfd(w.addIfd(), {24, 16, 8, 1, 1, tjhostile::compressionOf(coder), 4}, strips);
        const Read read = readFirstSection(w.finish());
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.rows, tjhostile::splitRows(img.samples, img.rowBytes()));
    }
}

// JPEG strips (Compression 7), each strip its own stream: sequential
// streams after a JPEGTables stream, and whole progressive streams, whose
// scans are all decoded at the first read. The status comes at the first
// row of the strip that the cut reaches (the second of four), not before.
TEST(CutData, JpegStripsCutInTheSecondStrip) {
    const tjtest::Image img = tjtest::photoRgb(40, 64, 3);
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "sequential");
        tjtest::JpegOptions o;
        o.sampling = tjtest::kSampling420;
        if (progressive) o.progressive = tjtest::progressiveScript(tjtest::ScanScript::Successive, 3);
        const auto bytes = tjhostile::jpegStripsTiff(img, o, !progressive);
        ASSERT_FALSE(bytes.empty());
        const Chunks c = chunksOf(bytes);
        ASSERT_TRUE(c.ok);
        ASSERT_EQ(c.offsets.size(), 4u);
        const Read whole = readFirstSection(bytes);
        ASSERT_EQ(whole.status, 0);
        ASSERT_EQ(whole.rows.size(), 64u);
        expectCut(bytes, c, c.offsets[1] + c.counts[1] - c.counts[1] / 8, whole, "jpeg strips");
    }
}

}  // namespace

namespace {

// Uncompressed kinds whose rows are converted on delivery (16-bit grey,
// 1-bit RGB with an extra sample, 16-bit palette indices, 2-bit grey), in
// a strip and in a tile, cut where their stored rows turn to zero bytes:
// the rows the file no longer holds are the conversion of zero bytes (the
// colour of index 0 for the palette), as the whole file gives them. A
// return to a row the file holds, after such rows, gives that row again
// exactly.
TEST(CutData, RowsPastTheEndOfConvertedKindsAreTheirZeroRows) {
    struct Kind {
        const char* name;
        uint16_t bits, samples, photometric;
    } kinds[] = {{"16-bit grey", 16, 1, 1},
                 {"1-bit RGB and extra sample", 1, 4, 2},
                 {"16-bit palette", 16, 1, 3},
                 {"2-bit grey", 2, 1, 1}};
    constexpr uint32_t width = 12, height = 10, heldRows = 4, tileSide = 16;
    for (const Kind& k : kinds) {
        for (bool tiled : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (tiled ? ", tile" : ", strip"));
            const uint32_t chunkWidth = tiled ? tileSide : width, chunkRows = tiled ? tileSide : height;
            const uint32_t rowBytes = (chunkWidth * k.bits * k.samples + 7) / 8;
            std::vector<uint8_t> chunk(size_t{rowBytes} * chunkRows, 0);
            for (size_t i = 0; i < size_t{rowBytes} * heldRows; ++i) chunk[i] = static_cast<uint8_t>(i * 37 + 5);
            tjtest::TiffWriter w(false);
            auto& ifd = w.addIfd();
            tjhostile::fillIfd(ifd, {width, height, k.bits, k.samples, k.photometric, 1, height},
                               {tiled ? std::vector<uint8_t>{} : chunk});
            if (tiled) {
                ifd.erase(273);
                ifd.erase(278);
                ifd.erase(279);
                ifd.setTiles({chunk}, {tileSide, tileSide});
            }
            if (k.samples == 4) ifd.set(338, tjtest::kShort, {0});
            if (k.photometric == 3) {
                const uint32_t n = 1u << k.bits;
                std::vector<uint32_t> map(3 * n, 0);
                map[0] = 0x1200, map[n] = 0x3400, map[2 * n] = 0x5600;  // index 0
                for (uint32_t i = 1; i < n; ++i)
                    for (uint32_t c = 0; c < 3; ++c) map[c * n + i] = (i * (c + 3)) & 0xFFFF;
                ifd.set(320, tjtest::kShort, map);
            }
            const auto bytes = w.finish();
            const Chunks c = chunksOf(bytes);
            ASSERT_TRUE(c.ok);
            ASSERT_EQ(c.offsets.back() + c.counts.back(), bytes.size()) << "the chunk ends the file";
            const Read whole = readFirstSection(bytes);
            ASSERT_EQ(whole.status, 0);
            ASSERT_EQ(whole.rows.size(), size_t{height});
            ASSERT_NE(whole.rows[0], whole.rows[heldRows]);

            const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + c.offsets[0] + rowBytes * heldRows);
            const Read got = readFirstSection(cut);
            EXPECT_EQ(got.status, kStatusChunkCut);
            EXPECT_EQ(got.rows, whole.rows);

            auto file = tjhost::memoryView(cut.data(), cut.size());
            tjhost::Stream s(tjtest::loadedFilter(), file->handle(), 1501);
            s.rowsPerRead = 1;
            ASSERT_EQ(s.open(), 0);
            ASSERT_EQ(s.section(), 0);
            for (int i = 0; i < 3 && s.current.rows.empty(); ++i) s.read();  // past the cut chunk's report
            ASSERT_EQ(s.current.rows.size(), 1u);
            const std::vector<uint8_t> atRow1 = s.position();
            s.rowsPerRead = height;
            for (int i = 0; i < 3 && !s.sectionDone(); ++i) s.read();
            ASSERT_EQ(s.current.rows.size(), size_t{height});
            s.current.rows.clear();
            ASSERT_EQ(s.seek(atRow1), 0);
            for (int i = 0; i < 3 && !s.sectionDone(); ++i) s.read();
            ASSERT_GE(s.current.rows.size(), size_t{height - 1});
            for (uint32_t y = 1; y < height; ++y) EXPECT_EQ(s.current.rows[y - 1], whole.rows[y]) << "row " << y;
            s.close();
        }
    }
}

}  // namespace
