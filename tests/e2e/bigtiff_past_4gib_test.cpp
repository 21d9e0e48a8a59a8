// BigTIFF files past 4 GiB: with the host's 64-bit seek (SOFileSeek64)
// directories, value lists and strips that lie past 4 GiB are read, and
// positions return to sections whose directories lie there, also in a
// fresh record; without it such offsets are refused with status 26 as
// before. The files are written sparsely (a few KiB of disk for 9 GiB of
// file), and once, where the disk has room, by `tiffcp -8`.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/decode.h"
#include "host/driver.h"
#include "host/file_handle.h"
#include "support/loaded_filter.h"
#include "support/tiff_writer.h"

namespace {

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

constexpr uint64_t kGiB = 1ull << 30;


// A little-endian BigTIFF written piece by piece at chosen offsets of a
// sparse file.
class SparseBigTiff {
public:
    explicit SparseBigTiff(const std::string& name)
        : path_(::testing::TempDir() + std::to_string(::getpid()) + "_" + name) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    }
    ~SparseBigTiff() {
        if (fd_ >= 0) ::close(fd_);
        std::remove(path_.c_str());
    }
    bool ok() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    void put(uint64_t at, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at)), ssize_t(bytes.size()));
    }
    void header(uint64_t firstIfd) {
        std::vector<uint8_t> h = {'I', 'I', 43, 0, 8, 0, 0, 0};
        append64(h, firstIfd);
        put(0, h);
    }

    struct Entry {
        uint16_t tag, type;
        uint64_t count;
        uint64_t value;  // the value, or the offset of the values
    };
    // An IFD of the entries (sorted by tag) and its next-IFD word.
    void ifd(uint64_t at, std::vector<Entry> entries, uint64_t next) {
        std::vector<uint8_t> b;
        append64(b, entries.size());
        for (const Entry& e : entries) {
            append16(b, e.tag);
            append16(b, e.type);
            append64(b, e.count);
            append64(b, e.value);
        }
        append64(b, next);
        put(at, b);
    }
    void longs8(uint64_t at, const std::vector<uint64_t>& values) {
        std::vector<uint8_t> b;
        for (uint64_t v : values) append64(b, v);
        put(at, b);
    }

    static void append16(std::vector<uint8_t>& b, uint16_t v) {
        for (int i = 0; i < 2; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    static void append64(std::vector<uint8_t>& b, uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }

private:
    std::string path_;
    int fd_ = -1;
};

using Entry = SparseBigTiff::Entry;

// A grey 8-bit image of `rows` rows of `width` pixels in strips of
// `rowsPerStrip` rows, its strips at `stripsAt` (strip i at stripsAt + i x
// 64 KiB), its lists at `listsAt`.
std::vector<Entry> GreyStrips(SparseBigTiff& f, uint32_t width, uint32_t rows, uint32_t rowsPerStrip,
                              uint64_t stripsAt, uint64_t listsAt, uint8_t seed, uint16_t compression = 1) {
    std::vector<uint64_t> offsets, counts;
    for (uint32_t y = 0, i = 0; y < rows; y += rowsPerStrip, ++i) {
        std::vector<uint8_t> strip;
        for (uint32_t r = y; r < y + rowsPerStrip && r < rows; ++r)
            for (uint32_t x = 0; x < width; ++x) strip.push_back(uint8_t(seed + 3 * x + 7 * r));
        offsets.push_back(stripsAt + uint64_t{i} * 65536);
        counts.push_back(strip.size());
        f.put(offsets.back(), strip);
    }
    f.longs8(listsAt, offsets);
    f.longs8(listsAt + 8 * offsets.size(), counts);
    return {{256, 4, 1, width},
            {257, 4, 1, rows},
            {258, 3, 1, 8},
            {259, 3, 1, compression},
            {262, 3, 1, 1},
            {273, 16, offsets.size(), offsets.size() == 1 ? offsets[0] : listsAt},
            {277, 3, 1, 1},
            {278, 4, 1, rowsPerStrip},
            {279, 16, counts.size(), counts.size() == 1 ? counts[0] : listsAt + 8 * offsets.size()}};
}

std::vector<uint8_t> GreyRow(uint32_t width, uint32_t r, uint8_t seed) {
    std::vector<uint8_t> row;
    for (uint32_t x = 0; x < width; ++x) row.push_back(uint8_t(seed + 3 * x + 7 * r));
    return row;
}

// Decodes the file as a host with or without the 64-bit seek does.
tjhost::DecodedFile Decode(const std::string& path, bool seek64) {
    auto file = tjhost::openFile(path);
    EXPECT_TRUE(file);
    if (!file) return {};
    tjhost::DecodeOptions o;
    o.fileSeek64 = seek64;
    return tjhost::decodeHandle(filter(), file->handle(), 1501, o);
}

TEST(BigTiffPast4GiB, DirectoriesListsAndStripsPast4GiBDecodeWithThe64BitSeek) {
    ASSERT_TRUE(filter());
    SparseBigTiff f("tjfilter_far_bigtiff.tif");
    ASSERT_TRUE(f.ok());
    // Image A at 5 GiB (strips at 6 GiB) with a SubIFD C at 8 GiB and a
    // next image B at 7 GiB whose strip lies below 4 GiB.
    const uint64_t a = 5 * kGiB + 10, b = 7 * kGiB + 2, c = 8 * kGiB + 6;
    f.header(a);
    auto ea = GreyStrips(f, 24, 10, 4, 6 * kGiB, 5 * kGiB + 4096, 1);
    ea.push_back({330, 18, 1, c});
    f.ifd(a, ea, b);
    f.ifd(b, GreyStrips(f, 16, 6, 6, 65536, 3 * kGiB, 2), 0);
    f.ifd(c, GreyStrips(f, 8, 5, 2, 8 * kGiB + 65536, 8 * kGiB + 4096, 3), 0);

    const auto file = Decode(f.path(), true);
    ASSERT_EQ(file.openStatus, 0);
    ASSERT_EQ(file.sections.size(), 3u);
    const struct {
        uint32_t width, rows;
        uint8_t seed;
    } want[] = {{24, 10, 1}, {8, 5, 3}, {16, 6, 2}};  // A, then its SubIFD, then B
    for (size_t s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        EXPECT_FALSE(file.sections[s].failed) << file.sections[s].status;
        ASSERT_EQ(file.sections[s].result.rows.size(), want[s].rows);
        for (uint32_t r = 0; r < want[s].rows; ++r)
            EXPECT_EQ(file.sections[s].result.rows[r], GreyRow(want[s].width, r, want[s].seed)) << r;
    }
    // Positions in every section, returned to in this stream and in fresh ones.
    auto handle = tjhost::openFile(f.path());
    const auto report = tjhost::verifyPositions(filter(), handle->handle(), 1501, 3, 9, true);
    ASSERT_EQ(report.sections.size(), 3u);
    for (const auto& s : report.sections) EXPECT_EQ(s.mismatches, 0u) << s.firstMismatch;

    // Without the 64-bit seek: the first directory cannot be reached.
    EXPECT_EQ(Decode(f.path(), false).openStatus, 26);
}

TEST(BigTiffPast4GiB, WithoutThe64BitSeekOffsetsPast4GiBAreRefusedAsBefore) {
    ASSERT_TRUE(filter());
    SparseBigTiff f("tjfilter_far_strips.tif");
    ASSERT_TRUE(f.ok());
    // The directory near the start, its strips past 4 GiB.
    f.header(16);
    f.ifd(16, GreyStrips(f, 12, 8, 4, 4 * kGiB + 100, 4096, 5), 0);
    const auto without = Decode(f.path(), false);
    ASSERT_EQ(without.openStatus, 0);
    ASSERT_EQ(without.sections.size(), 1u);
    EXPECT_EQ(without.sections[0].status, 26);
    EXPECT_TRUE(without.sections[0].result.rows.empty());
    const auto with = Decode(f.path(), true);
    ASSERT_EQ(with.sections.size(), 1u);
    EXPECT_FALSE(with.sections[0].failed);
    ASSERT_EQ(with.sections[0].result.rows.size(), 8u);
    EXPECT_EQ(with.sections[0].result.rows[7], GreyRow(12, 7, 5));
}

TEST(BigTiffPast4GiB, JpegDataAndFaxRowsThatCannotBeKeptAreRefused) {
    ASSERT_TRUE(filter());
    {
        // Compression 7 strips past 4 GiB: the JPEG decoder reads below it.
        SparseBigTiff f("tjfilter_far_jpeg.tif");
        ASSERT_TRUE(f.ok());
        f.header(16);
        f.ifd(16, GreyStrips(f, 16, 16, 8, 5 * kGiB, 4096, 1, 7), 0);
        const auto file = Decode(f.path(), true);
        ASSERT_EQ(file.sections.size(), 1u);
        EXPECT_EQ(file.sections[0].status, 26);
    }
    {
        // A T.6 image of 4096-byte rows whose directory lies past 4 GiB.
        SparseBigTiff f("tjfilter_far_fax.tif");
        ASSERT_TRUE(f.ok());
        f.header(5 * kGiB);
        auto e = GreyStrips(f, 4096, 2, 2, 5 * kGiB + 65536, 5 * kGiB + 4096, 0, 4);
        e[0].value = 32768;  // 1-bit rows of 4096 bytes
        e[2].value = 1;
        f.ifd(5 * kGiB, e, 0);
        const auto file = Decode(f.path(), true);
        ASSERT_EQ(file.sections.size(), 1u);
        EXPECT_EQ(file.sections[0].status, 27);
    }
}

// Free bytes where the test writes its files.
uint64_t FreeBytes(const std::string& dir) {
    struct statvfs v {};
    if (::statvfs(dir.c_str(), &v) != 0) return 0;
    return uint64_t{v.f_bavail} * v.f_frsize;
}

TEST(BigTiffPast4GiB, AFileTiffcpWritesPast4GiBDecodes) {
    ASSERT_TRUE(filter());
    // 65536 x 65600 grey, uncompressed: 4.3 GB of strips. The source lists
    // one 1 MiB strip 4100 times (a small file); tiffcp -8 writes each.
    constexpr uint32_t kWidth = 65536, kRows = 65600, kRowsPerStrip = 16;
    const uint64_t need = 3 * uint64_t{kWidth} * kRows;
    const std::string dir = ::testing::TempDir();
    if (FreeBytes(dir) < need) GTEST_SKIP() << "needs " << (need >> 30) << " GiB free in " << dir;
    if (std::system("command -v tiffcp > /dev/null 2>&1") != 0) GTEST_SKIP() << "tiffcp is not installed";
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kLong, {kWidth});
    ifd.set(257, tjtest::kLong, {kRows});
    ifd.set(258, tjtest::kShort, {8});
    ifd.set(259, tjtest::kShort, {1});
    ifd.set(262, tjtest::kShort, {1});
    ifd.set(278, tjtest::kLong, {kRowsPerStrip});
    std::vector<uint8_t> strip(size_t{kWidth} * kRowsPerStrip);
    for (size_t i = 0; i < strip.size(); ++i) strip[i] = uint8_t(i * 7 + i / kWidth);
    const tjtest::Blob blob = w.addBlob(strip);
    const uint32_t strips = kRows / kRowsPerStrip;
    ifd.setOffsets(273, tjtest::kLong, std::vector<tjtest::Blob>(strips, blob));
    ifd.set(279, tjtest::kLong, std::vector<uint32_t>(strips, uint32_t(strip.size())));
    // Named by process so that suites running side by side do not share the files.
    const std::string tag = std::to_string(::getpid());
    const std::string source = dir + "tjfilter_tiffcp_source_" + tag + ".tif",
                      big = dir + "tjfilter_tiffcp_8_" + tag + ".tif";
    // Removed however the test ends: the copy is over 4 GiB.
    struct RemoveAtEnd {
        std::string path;
        ~RemoveAtEnd() { std::remove(path.c_str()); }
    } removeSource{source}, removeBig{big};
    {
        const std::vector<uint8_t> bytes = w.finish();
        FILE* out = std::fopen(source.c_str(), "wb");
        ASSERT_TRUE(out);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        std::fclose(out);
    }
    const int rc = std::system(("tiffcp -8 -c none '" + source + "' '" + big + "'").c_str());
    std::remove(source.c_str());
    ASSERT_EQ(rc, 0);

    // Without the 64-bit seek: its directory or its strips are refused.
    {
        const auto without = Decode(big, false);
        EXPECT_TRUE(without.openStatus == 26 ||
                    (without.sections.size() == 1 && without.sections[0].status == 26 &&
                     without.sections[0].result.rows.empty()));
    }
    // With it: rows counted and compared as they come, not kept.
    {
        auto handle = tjhost::openFile(big);
        ASSERT_TRUE(handle);
        tjhost::Stream s(filter(), handle->handle(), 1501);
        s.enableFileSeek64();
        ASSERT_EQ(s.open(), 0);
        ASSERT_EQ(s.section(), 0);
        s.rowsPerRead = 64;
        uint32_t rows = 0;
        bool same = true;
        int16_t status = 0;
        while (!s.sectionDone() && same) {
            const size_t before = rows;
            status = s.read();
            for (const auto& row : s.current.rows) {
                same = same && std::memcmp(row.data(), strip.data() + size_t{rows % kRowsPerStrip} * kWidth, kWidth) == 0;
                ++rows;
            }
            s.current.rows.clear();
            if (status != 0 || rows == before) break;
        }
        s.close();
        EXPECT_EQ(rows, kRows);
        EXPECT_TRUE(same) << "row " << rows;
        EXPECT_EQ(status, 0);
    }
}

}  // namespace
