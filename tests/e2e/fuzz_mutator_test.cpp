/*
 * The structure-aware mutators of the fuzz targets keep what they promise:
 * a TIFF file turned to the other byte order shows the same picture (and
 * turned back is the same file), a directory rewritten with a field added
 * still reads, and mutated JPEG streams still start with SOI and keep
 * their marker structure often enough to reach the entropy decoder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/diff_libtiff.h"
#include "fuzz/jpeg_structure.h"
#include "fuzz/mutate_jpeg.h"
#include "fuzz/mutate_tiff.h"
#include "host/file_handle.h"

// The mutators fall back to libFuzzer's own byte mutations, which a test
// program does not link: here they change nothing.
extern "C" size_t LLVMFuzzerMutate(uint8_t*, size_t size, size_t) { return size; }

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> seed(const char* target, const char* name) {
    std::vector<uint8_t> b;
    EXPECT_TRUE(tjhost::readWholeFile((fs::path(TJ_SOURCE_DIR) / "fuzz" / "corpus" / target / name).string(), &b))
        << name;
    return b;
}

// Uncompressed and compressed 8-bit seeds of both byte orders.
const char* const kTiffSeeds[] = {"tiff-none-grey8", "tiff-none-grey8-be", "tiff-none-rgb",
                                  "tiff-lzw-rgb-predictor", "tiff-packbits-palette4",
                                  "tiff-deflate-grey8", "tiff-fax-g4"};

TEST(FuzzMutators, ByteOrderSwapShowsTheSamePictureAndSwapsBack) {
    for (const char* name : kTiffSeeds) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> file = seed("diff_tiff", name);
        ASSERT_GT(file.size(), 8u);
        const tjfuzz::LibtiffPicture before = tjfuzz::libtiffFirstImage(file.data(), file.size());
        ASSERT_TRUE(before.read);
        std::vector<uint8_t> swapped = file;
        {
            tjfuzz::tiffmut::File f(swapped.data(), swapped.size());
            ASSERT_TRUE(f.ok());
            tjfuzz::tiffmut::swapOrder(swapped.data(), swapped.size(), f);
        }
        EXPECT_NE(swapped[0], file[0]);
        const tjfuzz::LibtiffPicture after = tjfuzz::libtiffFirstImage(swapped.data(), swapped.size());
        ASSERT_TRUE(after.read) << after.firstMessage;
        EXPECT_EQ(after.picture.rgb, before.picture.rgb);
        tjfuzz::tiffmut::File g(swapped.data(), swapped.size());
        ASSERT_TRUE(g.ok());
        tjfuzz::tiffmut::swapOrder(swapped.data(), swapped.size(), g);
        EXPECT_EQ(swapped, file);
    }
}

TEST(FuzzMutators, RewrittenDirectoriesKeepTagsAscendingAndRead) {
    int read = 0, rewritten = 0;
    for (const char* name : kTiffSeeds) {
        for (uint32_t s = 1; s <= 40; ++s) {
            std::vector<uint8_t> file = seed("diff_tiff", name);
            const size_t n = file.size();
            file.resize(n + 4096);
            tjfuzz::tiffmut::File f(file.data(), n);
            ASSERT_TRUE(f.ok());
            tjfuzz::Rng rng(s);
            const size_t m = tjfuzz::tiffmut::rewriteIfd(file.data(), n, file.size(), f, f.ifds()[0], rng);
            if (m == 0) continue;
            ++rewritten;
            file.resize(m);
            tjfuzz::tiffmut::File out(file.data(), file.size());
            ASSERT_TRUE(out.ok());
            const auto& es = out.ifds()[0].entries;
            for (size_t k = 1; k < es.size(); ++k) EXPECT_LE(es[k - 1].tag, es[k].tag) << name << " seed " << s;
            read += tjfuzz::libtiffFirstImage(file.data(), file.size()).read ? 1 : 0;
        }
    }
    ASSERT_GT(rewritten, 0);
    // A changed field may make an image libtiff refuses (a compression it
    // lacks, a depth it does not show); most still read.
    EXPECT_GT(read * 2, rewritten);
}

TEST(FuzzMutators, JpegMutantsKeepTheirMarkerStructureMostly) {
    const char* const kJpegSeeds[] = {"jpeg-420", "jpeg-444", "jpeg-grey", "jpeg-progressive-420",
                                      "jpeg-420-restarts"};
    int mutants = 0, withSoi = 0, wellFormed = 0;
    for (const char* name : kJpegSeeds) {
        for (uint32_t s = 1; s <= 60; ++s) {
            std::vector<uint8_t> b = seed("diff_jfif", name);
            const size_t n = b.size();
            b.resize(n + 1024);
            const size_t m = tjfuzz::mutateJpeg(b.data(), n, b.size(), s);
            ASSERT_LE(m, b.size());
            b.resize(m);
            ++mutants;
            withSoi += m >= 2 && b[0] == 0xFF && b[1] == 0xD8;
            std::string why;
            wellFormed += tjfuzz::wellFormedJpeg(b.data(), b.size(), &why) ? 1 : 0;
        }
    }
    EXPECT_EQ(withSoi, mutants);
    // Many mutations break T.81's structure on purpose (a table changed, a
    // segment removed); a good share must still decode to every block.
    EXPECT_GT(wellFormed * 5, mutants);
}

}  // namespace
