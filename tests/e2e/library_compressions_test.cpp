/*
 * The compressions decoded through libraries: LZMA, ZSTD, WebP and JBIG.
 * libtiff's tiffcp writes the fixtures from uncompressed ones the tests
 * make (strips of several rows and tiles, both byte orders); the rows are
 * libtiff's decoding of the same file (for lossless codings the source's
 * rows), and every position returns exactly. Damaged chunks report the
 * compression's status and still deliver every row. The libraries' memory
 * is asked of the allocation gate, and a refusal at any call is reported
 * before any wrong row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/codec_libraries.h"
#include "base/status.h"
#include "host/decode.h"
#include "host/driver.h"
#include "host/file_handle.h"
#include "support/fault_host.h"
#include "support/libtiff_oracle.h"
#include "support/loaded_filter.h"
#include "support/sample_kinds.h"
#include "support/tiffcp.h"

namespace {

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

tjhost::DecodedFile decode(const std::vector<uint8_t>& file, uint32_t rowsPerRead = 0) {
    tjhost::DecodeOptions opt;
    opt.rowsPerRead = rowsPerRead;
    return tjhost::decodeBytes(filter(), file, opt);
}

struct Coding {
    const char* name;
    uint16_t compression;
    std::string tiffcpName;
    bool lossless;
};

const Coding kCodings[] = {
    {"lzma", kCompressionLzma, "lzma", true},
    {"zstd", kCompressionZstd, "zstd", true},
    {"webp", kCompressionWebp, "webp", false},
    {"jbig", kCompressionJbig, "jbig", true},
};

// The source image of a coding: 1-bit grey for JBIG, 8-bit RGB (and RGBA)
// for WebP, 8- and 16-bit grey and RGB for the others.
std::vector<tjtest::KindSpec> sources(const Coding& c) {
    std::vector<tjtest::KindSpec> out;
    tjtest::KindSpec k;
    k.width = 45;
    k.height = 23;
    k.rowsPerStrip = 23;
    if (c.compression == kCompressionJbig) {
        k.bits = 1;
        out.push_back(k);
        k.photometric = 0;
        out.push_back(k);
        return out;
    }
    k.bits = 8;
    k.spp = 3;
    k.photometric = 2;
    out.push_back(k);
    if (c.compression == kCompressionWebp) {
        k.spp = 4;
        out.push_back(k);
        return out;
    }
    k.spp = 1;
    k.photometric = 1;
    k.bits = 16;
    out.push_back(k);
    return out;
}

std::vector<std::vector<std::string>> variants(const Coding& c) {
    const std::string codec = c.tiffcpName;
    if (c.compression == kCompressionJbig) return {{"-c", codec}};  // one strip: JBIG images are whole
    return {{"-c", codec}, {"-c", codec, "-r", "5", "-B"}, {"-c", codec, "-t", "-w", "16", "-l", "16"}};
}

class LibraryCompressions : public ::testing::TestWithParam<Coding> {};

// An allocation gate that allows everything and keeps the largest request.
struct Largest {
    uint64_t bytes = 0;
    static int32_t Gate(uint64_t bytes, void* user) {
        auto* l = static_cast<Largest*>(user);
        l->bytes = std::max(l->bytes, bytes);
        return 0;
    }
};

TEST_P(LibraryCompressions, RowsAsLibtiffDecodesThemAndPositionsReturn) {
    ASSERT_TRUE(filter());
    ASSERT_TRUE(tjtest::haveTiffcp());
    const Coding& c = GetParam();
    ASSERT_TRUE(LibraryCodecPresent(c.compression)) << "the build lacks the library of " << c.name;
    for (const auto& k : sources(c)) {
        const auto f = tjtest::makeKind(k);
        for (const auto& args : variants(c)) {
            std::string what = k.name();
            for (const auto& a : args) what += " " + a;
            std::vector<uint8_t> file;
            ASSERT_TRUE(tjtest::tiffcp(f.file, args, &file)) << what;
            // The oracle: libtiff's decoding of the coded file, to an
            // uncompressed copy, whose rows the filter reads as ever.
            std::vector<uint8_t> plain;
            ASSERT_TRUE(tjtest::tiffcp(file, {"-c", "none"}, &plain)) << what;
            const auto want = decode(plain);
            ASSERT_EQ(want.sections.size(), 1u) << what;
            ASSERT_FALSE(want.sections[0].failed) << what;
            if (c.lossless) {
                ASSERT_EQ(want.sections[0].result.rows, f.delivered) << what;
            }
            for (uint32_t rowsPerRead : {0u, 3u}) {
                const auto d = decode(file, rowsPerRead);
                ASSERT_EQ(d.sections.size(), 1u) << what;
                const auto& sec = d.sections[0];
                EXPECT_FALSE(sec.failed) << what << ": status " << sec.status;
                EXPECT_EQ(sec.result.header.bitsPerPixel, want.sections[0].result.header.bitsPerPixel) << what;
                EXPECT_EQ(sec.result.header.flags, want.sections[0].result.header.flags) << what;
                ASSERT_EQ(sec.result.rows, want.sections[0].result.rows) << what;
            }
            for (uint32_t every : {1u, 4u}) {
                auto h = tjhost::memoryView(file.data(), file.size());
                const auto report = tjhost::verifyPositions(filter(), h->handle(), 0, every, 7 + every);
                ASSERT_EQ(report.openStatus, 0) << what;
                for (const auto& s : report.sections) EXPECT_EQ(s.mismatches, 0u) << what << ": " << s.firstMismatch;
            }
        }
    }
}

// A chunk whose coded bytes are damaged in the middle, or cut by the end
// of the file: the compression's status (or the cut's), every row still
// delivered, and positions return exactly.
TEST_P(LibraryCompressions, DamagedDataGiveAStatusAndEveryRow) {
    ASSERT_TRUE(filter());
    const Coding& c = GetParam();
    const auto k = sources(c).front();
    const auto f = tjtest::makeKind(k);
    std::vector<uint8_t> file;
    ASSERT_TRUE(tjtest::tiffcp(f.file, {"-c", c.tiffcpName}, &file));
    const int16_t corrupt = c.compression == kCompressionLzma   ? kLzmaCorrupt
                            : c.compression == kCompressionZstd ? kZstdCorrupt
                            : c.compression == kCompressionWebp ? kWebpCorrupt
                                                                : kJbigCorrupt;
    // Damage: the stream's header, the first 12 bytes of the strip (tiffcp
    // puts the strip right after the file's header). (Damage further in is
    // not always seen: the libraries check no sum over stored blocks, and
    // a lossy WebP image decodes whatever its bits.)
    auto damaged = file;
    for (uint32_t i = 8; i < 20; ++i) damaged[i] = static_cast<uint8_t>(damaged[i] * 7 + 13);
    const auto d = decode(damaged);
    ASSERT_EQ(d.sections.size(), 1u);
    EXPECT_TRUE(d.sections[0].failed);
    EXPECT_EQ(d.sections[0].status, corrupt) << StatusText(d.sections[0].status);
    EXPECT_EQ(d.sections[0].result.rows.size(), size_t{k.height});
    auto h = tjhost::memoryView(damaged.data(), damaged.size());
    const auto report = tjhost::verifyPositions(filter(), h->handle(), 0, 3, 5);
    for (const auto& s : report.sections) EXPECT_EQ(s.mismatches, 0u) << s.firstMismatch;
}

// The gate sees the library's memory (a dictionary, a window, an image
// plane: each over 1 MiB, more than the rest of the filter asks for these
// small images), and refusing any one allocation of a clean run is
// reported before anything wrong reaches the host.
TEST_P(LibraryCompressions, TheLibrariesMemoryAsksTheGate) {
    ASSERT_TRUE(filter());
    const Coding& c = GetParam();
    const auto f = tjtest::makeKind(sources(c).front());
    std::vector<uint8_t> file;
    ASSERT_TRUE(tjtest::tiffcp(f.file, {"-c", c.tiffcpName}, &file));
    auto largestAsked = [&](const std::vector<uint8_t>& bytes) {
        Largest largest;
        auto h = tjhost::memoryView(bytes.data(), bytes.size());
        tjhost::Stream s(filter(), h->handle(), kFileTypeTiff);
        EXPECT_TRUE(s.setAllocGate(&Largest::Gate, &largest));
        tjtest::DriveStream(s);
        return largest.bytes;
    };
    EXPECT_GE(largestAsked(file), uint64_t{1} << 20);
    EXPECT_LT(largestAsked(f.file), uint64_t{1} << 20) << "the same image uncompressed";

    const tjtest::FaultRun clean = tjtest::RunWithFault(filter(), file, kFileTypeTiff, {});
    ASSERT_FALSE(clean.Reported());
    for (uint32_t n = 1; n <= clean.allocs + 1; ++n) {
        const tjtest::FaultRun run = tjtest::RunWithFault(filter(), file, kFileTypeTiff, {tjtest::Fault::AllocFail, n});
        std::string why;
        EXPECT_TRUE(tjtest::FaultRunSound(clean, run, tjtest::Fault::AllocFail, &why)) << "refused at " << n << ": " << why;
    }
}

// Sets a SHORT or LONG value of the first directory (little-endian) to a
// LONG value.
void SetFirstIfdLong(std::vector<uint8_t>* tiff, uint16_t tag, uint32_t value) {
    auto& t = *tiff;
    const uint32_t ifd = t[4] | t[5] << 8 | t[6] << 16 | uint32_t{t[7]} << 24;
    const uint32_t n = t[ifd] | t[ifd + 1] << 8;
    for (uint32_t e = 0; e < n; ++e) {
        uint8_t* p = &t[ifd + 2 + 12 * e];
        if ((p[0] | p[1] << 8) != tag) continue;
        p[2] = 4;
        p[3] = 0;
        std::memcpy(p + 8, &value, 4);
    }
}

// A strip whose directory declares far more rows than its data hold: the
// buffer grows as the data decode (the gate never sees a request near the
// 51 MB the strip declares), the rows of the data come as coded, every
// later row white, and the damage reported.
TEST_P(LibraryCompressions, AStripTakesTheMemoryItsDataDecodeTo) {
    ASSERT_TRUE(filter());
    const Coding& c = GetParam();
    if (c.compression == kCompressionWebp || c.compression == kCompressionJbig)
        GTEST_SKIP() << "the library decodes its images whole";
    tjtest::KindSpec k;
    k.bits = 8;
    k.width = 2560;
    k.height = 23;
    k.rowsPerStrip = 23;
    const auto f = tjtest::makeKind(k);
    std::vector<uint8_t> file;
    ASSERT_TRUE(tjtest::tiffcp(f.file, {"-c", c.tiffcpName, "-r", "23"}, &file));  // one strip
    constexpr uint32_t kDeclared = 20000;
    SetFirstIfdLong(&file, 257, kDeclared);
    SetFirstIfdLong(&file, 278, kDeclared);
    Largest largest;
    {
        auto h = tjhost::memoryView(file.data(), file.size());
        tjhost::Stream s(filter(), h->handle(), kFileTypeTiff);
        ASSERT_TRUE(s.setAllocGate(&Largest::Gate, &largest));
        tjtest::DriveStream(s, 1000);
    }
    EXPECT_LT(largest.bytes, uint64_t{16} << 20);
    const auto d = decode(file, 1000);
    ASSERT_EQ(d.sections.size(), 1u);
    EXPECT_EQ(d.sections[0].status, c.compression == kCompressionLzma ? kLzmaCorrupt : kZstdCorrupt);
    const auto& rows = d.sections[0].result.rows;
    ASSERT_EQ(rows.size(), size_t{kDeclared});
    for (uint32_t y = 0; y < k.height; ++y) EXPECT_EQ(rows[y], f.delivered[y]) << "row " << y;
    const std::vector<uint8_t> white(k.width, 0);
    for (uint32_t y : {k.height, k.height + 1, kDeclared / 2, kDeclared - 1}) EXPECT_EQ(rows[y], white) << "row " << y;
    auto h = tjhost::memoryView(file.data(), file.size());
    const auto report = tjhost::verifyPositions(filter(), h->handle(), 0, 6007, 5);
    for (const auto& s : report.sections) EXPECT_EQ(s.mismatches, 0u) << s.firstMismatch;
}

INSTANTIATE_TEST_SUITE_P(Codings, LibraryCompressions, ::testing::ValuesIn(kCodings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
