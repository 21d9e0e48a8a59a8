/*
 * The LZW passes' fast loops against plain one-code-at-a-time forms
 * written here from the rules: the first pass's four-codes-a-load run, and
 * the second pass's loop that writes strings from the table without
 * checking the strip's end. Streams valid and damaged, output sizes that
 * cut strings anywhere, tables reused from strip to strip as the reader
 * does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/lzw.h"
#include "lzw_fixtures.h"

using namespace lzwtest;

namespace {

// The second pass one code at a time, strings as byte vectors.
struct Plain {
    int16_t status = 0;
    // Also filled when status reports an error, with the bytes decoded up to that point.
    std::vector<uint8_t> out;
};

// The outer loop starts afresh after each Clear and the inner loop reads codes until the next one.
// Decoding ends at an EOI, at the end of the codes, at a bad code or when decodedBytes have been
// produced.
Plain PlainDecode(const std::vector<uint16_t>& codes, uint32_t decodedBytes) {
    Plain p;
    if (codes.empty() || codes[0] != kLzwClear) {
        p.status = kLzwNoClear;
        return p;
    }
    // Comes after the check for a leading Clear, so a list without one reports kLzwNoClear even
    // when no bytes are wanted.
    if (decodedBytes == 0) return p;
    std::vector<std::vector<uint8_t>> table(kLzwTableEntries);
    size_t i = 0;
    for (;;) {
        while (i < codes.size() && codes[i] == kLzwClear) ++i;
        // Running out of codes is not an error: status stays 0 and the shorter output tells the
        // caller.
        if (i >= codes.size()) return p;
        uint16_t c = codes[i++];
        if (c == kLzwEoi) return p;
        // Right after a Clear the table has no strings, so only a literal byte can follow.
        if (c > 255) {
            p.status = kLzwCorrupt;
            return p;
        }
        std::vector<uint8_t> previous{static_cast<uint8_t>(c)};
        p.out.push_back(static_cast<uint8_t>(c));
        // The first code after a Clear adds no entry, as there is no earlier string to extend.
        uint32_t next = kLzwFirstFree;
        if (p.out.size() >= decodedBytes) return p;
        for (;;) {
            if (i >= codes.size()) return p;
            c = codes[i++];
            // The table isn't wiped. Resetting `next` is enough, because entries at or above it
            // are not looked up before they have been written again.
            if (c == kLzwClear) break;
            if (c == kLzwEoi) return p;
            std::vector<uint8_t> s;
            if (c < 256)
                s = {static_cast<uint8_t>(c)};
            else if (c < next)
                s = table[c];
            else if (c == next && next < kLzwTableEntries) {
                // The code names the entry that this very step is about to add. Its string must be
                // the previous one plus that string's own first byte: after "AB" it stands for
                // "ABA".
                s = previous;
                s.push_back(previous[0]);
            } else {
                // Reached by a code beyond the next free entry, or by one equal to it once the
                // table is full.
                p.status = kLzwCorrupt;
                return p;
            }
            const size_t room = decodedBytes - p.out.size();
            // A string that overruns the output is cut to fit and reported as corrupt: with room
            // for 3 bytes, a 5-byte string gives its first 3. One that ends exactly at the limit
            // leaves status 0.
            if (s.size() > room) {
                p.out.insert(p.out.end(), s.begin(), s.begin() + room);
                p.status = kLzwCorrupt;
                return p;
            }
            p.out.insert(p.out.end(), s.begin(), s.end());
            // A full table takes no more entries until the next Clear.
            if (next < kLzwTableEntries) {
                // The new entry is the previous string plus the first byte of the current one. In
                // the case where the code equalled `next`, this stores the same string that was
                // just written out.
                table[next] = previous;
                table[next].push_back(s[0]);
                ++next;
            }
            previous = s;
            // Returns without looking at further codes, so neither an EOI nor damage after the
            // last wanted byte affects the result.
            if (p.out.size() == decodedBytes) return p;
        }
    }
}

std::vector<uint8_t> RandomData(std::mt19937& rng, size_t n) {
    // Runs, few-symbol stretches, noise, a short pattern repeated and
    // earlier data repeated: strings short and long, of one byte value and
    // of many, and KwKwK codes of both.
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const uint32_t kind = rng() % 5, len = 1 + rng() % 300;
        const auto b = static_cast<uint8_t>(rng());
        const uint32_t period = 2 + rng() % 11;
        const size_t from = v.empty() ? 0 : rng() % v.size();
        for (uint32_t k = 0; k < len && v.size() < n; ++k) {
            switch (kind) {
                case 0: v.push_back(b); break;
                case 1: v.push_back(static_cast<uint8_t>(b + rng() % 3)); break;
                case 2: v.push_back(static_cast<uint8_t>(rng())); break;
                case 3: v.push_back(static_cast<uint8_t>(b + (k % period) * 37)); break;
                // Because v grows with each step, this reads v[from + k] and may run into bytes
                // this same stretch has just added, repeating them. If v was empty at the start,
                // the index stays 0 and the first byte is repeated.
                default: v.push_back(v.empty() ? b : v[from + k % (v.size() - from)]); break;
            }
        }
    }
    return v;
}

// A code list of the given kind: valid, with random codes replaced, or cut.
std::vector<uint16_t> Damage(std::mt19937& rng, std::vector<uint16_t> codes, uint32_t kind) {
    if (kind == 1) {
        // Values reach 4199, past the largest 12-bit code 4095. Index 0 may be hit as well, which
        // can remove the leading Clear.
        for (int k = 0; k < 3; ++k) codes[rng() % codes.size()] = static_cast<uint16_t>(rng() % 4200);
    } else if (kind == 2) {
        // Keeps at least one code, so the list is never empty.
        codes.resize(1 + rng() % codes.size());
    } else if (kind == 3) {
        // The position is at least 1, so the leading Clear stays first. The list must hold two
        // codes or more, or the modulus would be zero.
        codes.insert(codes.begin() + 1 + rng() % (codes.size() - 1),
                     static_cast<uint16_t>(rng() % 2 ? kLzwClear : kLzwEoi));
    }
    return codes;
}

}  // namespace

TEST(LzwFastPaths, SecondPassMatchesThePlainDecoder) {
    std::mt19937 rng(17);
    // One table serves all rounds, so entries left from an earlier strip are present when the next
    // is decoded and must not show in its output.
    LzwTable* table = nullptr;
    uint16_t* unused = nullptr;
    ASSERT_EQ(LzwDeOpen(1, &table, &unused), 0);
    for (int round = 0; round < 400; ++round) {
        // Long inputs fall on the rounds divisible by 4, which are also the ones Damage leaves
        // whole; damaged lists come from at most 3000 bytes.
        const size_t n = 1 + rng() % (round % 4 == 0 ? 60000 : 3000);
        const auto data = RandomData(rng, n);
        EncodeOptions opt;
        opt.clearWhenFull = round % 7 != 0;  // also tables that fill up
        const auto codes = Damage(rng, LzwEncode(data, opt).codes, round % 4);
        // Output sizes: exact, cut anywhere (inside strings too), larger.
        for (uint32_t size : {uint32_t(n), uint32_t(rng() % (n + 1)), uint32_t(n + rng() % 40),
                              uint32_t(rng() % 64)}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " size " << size);
            const Plain want = PlainDecode(codes, size);
            std::vector<uint8_t> out(size + 32, 0xA5);
            uint32_t produced = 0;
            const int16_t status = LzwDecodeChunk(codes.data(), table, uint32_t(codes.size()),
                                                  out.data(), size, &produced);
            ASSERT_EQ(status, want.status);
            ASSERT_EQ(produced, want.out.size());
            ASSERT_TRUE(std::equal(want.out.begin(), want.out.end(), out.begin()));
            // Starts at size rather than at produced: bytes between the two are left unchecked,
            // but the 32 after the strip's end must be untouched.
            for (size_t k = size; k < out.size(); ++k) ASSERT_EQ(out[k], 0xA5) << "past the output";
        }
    }
    LzwDeClose(table, unused);
}

namespace {

// The first pass one code at a time, from the rules of LzwExpandCodes.
std::vector<uint16_t> PlainExpand(const std::vector<uint8_t>& bytes, uint32_t codedBytes,
                                  uint32_t capacity) {
    // Bits are numbered from the top of each byte, and those past the end read as zero, so peek
    // may look beyond the data.
    auto bit = [&](uint64_t p) -> uint32_t {
        return p / 8 < bytes.size() ? (bytes[p / 8] >> (7 - p % 8)) & 1u : 0u;
    };
    auto peek = [&](uint64_t p, uint32_t w) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < w; ++k) v = v << 1 | bit(p + k);
        return static_cast<uint16_t>(v);
    };
    // The end is counted in whole 16-bit units, so an odd last byte doesn't count: 7 bytes give 3
    // units.
    const uint64_t stopUnits = codedBytes / 2u;
    std::vector<uint16_t> codes;
    uint64_t pos = 0;
    uint32_t width = 9, next = kLzwFirstFree, limit = 512;
    while (codes.size() < capacity) {
        const uint16_t code = peek(pos, width);
        pos += width;
        codes.push_back(code);
        if (code == kLzwClear) {
            width = 9;
            next = kLzwFirstFree;
            limit = 512;
        } else {
            // Counts every code but Clear, including the first after it, which adds no table
            // entry. With 258 as the first free code, the 254th code brings it to 512 and the
            // width changes there.
            next = (next + 1) & 0xFFFFu;
            if (next == limit) {
                // Looks for an EOI still written at the old width that exactly fills the current
                // unit near the end of the data. A Clear and 254 nine-bit codes end at bit 2295,
                // leaving 9 bits before 2304; if those hold an EOI and there are at most 145
                // units, it is taken before the width grows.
                const uint32_t unread = 16u - (pos & 15u);
                if (unread == width && (pos + width) / 16u + 1u >= stopUnits &&
                    peek(pos, width) == kLzwEoi) {
                    if (codes.size() < capacity) codes.push_back(kLzwEoi);
                    break;
                }
                // Width stops at 12 and limit then stays 4096, so a table left full goes on being
                // read in 12-bit codes.
                if (width < 12) {
                    ++width;
                    limit *= 2;
                }
            }
        }
        if (code == kLzwEoi) break;
        const uint64_t consumed = pos / 16u;
        if (consumed >= stopUnits) break;
        // Recognises an EOI written one bit narrower than it was read, as the second code after a
        // width change in the last unit. The code before it took the EOI's leading zero, and two
        // zero bits after it complete the value 257 x 4 = 1028. At width 11 this is code 769, as 2
        // x 769 + 510 = 2048.
        if (code == 1028 && codes.size() >= 2 && consumed + 1u == stopUnits &&
            ((2u * codes.size() + 510u) & 0xFFFFu) == limit) {
            codes[codes.size() - 1] = kLzwEoi;
            // Drops the extra bit that the wider read took in: 300 written in 10 bits was read as
            // 600.
            codes[codes.size() - 2] = static_cast<uint16_t>(codes[codes.size() - 2] >> 1);
            break;
        }
    }
    return codes;
}

}  // namespace

TEST(LzwFastPaths, FirstPassMatchesThePlainReader) {
    std::mt19937 rng(29);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes;
        if (round % 3 == 0) {
            // Random bits after a Clear: Clears and EOIs at any place.
            bytes.resize(2 + rng() % 4000);
            for (auto& b : bytes) b = static_cast<uint8_t>(rng());
            // With the next line this makes the first nine bits a one and eight zeros, which is
            // 256, the Clear code.
            bytes[0] = 0x80;
            bytes[1] &= 0x7F;
        } else {
            EncodeOptions opt;
            opt.clearWhenFull = round % 5 != 0;
            opt.writeEoi = round % 4 != 0;
            bytes = LzwEncode(RandomData(rng, 1 + rng() % 20000), opt).bytes;
            if (round % 7 == 0) bytes.resize(1 + rng() % bytes.size());
        }
        const auto codedBytes = static_cast<uint32_t>(bytes.size());
        // The second capacity is small, so the list often fills up before the coded bytes run out.
        for (uint32_t capacity : {LzwCodeCapacity(codedBytes), 1 + uint32_t(rng() % 500)}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " capacity " << capacity);
            std::vector<uint8_t> src(bytes);
            // The fast reader gets zeroed slack after the data, which matches the zeros the plain
            // reader supplies past its end.
            src.resize(src.size() + kLzwSourceSlack, 0);
            std::vector<uint16_t> got(capacity);
            uint32_t count = 0;
            ASSERT_EQ(LzwExpandCodes(src.data(), codedBytes, &count, got.data(), capacity), 0);
            got.resize(count);
            // Cuts the slack off again, so the plain reader sees only the coded bytes.
            src.resize(bytes.size());
            ASSERT_EQ(got, PlainExpand(src, codedBytes, capacity));
        }
    }
}
