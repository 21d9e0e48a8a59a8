// JPEG positions given back to a stream opened afresh: every JPEG route
// with a restart marker or a stuffed 0xFF byte placed at the input
// buffer's load edges (the last byte of a 4096-byte load, the one before,
// the first of the next), every row's position returned to in the stream
// that took it and in a fresh record on a fresh handle; a JFIF stream
// opened again on the same handle; save areas of the earlier mark layout;
// and a mark that names no place, refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/instance.h"
#include "base/status.h"
#include "jpeg/decoder.h"
#include "e2e/hostile_fixtures.h"
#include "host/decode.h"
#include "host/file_handle.h"
#include "support/jpeg_encoder.h"
#include "support/loaded_filter.h"

namespace {

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

constexpr size_t kLoad = 4096;  // the decoder's input buffer

// Where a marker (FF then 0xD0 to 0xD7) or a stuffed byte (FF 00) starts in
// data, from `from` on.
std::vector<size_t> restartMarkers(const std::vector<uint8_t>& data, size_t from) {
    std::vector<size_t> at;
    for (size_t i = from; i + 1 < data.size(); ++i)
        if (data[i] == 0xFF && data[i + 1] >= 0xD0 && data[i + 1] <= 0xD7) at.push_back(i);
    return at;
}
std::vector<size_t> stuffedBytes(const std::vector<uint8_t>& data, size_t from) {
    std::vector<size_t> at;
    for (size_t i = from; i + 1 < data.size(); ++i)
        if (data[i] == 0xFF && data[i + 1] == 0x00) at.push_back(i++);
    return at;
}

// The data with fill bytes (0xFF) put before the first restart marker, so
// many that the byte now at `target` lands at `edge`; empty when no count
// does (the target lies before the first marker or past the edge).
std::vector<uint8_t> movedTo(const std::vector<uint8_t>& data, size_t from, size_t target, size_t edge) {
    const auto markers = restartMarkers(data, from);
    if (markers.empty() || target < markers[0] || target > edge) return {};
    std::vector<uint8_t> out = data;
    out.insert(out.begin() + long(markers[0]), edge - target, 0xFF);
    return out;
}

// The first byte of the entropy-coded data of a whole stream: after the SOS
// segment.
size_t scanData(const std::vector<uint8_t>& s) {
    for (size_t i = 2; i + 3 < s.size();) {
        if (s[i] != 0xFF) return 0;
        const size_t length = size_t(s[i + 2]) << 8 | s[i + 3];
        if (s[i + 1] == 0xDA) return i + 2 + length;
        i += 2 + length;
    }
    return 0;
}

enum class Route { Jfif, Interchange, OneStrip, Fields };

// The stream (Jfif, Interchange, OneStrip) or the entropy-coded data
// (Fields) in a file of the route's kind; `enc` gives the tables.
std::vector<uint8_t> wrap(Route route, const std::vector<uint8_t>& data, const tjtest::EncodedJpeg& enc,
                          const tjtest::Image& img) {
    if (route == Route::Jfif) return data;
    const bool grey = img.components == 1;
    const uint16_t spp = grey ? 1 : 3, photometric = grey ? 1 : 6;
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    tjhostile::fillIfd(ifd, {img.width, img.height, 8, spp, photometric, uint16_t(route == Route::OneStrip ? 7 : 6),
                             img.height},
                       {route == Route::Interchange ? std::vector<uint8_t>{} : data});
    if (route == Route::Interchange) {
        ifd.erase(273);
        ifd.erase(279);
        ifd.setOffsets(513, tjtest::kLong, {w.addBlob(data)});
        ifd.set(514, tjtest::kLong, {uint32_t(data.size())});
    }
    if (!grey) ifd.set(530, tjtest::kShort, {enc.maxH, enc.maxV});
    if (route == Route::Fields) {
        ifd.set(515, tjtest::kShort, {enc.mcusPerRow});
        tjhostile::setJpegTableFields(w, ifd, enc, spp);
    }
    return w.finish();
}

void expectEveryRowsPositionHolds(const std::vector<uint8_t>& file, uint16_t type, const std::string& what) {
    auto handle = tjhost::memoryView(file.data(), file.size());
    const auto report = tjhost::verifyPositions(filter(), handle->handle(), type, 1, 7);
    ASSERT_EQ(report.openStatus, 0) << what;
    ASSERT_EQ(report.sections.size(), 1u) << what;
    const auto& s = report.sections[0];
    EXPECT_GT(s.positions, 8u) << what;
    EXPECT_EQ(s.freshReturns, s.positions) << what;
    EXPECT_EQ(s.mismatches, 0u) << what << ": " << s.firstMismatch;
}

// Each route, grey and 4:2:0 colour, restart markers at every MCU row (so a
// position's mark often lies on a marker): the marker's 0xFF, or a stuffed
// 0xFF, placed as the last byte of the first and second loads, as the one
// before it and as the first byte of the next load.
TEST(JpegPositions, EveryRouteEveryRowInFreshRecords) {
    ASSERT_TRUE(filter());
    struct Kind {
        const char* name;
        tjtest::Image image;
        tjtest::Sampling sampling;
    };
    const Kind kinds[] = {
        {"grey", tjtest::noise(160, 112, 1, 3), {}},
        {"4:2:0", tjtest::noise(112, 96, 3, 5), tjtest::kSampling420},
    };
    const Route routes[] = {Route::Jfif, Route::Interchange, Route::OneStrip, Route::Fields};
    const char* routeNames[] = {"JFIF", "JPEGInterchangeFormat", "Compression 7 strip", "Compression 6 fields"};
    for (const Kind& k : kinds) {
        tjtest::JpegOptions o;
        o.sampling = k.sampling;
        tjtest::EncodedJpeg enc;
        std::string err;
        o.restartInterval = uint16_t((k.image.width + 8 * (k.sampling.empty() ? 1 : 2) - 1) /
                                     (8 * (k.sampling.empty() ? 1 : 2)));
        ASSERT_TRUE(tjtest::encodeJpeg(k.image, o, &enc, &err)) << err;
        ASSERT_GT(enc.entropyData.size(), 2 * kLoad + 512) << "the data must reach past two loads";
        for (size_t r = 0; r < 4; ++r) {
            const Route route = routes[r];
            // Loads start at the stream's (or the entropy data's) first byte.
            const std::vector<uint8_t>& data = route == Route::Fields ? enc.entropyData : enc.bytes;
            const size_t from = route == Route::Fields ? 0 : scanData(enc.bytes);
            if (route != Route::Fields) {
                ASSERT_GT(from, 0u);
            }
            const uint16_t type = route == Route::Jfif ? kFileTypeJfif : kFileTypeTiff;
            int variants = 0;
            for (size_t edge : {kLoad, 2 * kLoad}) {
                for (int kindOfByte = 0; kindOfByte < 2; ++kindOfByte) {
                    const auto at = kindOfByte == 0 ? restartMarkers(data, from) : stuffedBytes(data, from);
                    for (size_t before : {1u, 2u, 0u}) {  // last byte of the load, the one before, the next's first
                        // The latest such byte that fill bytes can carry to the edge.
                        const size_t want = edge - before;
                        std::vector<uint8_t> moved;
                        for (size_t i = at.size(); i-- > 0 && moved.empty();)
                            if (at[i] <= want) moved = movedTo(data, from, at[i], want);
                        if (moved.empty()) continue;
                        ++variants;
                        const std::string what = std::string(k.name) + ", " + routeNames[r] + ", " +
                                                 (kindOfByte == 0 ? "marker" : "stuffed byte") + " 0xFF at " +
                                                 std::to_string(want);
                        SCOPED_TRACE(what);
                        expectEveryRowsPositionHolds(wrap(route, moved, enc, k.image), type, what);
                        if (HasFatalFailure()) return;
                    }
                }
            }
            EXPECT_GE(variants, 10) << k.name << " " << routeNames[r];
        }
    }
}

// Streams the end of the file cuts inside their entropy-coded data (in the
// first row set and later ones), on the JFIF, interchange and Compression 7
// routes: the read of the first spoiled set's first row returns the cut's
// status before that row, and a position taken then (row 0 when the first
// set is spoiled, a set's rows still to come) returns to exactly the rows
// the first pass delivered after it, as does every other row's position.
TEST(JpegPositions, CutStreamsReturnExactlyAlsoToAPositionAfterTheStatus) {
    ASSERT_TRUE(filter());
    const tjtest::Image grey = tjtest::noise(24, 40, 1, 6), colour = tjtest::noise(24, 40, 3, 7);
    const Route routes[] = {Route::Jfif, Route::Interchange, Route::OneStrip};
    const char* routeNames[] = {"JFIF", "JPEGInterchangeFormat", "Compression 7 strip"};
    for (const tjtest::Image* img : {&grey, &colour}) {
        tjtest::JpegOptions o;
        if (img->components == 3) o.sampling = tjtest::kSampling420;
        tjtest::EncodedJpeg enc;
        std::string err;
        ASSERT_TRUE(tjtest::encodeJpeg(*img, o, &enc, &err)) << err;
        const size_t from = scanData(enc.bytes);
        ASSERT_GT(from, 0u);
        for (size_t r = 0; r < 3; ++r) {
            const auto file = wrap(routes[r], enc.bytes, enc, *img);
            const auto start = std::search(file.begin(), file.end(), enc.bytes.begin(), enc.bytes.end());
            ASSERT_NE(start, file.end());
            ASSERT_EQ(size_t(file.end() - start), enc.bytes.size()) << "the stream ends the file";
            const size_t dataAt = size_t(start - file.begin()) + from;
            const size_t dataBytes = enc.bytes.size() - from;
            for (size_t part = 0; part < 6; ++part) {
                const std::vector<uint8_t> cut(file.begin(), file.begin() + long(dataAt + 2 + dataBytes * part / 6));
                const std::string what = std::string(img->components == 1 ? "grey" : "4:2:0") + ", " +
                                         routeNames[r] + ", cut at " + std::to_string(cut.size());
                SCOPED_TRACE(what);
                expectEveryRowsPositionHolds(cut, routes[r] == Route::Jfif ? kFileTypeJfif : kFileTypeTiff, what);
            }
        }
    }
}

// Progressive streams, one JFIF file and Compression 7 strips, with restart
// intervals in their scans, a marker at the first load's edge: every row's
// position holds in fresh records (the scans are decoded again from the
// first scan's start).
TEST(JpegPositions, ProgressiveInFreshRecords) {
    ASSERT_TRUE(filter());
    const tjtest::Image img = tjtest::noise(80, 64, 3, 9);
    tjtest::JpegOptions o;
    o.sampling = tjtest::kSampling420;
    o.restartInterval = 5;
    o.progressive = tjtest::progressiveScript(tjtest::ScanScript::Successive, 3);
    const auto bytes = tjtest::encodeJpeg(img, o);
    ASSERT_GT(bytes.size(), kLoad + 256);
    const auto markers = restartMarkers(bytes, scanData(bytes));
    std::vector<uint8_t> moved;
    for (size_t i = markers.size(); i-- > 0 && moved.empty();)
        if (markers[i] < kLoad - 1) moved = movedTo(bytes, scanData(bytes), markers[i], kLoad - 1);
    ASSERT_FALSE(moved.empty());
    expectEveryRowsPositionHolds(moved, kFileTypeJfif, "progressive JFIF");
    expectEveryRowsPositionHolds(tjhostile::jpegStripsTiff(img, o, false), kFileTypeTiff,
                                 "progressive Compression 7 strips");
}

// Sequential Compression 7 strips, each its own stream with its own tables
// and restart markers: a return inside a strip in a fresh record uses the
// strip's tables.
TEST(JpegPositions, SequentialStripsInFreshRecords) {
    ASSERT_TRUE(filter());
    const tjtest::Image img = tjtest::noise(64, 96, 3, 11);
    tjtest::JpegOptions o;
    o.sampling = tjtest::kSampling420;
    o.restartInterval = 2;
    o.huffman = tjtest::HuffmanChoice::Optimal;  // each strip's tables its own
    expectEveryRowsPositionHolds(tjhostile::jpegStripsTiff(img, o, false), kFileTypeTiff, "strips, own tables");
    o.huffman = tjtest::HuffmanChoice::Standard;
    expectEveryRowsPositionHolds(tjhostile::jpegStripsTiff(img, o, true), kFileTypeTiff, "strips, JPEGTables");
}

// A JFIF stream opened, read, closed and opened again on the same handle
// (which the first stream left wherever its reads ended) gives the same
// rows.
TEST(JpegPositions, JfifOpensAgainOnTheSameHandle) {
    ASSERT_TRUE(filter());
    const auto bytes = tjtest::encodeJpeg(tjtest::photoRgb(40, 30, 3), {});
    auto file = tjhost::memoryView(bytes.data(), bytes.size());
    std::vector<std::vector<uint8_t>> first;
    for (int pass = 0; pass < 2; ++pass) {
        tjhost::Stream s(filter(), file->handle(), kFileTypeJfif);
        ASSERT_EQ(s.open(), 0) << "pass " << pass;
        ASSERT_EQ(s.section(), 0);
        ASSERT_EQ(s.readAll(), 0);
        ASSERT_EQ(s.current.rows.size(), 30u);
        if (pass == 0) first = s.current.rows;
        else EXPECT_EQ(s.current.rows, first);
        s.close();
    }
}

// The save area's mark of the earlier layout (the buffer load's file
// offset, its fill, the bytes left, the next byte's offset in the input
// buffer with its 4-byte put-back margin, and up to 32 bits) is read as the
// place it names: positions rewritten into that layout, also with the next
// byte in the margin and with whole bytes still in the bit buffer, give the
// same rows in a fresh record. A mark that names no place is refused.
TEST(JpegPositions, EarlierLayoutReadAndUnreadableRefused) {
    ASSERT_TRUE(filter());
    const tjtest::Image img = tjtest::photoRgb(48, 40, 13);
    tjtest::JpegOptions o;
    o.sampling = tjtest::kSampling420;
    o.restartInterval = 3;
    const auto bytes = tjtest::encodeJpeg(img, o);
    auto file = tjhost::memoryView(bytes.data(), bytes.size());
    tjhost::Stream s(filter(), file->handle(), kFileTypeJfif);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    s.rowsPerRead = 21;
    ASSERT_EQ(s.read(), 0);
    const auto position = s.position();
    ASSERT_EQ(s.readAll(), 0);
    const std::vector<std::vector<uint8_t>> want(s.current.rows.begin() + 21, s.current.rows.end());
    s.close();
    SaveArea now;
    ASSERT_EQ(position.size(), sizeof now);
    std::memcpy(&now, position.data(), sizeof now);
    ASSERT_LT(now.mark_bit_count, 8);
    const uint32_t at = now.mark_buffer_file_pos;  // the next byte's file offset
    ASSERT_GT(at, 8u);

    auto readAfter = [&](const SaveArea& area, int16_t* seekStatus) {
        auto again = file->reopen();
        tjhost::Stream f(filter(), again->handle(), kFileTypeJfif);
        EXPECT_EQ(f.open(), 0);
        std::vector<uint8_t> raw(sizeof area);
        std::memcpy(raw.data(), &area, sizeof area);
        *seekStatus = f.seek(raw);
        f.current.header.width = img.width;
        f.current.header.bitsPerPixel = 24;
        f.readAll();
        auto rows = f.current.rows;
        f.close();
        return rows;
    };
    struct Old {
        const char* name;
        int32_t loadBefore;  // the load began this many bytes before the next byte
        int wholeBytes;      // whole bytes still in the bit buffer
    };
    const Old olds[] = {{"inside the load", 100, 0}, {"in the put-back margin", -2, 0},
                        {"three whole bytes in the bit buffer", 40, 3}};
    for (const Old& old : olds) {
        SCOPED_TRACE(old.name);
        SaveArea area = now;
        uint32_t next = at;
        uint32_t bits = now.mark_bit_buffer;
        int count = now.mark_bit_count;
        // The bytes a reader topping its buffer up would have taken (a
        // stuffed 0xFF is two file bytes; a marker ends them).
        for (int i = 0; i < old.wholeBytes && !(bytes[next] == 0xFF && bytes[next + 1] != 0); ++i) {
            bits = bits << 8 | bytes[next];
            next += bytes[next] == 0xFF ? 2 : 1;
            count += 8;
        }
        area.mark_buffer_file_pos = uint32_t(int32_t(next) - old.loadBefore);
        area.mark_buffer_fill = 4096;
        area.mark_input_next = uint32_t(kJpegPutBackMargin + old.loadBefore);
        area.mark_input_bytes_left = int16_t(kJpegPutBackMargin + 4096 - int32_t(area.mark_input_next));
        area.mark_bit_count = int16_t(count);
        area.mark_bit_buffer = bits;
        int16_t status = -1;
        const auto rows = readAfter(area, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(rows, want);
    }
    SaveArea damaged = now;
    damaged.mark_buffer_file_pos ^= 0x10;  // the check no longer holds
    int16_t status = 0;
    EXPECT_TRUE(readAfter(damaged, &status).empty());
    EXPECT_EQ(status, kStatusJpegPositionUnreadable);
}

// Compression 7 strips of 8 rows whose first byte count reaches past the
// end of the file: every strip from the first on counts as cut short, which
// the read that reaches a strip's first row reports (1004). After a return
// to row 10 (inside the second strip, past its first row) the reads report
// what the first pass reported from row 10 on, at the same rows: nothing
// for the strip the position lies in.
TEST(JpegPositions, CutStripReportedAtItsFirstRowAfterAReturn) {
    ASSERT_TRUE(filter());
    const tjtest::Image img = tjtest::noise(24, 24, 1, 4);
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    std::vector<std::vector<uint8_t>> strips;
    std::vector<uint32_t> counts;
    for (uint32_t y = 0; y < 24; y += 8) {
        tjtest::Image part(24, 8, 1);
        std::copy(img.row(y), img.row(y) + 24 * 8, part.samples.begin());
        strips.push_back(tjtest::encodeJpeg(part, {}));
        counts.push_back(uint32_t(strips.back().size()));
    }
    tjhostile::fillIfd(ifd, {24, 24, 8, 1, 1, 7, 8}, strips);
    counts[0] = 1u << 24;
    ifd.set(279, tjtest::kLong, counts);
    const auto bytes = w.finish();
    auto file = tjhost::memoryView(bytes.data(), bytes.size());
    tjhost::Stream s(filter(), file->handle(), kFileTypeTiff);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    s.rowsPerRead = 1;
    // Reads one row at a time from `row` to row `end` (or the image's end):
    // the rows at which a read returned 1004 (before delivering anything).
    auto cutsFrom = [&](size_t row, size_t end) {
        std::vector<size_t> cuts;
        for (int guard = 0; !s.sectionDone() && row < end && guard < 100; ++guard) {
            const size_t before = s.current.rows.size();
            const int16_t status = s.read();
            if (status == kStatusChunkCut) {
                EXPECT_EQ(s.current.rows.size(), before);
                cuts.push_back(row);
            }
            row += s.current.rows.size() - before;
        }
        return cuts;
    };
    EXPECT_FALSE(cutsFrom(0, 10).empty());
    const auto position = s.position();
    const auto first = cutsFrom(10, 24);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(s.seek(position), 0);
    s.current = tjhost::SectionResult{};
    EXPECT_EQ(cutsFrom(10, 24), first) << "after the return";
    s.close();
}

}  // namespace
