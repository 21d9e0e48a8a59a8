/*
 * Tests of the Deflate strip decoder. zlib's deflate makes the streams; the
 * damaged ones are cut or broken at places the test controls (a full flush
 * puts the next block on a byte boundary, so one byte can make it invalid).
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "codecs/deflate.h"

namespace {

std::vector<uint8_t> Sample(size_t n, uint32_t seed) {
    // Runs and noise, so the stream has matches and literals.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (i / 37) % 3 == 0 ? static_cast<uint8_t>(rng()) : uint8_t(i / 91);
    return v;
}

// A zlib stream of the parts, with a full flush after each part but the last.
std::vector<uint8_t> Compress(const std::vector<std::vector<uint8_t>>& parts, int level,
                              std::vector<size_t>* flushAt = nullptr) {
    z_stream s{};
    EXPECT_EQ(deflateInit(&s, level), Z_OK);
    std::vector<uint8_t> out(1 << 20);
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    for (size_t k = 0; k < parts.size(); ++k) {
        s.next_in = const_cast<Bytef*>(parts[k].data());
        s.avail_in = static_cast<uInt>(parts[k].size());
        const bool last = k + 1 == parts.size();
        EXPECT_EQ(deflate(&s, last ? Z_FINISH : Z_FULL_FLUSH), last ? Z_STREAM_END : Z_OK);
        if (!last && flushAt != nullptr) flushAt->push_back(s.total_out);
    }
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

struct Result {
    int16_t status;
    uint32_t produced;
    std::vector<uint8_t> out;
    bool canaryIntact = true;
};

Result Decode(const std::vector<uint8_t>& coded, uint32_t decodedBytes) {
    DeflateDecoder d;
    EXPECT_EQ(DeflateDeOpen(&d), 0);
    std::vector<uint8_t> out(decodedBytes + 32, 0xA5);
    Result r{};
    r.status = DeflateDeChunk(&d, coded.data(), static_cast<uint32_t>(coded.size()), out.data(),
                              decodedBytes, &r.produced);
    DeflateDeClose(&d);
    for (size_t i = decodedBytes; i < out.size(); ++i)
        if (out[i] != 0xA5) r.canaryIntact = false;
    out.resize(r.produced);
    r.out = out;
    return r;
}

std::vector<uint8_t> Prefix(const std::vector<uint8_t>& v, size_t n) {
    return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size()))};
}

TEST(Deflate, WholeStreamsAtEveryLevel) {
    const auto data = Sample(50000, 1);
    for (int level : {0, 1, 6, 9}) {
        SCOPED_TRACE(level);
        const Result r = Decode(Compress({data}, level), 50000);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, data);
        EXPECT_TRUE(r.canaryIntact);
    }
}

// The strip asks for fewer bytes than the stream holds (a last strip stored
// with full RowsPerStrip rows), or for more (a short strip).
TEST(Deflate, OutputLongerOrShorterThanTheStream) {
    const auto data = Sample(20000, 2);
    const auto coded = Compress({data}, 6);
    Result fewer = Decode(coded, 7001);
    EXPECT_EQ(fewer.status, 0);
    EXPECT_EQ(fewer.out, Prefix(data, 7001));
    EXPECT_TRUE(fewer.canaryIntact);
    Result more = Decode(coded, 30000);
    EXPECT_EQ(more.status, 0);
    EXPECT_EQ(more.out, data);
}

// A cut stream gives what its bytes decode to, exactly, and no error: the
// strip reader serves those rows and the rest as white.
TEST(Deflate, CutStreamYieldsItsPrefix) {
    const auto a = Sample(30000, 3), b = Sample(30000, 4);
    std::vector<size_t> flush;
    auto coded = Compress({a, b}, 6, &flush);
    std::vector<uint8_t> whole = a;
    whole.insert(whole.end(), b.begin(), b.end());
    for (size_t cut : {flush[0], flush[0] + 100, coded.size() - 5, size_t{1}}) {
        SCOPED_TRACE(cut);
        const Result r = Decode(Prefix(coded, cut), 60000);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, Prefix(whole, r.produced));
        if (cut >= flush[0]) {
            EXPECT_GE(r.produced, a.size());
        }
    }
}

TEST(Deflate, DamageStopsAtTheLastGoodByte) {
    const auto a = Sample(30000, 5), b = Sample(30000, 6);
    std::vector<size_t> flush;
    auto coded = Compress({a, b}, 6, &flush);
    coded[flush[0]] = 0x07;  // final block of the reserved type 3
    const Result r = Decode(coded, 60000);
    EXPECT_EQ(r.status, kDeflateCorrupt);
    EXPECT_EQ(r.produced, a.size());
    EXPECT_EQ(r.out, a);

    auto header = Compress({a}, 6);
    header[0] = 0x79;  // not a deflate method
    const Result h = Decode(header, 30000);
    EXPECT_EQ(h.status, kDeflateCorrupt);
    EXPECT_EQ(h.produced, 0u);
}

// A wrong checksum after complete output does not spoil the strip.
TEST(Deflate, ChecksumMismatchAfterCompleteOutput) {
    const auto data = Sample(10000, 7);
    auto coded = Compress({data}, 6);
    coded.back() ^= 0xFF;
    const Result r = Decode(coded, 10000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, data);
}

TEST(Deflate, MaxDecodedBytesBoundsTheDensestStream) {
    const std::vector<uint8_t> zeros(4u << 20, 0);
    const auto coded = Compress({zeros}, 9);
    EXPECT_GE(DeflateMaxDecodedBytes(static_cast<uint32_t>(coded.size())), zeros.size());
    EXPECT_EQ(DeflateMaxDecodedBytes(0xFFFFFFF0u), 0xFFFFFFFFu);
}

}  // namespace
