/*
 * Tests of BigTIFF in the container: the header, 20-byte entries with 8-byte
 * counts and value fields (values of up to 8 bytes stand in the entry), the
 * 8-byte types narrowed to LONG, IFD and IFD8 fields read as offsets, and
 * the status for anything at or above 4 GiB. The files are built here byte
 * by byte; libtiff's BigTIFF output is covered by the differential tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tiff/entries.h"
#include "tiff/fields.h"
#include "tiff/read.h"
#include "support/tiff_writer.h"
#include "tiff/validate.h"
#include "tiff_fixture.h"

using tifftest::Stream;

namespace {

// A BigTIFF file: the header, then IFDs and value blocks appended in order.
struct BigTiff {
    explicit BigTiff(bool big) : big(big) {
        bytes = {uint8_t(big ? 'M' : 'I'), uint8_t(big ? 'M' : 'I')};
        put(43, 2);
        put(8, 2);
        put(0, 2);
        put(16, 8);  // first IFD
    }
    void put(uint64_t v, int size) {
        for (int k = 0; k < size; ++k)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * (big ? size - 1 - k : k))));
    }
    void set(size_t at, uint64_t v, int size) {
        for (int k = 0; k < size; ++k)
            bytes[at + k] = static_cast<uint8_t>(v >> (8 * (big ? size - 1 - k : k)));
    }
    struct Entry {
        uint16_t tag, type;
        uint64_t count;
        std::vector<uint64_t> values;  // items of the type's size
        bool rawField = false;         // values[0] is the 8-byte value field itself
    };
    static uint32_t size(uint16_t type) {
        switch (type) {
            case 3: return 2;
            case 4: case 13: return 4;
            case 16: case 17: case 18: return 8;
            default: return 1;
        }
    }
    // Appends an IFD at the current end; returns its offset. Value blocks
    // follow it; the next-IFD field is returned in *nextAt.
    size_t ifd(const std::vector<Entry>& entries, size_t* nextAt = nullptr) {
        const size_t at = bytes.size();
        put(entries.size(), 8);
        std::vector<std::pair<size_t, const Entry*>> later;
        for (const Entry& e : entries) {
            put(e.tag, 2);
            put(e.type, 2);
            put(e.count, 8);
            const size_t field = bytes.size();
            put(0, 8);
            if (e.rawField) {
                set(field, e.values[0], 8);
            } else if (size(e.type) * e.values.size() <= 8) {
                for (size_t i = 0; i < e.values.size(); ++i)
                    set(field + i * size(e.type), e.values[i], static_cast<int>(size(e.type)));
            } else {
                later.push_back({field, &e});
            }
        }
        if (nextAt) *nextAt = bytes.size();
        put(0, 8);
        for (auto& [field, e] : later) {
            set(field, bytes.size(), 8);
            for (uint64_t v : e->values) put(v, static_cast<int>(size(e->type)));
        }
        return at;
    }
    bool big;
    std::vector<uint8_t> bytes;
};

// A small grey image: 3 strips of one row each.
std::vector<BigTiff::Entry> GreyEntries(uint16_t offsetType, std::vector<uint64_t> offsets) {
    return {{256, 16, 1, {4}},
            {257, 3, 1, {3}},
            {258, 3, 1, {8}},
            {262, 3, 1, {1}},
            {273, offsetType, offsets.size(), offsets},
            {278, 3, 1, {1}},
            {279, 16, 3, {4, 4, 4}}};
}

}  // namespace

TEST(BigTiff, HeaderInBothOrders) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        BigTiff f(big);
        Stream s(f.bytes);
        TiffHeader h{};
        ASSERT_EQ(GtTiffHdr(s.rec, &h), 0);
        EXPECT_EQ(h.version, 43);
        EXPECT_EQ(h.firstIfdOffset, 16u);

        BigTiff far(big);
        far.set(8, uint64_t{1} << 32, 8);
        Stream sf(far.bytes);
        EXPECT_EQ(GtTiffHdr(sf.rec, &h), kStatusBeyond4GiB);

        BigTiff odd(big);
        odd.set(4, 4, 2);  // 4-byte offsets: not a BigTIFF layout
        Stream so(odd.bytes);
        EXPECT_EQ(GtTiffHdr(so.rec, &h), kStatusFailed);
    }
}

TEST(BigTiff, DirectoryWithEightByteTypesReadsLikeClassic) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        BigTiff f(big);
        auto entries = GreyEntries(16, {0, 0, 0});
        entries.push_back({330, 18, 2, {1000, 2000}});  // SubIFDs as IFD8, in the value field
        entries.push_back({284, 3, 3, {1, 1, 1}});      // 6 bytes, in the value field
        ASSERT_EQ(f.ifd(entries), 16u);
        f.bytes.resize(f.bytes.size() + 12, 0);  // room for the strips
        Stream s(f.bytes);
        ASSERT_EQ(GtIfdInfo(s.rec, 16, tifftest::mark(big), 43, &s.imag()), 0);
        const Imag& m = s.imag();
        EXPECT_EQ(FieldShort(m, kSlotImageWidth), 4);
        EXPECT_EQ(FieldShort(m, kSlotImageLength), 3);
        EXPECT_EQ(m.fields[kSlotStripOffsets].type, kTypeLong);
        EXPECT_EQ(GetTagCount(&m, kSlotStripByteCounts), 3u);
        EXPECT_EQ(GetTagValue(&m, kSlotStripByteCounts, 2), 4u);
        EXPECT_EQ(m.fields[kSlotSubIFDs].type, kTypeLong);
        EXPECT_EQ(FieldValue(m, kSlotSubIFDs, 0), 1000u);
        EXPECT_EQ(FieldValue(m, kSlotSubIFDs, 1), 2000u);
        EXPECT_EQ(FieldShort(m, kSlotPlanarConfiguration), 1);
        EXPECT_EQ(m.bytesPerRow, 4);
    }
}

TEST(BigTiff, ValuesAtOrAbove4GiB) {
    const uint64_t far = uint64_t{1} << 32;
    struct Case {
        const char* name;
        BigTiff::Entry extra;
        int16_t status;
    } cases[] = {
        {"kept tag with a LONG8 value above 4 GiB", {279, 16, 3, {4, far, 4}}, kStatusBeyond4GiB},
        {"kept tag whose values lie above 4 GiB", {320, 3, 768, {far}, true}, kStatusBeyond4GiB},
        {"kept tag with a count above 4 GiB", {320, 3, far, {0}, true}, kStatusBeyond4GiB},
        {"unkept tag whose values lie above 4 GiB", {700, 1, 100, {far}, true}, 0},
        {"unkept tag with a count above 4 GiB", {700, 1, far + 1, {0}, true}, 0},
        {"negative SLONG8", {254, 17, 1, {~uint64_t{0}}}, kStatusBeyond4GiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BigTiff f(false);
        auto entries = GreyEntries(16, {100, 104, 108});
        bool replaced = false;
        for (auto& e : entries)
            if (e.tag == c.extra.tag) e = c.extra, replaced = true;
        if (!replaced) entries.push_back(c.extra);
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.tag < b.tag; });
        f.ifd(entries);
        f.bytes.resize(f.bytes.size() + 16, 0);
        Stream s(f.bytes);
        EXPECT_EQ(GtIfdInfo(s.rec, 16, 0x4949, 43, &s.imag()), c.status);
    }
}

TEST(BigTiff, NextIfdIsEightBytes) {
    BigTiff f(true);
    size_t nextAt = 0;
    f.ifd(GreyEntries(4, {300, 304, 308}), &nextAt);
    const size_t second = f.ifd(GreyEntries(4, {300, 304, 308}));
    f.set(nextAt, second, 8);
    f.bytes.resize(400, 0);
    Stream s(f.bytes);
    ASSERT_EQ(GtIfdInfo(s.rec, 16, 0x4D4D, 43, &s.imag()), 0);
    EXPECT_EQ(s.rec->work.followingIfd, second);

    f.set(nextAt, uint64_t{1} << 32 | 16, 8);  // beyond 4 GiB: the chain ends
    Stream t(f.bytes);
    ASSERT_EQ(GtIfdInfo(t.rec, 16, 0x4D4D, 43, &t.imag()), 0);
    EXPECT_EQ(t.rec->work.followingIfd, 0u);
}

// Type IFD (13) in a classic file reads like LONG (SubIFDs are often so).
TEST(BigTiff, ClassicIfdTypeReadsLikeLong) {
    tjtest::TiffWriter w(true);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {4});
    ifd.set(257, tjtest::kShort, {1});
    ifd.set(330, tjtest::kIfdType, {1234, 5678});
    ifd.setStrips({{1, 2, 3, 4}});
    Stream s(w.finish());
    ASSERT_EQ(s.readIfd(8, 0x4D4D), 0);
    EXPECT_EQ(s.imag().fields[kSlotSubIFDs].type, kTypeLong);
    EXPECT_EQ(FieldValue(s.imag(), kSlotSubIFDs, 0), 1234u);
    EXPECT_EQ(FieldValue(s.imag(), kSlotSubIFDs, 1), 5678u);
}
