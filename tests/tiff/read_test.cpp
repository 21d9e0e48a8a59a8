/*
 * The TIFF read layer: positioned reads in 65535-byte pieces, typed reads
 * and their byte-order conversion, the header, byte swaps, the largest-LONG
 * lookup and copying a field out.
 */
#include <gtest/gtest.h>

#include <set>

#include "support/tiff_writer.h"
#include "tiff/entries.h"
#include "tiff/read.h"
#include "tiff_fixture.h"

using tifftest::Stream;

namespace {

// A memory file that records every read request and can return nothing
// for chosen calls.
class ScriptedFile : public tjhost::FileHandle {
public:
    explicit ScriptedFile(std::vector<uint8_t> d) : data(std::move(d)) {}
    int32_t read(void* destination, uint32_t count, uint32_t* bytesRead) override {
        const size_t call = requests.size();
        requests.push_back(count);
        uint64_t avail = pos < data.size() ? data.size() - pos : 0;
        uint32_t n = count < avail ? count : static_cast<uint32_t>(avail);
        if (emptyCalls.count(call)) n = 0;
        if (halfCalls.count(call)) n /= 2;
        if (n) std::memcpy(destination, data.data() + pos, n);
        pos += n;
        *bytesRead = n;
        return failCalls.count(call) ? -1 : 0;
    }
    int32_t seek(uint32_t origin, uint32_t offset) override {
        pos = (origin == 2 ? data.size() : 0) + offset;
        return 0;
    }
    int32_t tell(uint32_t* position) override {
        *position = static_cast<uint32_t>(pos);
        return 0;
    }
    std::vector<uint8_t> data;
    std::vector<uint32_t> requests;
    std::set<size_t> emptyCalls;
    std::set<size_t> failCalls;  // fail after delivering the bytes
    std::set<size_t> halfCalls;  // deliver half the bytes asked for
    uint64_t pos = 0;
};

struct Scripted {
    explicit Scripted(size_t size) {
        auto f = std::make_unique<ScriptedFile>(std::vector<uint8_t>(size, 0x5A));
        // The pointer is taken before the move, since f is null afterwards. The stream then owns
        // the file, so file may be used only while stream lives.
        file = f.get();
        stream = std::make_unique<Stream>(std::move(f));
    }
    ScriptedFile* file;
    std::unique_ptr<Stream> stream;
};

}  // namespace

TEST(TiffRead, LongReadsGoInPiecesOf65535) {
    Scripted s(200000);
    std::vector<uint8_t> buf(200000);
    EXPECT_EQ(VRead(s.stream->rec, 0, 200000, buf.data()), 0);
    // Three full pieces make 196605 bytes, which leaves 3395 for the fourth.
    EXPECT_EQ(s.file->requests, (std::vector<uint32_t>{65535, 65535, 65535, 3395}));
    EXPECT_EQ(buf[199999], 0x5A);

    s.file->requests.clear();
    // A length of exactly one piece must not be followed by an empty second request, which would
    // count as a failed last piece.
    EXPECT_EQ(VRead(s.stream->rec, 10, 65535, buf.data()), 0);
    EXPECT_EQ(s.file->requests, (std::vector<uint32_t>{65535}));
}

TEST(TiffRead, AnEmptyOrFailedPieceFailsALongRead) {
    Scripted last(200000);
    last.file->emptyCalls = {3};
    std::vector<uint8_t> buf(200000);
    EXPECT_EQ(VRead(last.stream->rec, 0, 200000, buf.data()), -1);

    // An empty piece is the end of the file: the pieces after it are not
    // asked for, so the last one is missing too.
    Scripted earlier(200000);
    earlier.file->emptyCalls = {1};
    EXPECT_EQ(VRead(earlier.stream->rec, 0, 200000, buf.data()), -1);
    EXPECT_EQ(earlier.file->requests.size(), 2u);

    // A piece that fails, even with its bytes, fails the read at once.
    Scripted failing(200000);
    failing.file->failCalls = {1};
    EXPECT_EQ(VRead(failing.stream->rec, 0, 200000, buf.data()), -1);
    EXPECT_EQ(failing.file->requests.size(), 2u);

    // A piece the host delivers short is asked for again, for the rest.
    Scripted pieces(200000);
    pieces.file->halfCalls = {0, 2};
    EXPECT_EQ(VRead(pieces.stream->rec, 0, 200000, buf.data()), 0);
    EXPECT_EQ(pieces.file->requests, (std::vector<uint32_t>{65535, 65535, 65535, 65535, 3396}));
    EXPECT_EQ(buf[199999], 0x5A);

    // A short last piece is not a failure; a read past the end is.
    Stream small(std::vector<uint8_t>(10, 1));
    EXPECT_EQ(VRead(small.rec, 8, 4, buf.data()), 0);
    EXPECT_EQ(VRead(small.rec, 10, 4, buf.data()), -1);
    small.file->failSeeks = true;
    EXPECT_EQ(VRead(small.rec, 0, 4, buf.data()), -1);
}

TEST(TiffRead, PositionsBeyond32BitsAreRefused) {
    // With the base 0x10 added, 0xFFFFFFF8 becomes 0x100000008, which cut to 32 bits would be
    // offset 8, inside the file. Offset 0x20 becomes 0x30 and reads normally from the 64 bytes.
    Stream s(std::vector<uint8_t>(64, 1), 0x10);
    uint8_t b[4];
    EXPECT_EQ(VRead(s.rec, 0xFFFFFFF8u, 4, b), -1);
    EXPECT_EQ(VRead(s.rec, 0x20, 4, b), 0);
}

TEST(TiffRead, HugeReadsGoThroughTheStagingBufferAndConvert) {
    // 10000 SHORTs 0, 1, 2, ... big-endian after 2 bytes of padding.
    std::vector<uint8_t> bytes(2 + 20000);
    for (uint32_t i = 0; i < 10000; ++i) {
        bytes[2 + 2 * i] = static_cast<uint8_t>(i >> 8);
        bytes[3 + 2 * i] = static_cast<uint8_t>(i);
    }
    auto f = std::make_unique<ScriptedFile>(bytes);
    ScriptedFile* file = f.get();
    Stream s(std::move(f));
    std::vector<uint16_t> out(10000);
    std::vector<uint8_t> staging(kStagingBytes);
    EXPECT_EQ(GtHugeData(s.rec, 0x4D4D, 2, 10000, kTypeShort,
                         reinterpret_cast<uint8_t*>(out.data()), staging.data()),
              0);
    // 20000 bytes are four pieces of 4096 and one of 3616. The piece size is even, so no SHORT is
    // split across two conversions.
    EXPECT_EQ(file->requests, (std::vector<uint32_t>{4096, 4096, 4096, 4096, 3616}));
    // A piece holds 2048 values, so steps of 997 check values in each of the five pieces.
    for (uint32_t i = 0; i < 10000; i += 997) EXPECT_EQ(out[i], i);
    EXPECT_EQ(out[9999], 9999);

    // The first failing piece ends it: bytes already copied stay.
    std::vector<uint8_t> longOut(40000, 0xEE);
    // 10000 LONGs need 40000 bytes but the file has 20002. The piece at 16384 is short and still
    // accepted; the next, at 20480, is empty and ends the read.
    EXPECT_EQ(GtHugeData(s.rec, 0x4949, 0, 10000, kTypeLong, longOut.data(), staging.data()), -1);
    EXPECT_NE(longOut[0], 0xEE);
    // The read stopped long before the end, so the last byte keeps its fill value.
    EXPECT_EQ(longOut[39999], 0xEE);
}

TEST(TiffRead, TypedReadsConvertExactlyWhenTheOrderDiffers) {
    const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    Stream s(bytes);
    struct Case {
        uint16_t type;
        uint16_t count;
        std::vector<uint8_t> swapped;  // what a file in the other order yields
    } cases[] = {
        {kTypeByte, 4, {1, 2, 3, 4}},
        {kTypeAscii, 4, {1, 2, 3, 4}},
        {kTypeShort, 4, {2, 1, 4, 3, 6, 5, 8, 7}},
        {kTypeShort6, 2, {2, 1, 4, 3}},
        {kTypeLong, 2, {4, 3, 2, 1, 8, 7, 6, 5}},
        {kTypeRational, 1, {4, 3, 2, 1, 8, 7, 6, 5}},
        {kTypeLong32768, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
        {kTypeUndefined, 3, {1, 2, 3}},
    };
    // A RATIONAL is swapped as two separate LONGs, not as one 8-byte unit. Type 32768 takes four
    // bytes a value like a LONG but is never swapped.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<uint8_t> out(8, 0);
        // Choosing the order opposite to the machine's makes the expected bytes hold on hosts of
        // either byte order.
        const uint16_t other = kMachineByteOrder == 0x4949 ? 0x4D4D : 0x4949;
        ASSERT_EQ(GtData(s.rec, other, 0, c.count, c.type, out.data()), 0);
        // Only the bytes the read should produce are compared; BYTE with count 4, for instance,
        // fills just half of the 8-byte buffer.
        EXPECT_TRUE(std::equal(c.swapped.begin(), c.swapped.end(), out.begin()));
        ASSERT_EQ(GtData(s.rec, kMachineByteOrder, 0, c.count, c.type, out.data()), 0);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + c.swapped.size(), out.begin()));
    }
    // Count 0 reads nothing and leaves the destination alone.
    uint8_t untouched[2] = {9, 9};
    // With seeks failing, status 0 is possible only if a count of 0 never touches the file.
    s.file->failSeeks = true;
    EXPECT_EQ(GtData(s.rec, 0x4949, 0, 0, kTypeShort, untouched), 0);
    EXPECT_EQ(untouched[0], 9);
}

TEST(TiffRead, SizesOfEveryType) {
    const std::pair<uint16_t, uint16_t> sizes[] = {{1, 1}, {2, 1}, {3, 2}, {4, 4}, {5, 8},
                                                   {6, 2}, {7, 1}, {8, 1}, {11, 1}, {32768, 4},
                                                   {0, 1}, {65535, 1}};
    for (auto [type, size] : sizes) {
        EXPECT_EQ(TiffTypeSize(type), size) << type;
    }
}

TEST(TiffRead, SwapsLeaveTrailingPartsAlone) {
    uint8_t b[6] = {1, 2, 3, 4, 5, 6};
    // Swapping in place with an odd length handles two pairs; the fifth byte has no partner and
    // stays, and the sixth lies outside the length.
    swapb(b, b, 5);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 6), (std::vector<uint8_t>{2, 1, 4, 3, 5, 6}));
    uint8_t w[6] = {1, 2, 3, 4, 5, 6};
    uint8_t o[6] = {0, 0, 0, 0, 0, 0};
    swapw(w, o, 6);
    // Six bytes hold one whole LONG. The two left over are not even copied, so with a separate
    // output they keep what was there before.
    EXPECT_EQ(std::vector<uint8_t>(o, o + 6), (std::vector<uint8_t>{4, 3, 2, 1, 0, 0}));
}

TEST(TiffRead, HeaderInBothOrders) {
    for (bool big : {false, true}) {
        tjtest::TiffWriter w(big);
        w.setVersion(44);  // any version but BigTIFF's reads as classic
        w.addIfd().set(256, tjtest::kShort, {1});
        Stream s(w.finish());
        TiffHeader h{};
        ASSERT_EQ(GtTiffHdr(s.rec, &h), 0);
        EXPECT_EQ(h.byteOrder, tifftest::mark(big));
        EXPECT_EQ(h.version, 44);
        EXPECT_EQ(h.firstIfdOffset, 8u);
    }
    Stream empty(std::vector<uint8_t>{});
    TiffHeader h{};
    EXPECT_EQ(GtTiffHdr(empty.rec, &h), -1);
}

TEST(TiffRead, LargestLongValue) {
    Imag m{};
    // The largest value sits in the middle and exceeds 16 bits, so taking the first or last value,
    // or cutting it to a SHORT, would be noticed.
    uint32_t longs[3] = {7, 70000, 3};
    TField& f = m.fields[kSlotStripByteCounts];
    f.present = 1;
    f.allocated = 1;
    f.type = kTypeLong;
    f.count = 3;
    // The block is a stack array, so this record must not be given to CloseImag, which releases
    // allocated lists.
    f.valueBlock = reinterpret_cast<uint8_t*>(longs);
    uint32_t most = 1;
    EXPECT_EQ(GtMaxTLong(&m, kSlotStripByteCounts, &most), 0);
    EXPECT_EQ(most, 70000u);

    f.present = 0;
    // An absent LONG field gives 24, while a field of another type gives 1.
    EXPECT_EQ(GtMaxTLong(&m, kSlotStripByteCounts, &most), 24);
    f.present = 1;
    f.type = kTypeShort;
    EXPECT_EQ(GtMaxTLong(&m, kSlotStripByteCounts, &most), 1);
    // This field is absent as well, yet the result is 1 and not 24: the wrong type decides before
    // the absence does.
    EXPECT_EQ(GtMaxTLong(&m, kSlotRowsPerStrip, &most), 1);  // never filled: type 0

    // Inline: one value; count 0 gives 0.
    TField& g = m.fields[kSlotStripOffsets];
    g.present = 1;
    g.type = kTypeLong;
    g.count = 1;
    // allocated is 0 in this field, so the value has to come from the inline bytes and not from
    // valueBlock.
    std::memcpy(g.inlineValues, &longs[1], 4);
    EXPECT_EQ(GtMaxTLong(&m, kSlotStripOffsets, &most), 0);
    EXPECT_EQ(most, 70000u);
    g.count = 0;
    EXPECT_EQ(GtMaxTLong(&m, kSlotStripOffsets, &most), 0);
    // The output is written even for an empty list; the 70000 from the previous call must not
    // remain.
    EXPECT_EQ(most, 0u);
}

