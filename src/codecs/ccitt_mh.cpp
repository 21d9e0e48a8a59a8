/*
 * One-dimensional modified Huffman decoding: the lookup-table builder and the
 * row decoder used for Compression 2, one-dimensional Compression 3 rows, and
 * (through the same tables) the runs of the two-dimensional horizontal mode.
 */
#include <cstring>

#include "codecs/ccitt.h"
#include "codecs/ccitt_bits.h"
#include "base/t4_tables.h"

// Turns coded run lengths into the black pixels of one row. The builder spreads each code over the
// table slots that begin with its bits and stores its length and index there, so one load yields
// both. The row decoder tries the compile-time pair table first and takes codes one at a time when
// that gives no answer. Its entry point adds the optional row memory around that loop. The coded
// position moves only when a row completes or the data runs out.
int16_t MhBuildLut(uint8_t count, const uint8_t* codeValues, const uint8_t* codeLengths,
                   uint16_t widthBits, uint16_t* table) {
    if (widthBits > 16) widthBits = 16;
    const uint32_t entries = 1u << widthBits;
    for (uint32_t k = 0; k < entries; ++k) table[k] = kFaxNoCodeIndex;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = codeLengths[i];
        if (length == 0 || length > widthBits) continue;  // cannot be indexed
        const uint32_t value = codeValues[i] & ((1u << length) - 1);
        // The bits after the code are free, so it owns a block of slots: with widthBits 13, a
        // 4-bit code of value 7 fills 512 slots from 3584.
        const uint32_t span = 1u << (widthBits - length);
        const uint16_t entry = uint16_t((length << 8) | i);
        uint16_t* slot = table + value * span;
        for (uint32_t k = 0; k < span; ++k) slot[k] = entry;
    }
    return 0;
}

namespace fax {

namespace {

// No code of a colour is the start of another of that colour, so two pairs never claim the same
// entry.
constexpr RunPairs MakeRunPairs(bool blackFirst) {
    constexpr T4Tables t4 = MakeT4Tables();
    const uint8_t* firstCodes = blackFirst ? t4.blackCodes : t4.whiteCodes;
    const uint8_t* firstLengths = blackFirst ? t4.blackLengths : t4.whiteLengths;
    const uint8_t* secondCodes = blackFirst ? t4.whiteCodes : t4.blackCodes;
    const uint8_t* secondLengths = blackFirst ? t4.whiteLengths : t4.blackLengths;
    RunPairs pairs{};
    for (uint32_t a = 0; a < uint32_t(kT4TerminatingCount); ++a) {
        for (uint32_t b = 0; b < uint32_t(kT4TerminatingCount); ++b) {
            const uint32_t la = firstLengths[a], lb = secondLengths[b];
            if (la + lb > kRunPairBits) continue;
            const uint32_t spare = kRunPairBits - la - lb;
            const uint32_t first = ((uint32_t(firstCodes[a]) << lb) | secondCodes[b]) << spare;
            for (uint32_t k = 0; k < (1u << spare); ++k)
                pairs.entry[first + k] = a | (b << 6) | (la << 12) | ((la + lb) << 16);
        }
    }
    return pairs;
}

}  // namespace

// The extern declaration in the header gives this array external linkage; constexpr alone would
// keep it local to this file.
constexpr RunPairs kRunPairs[2] = {MakeRunPairs(false), MakeRunPairs(true)};

namespace {

// Each run is checked against width - done before it is painted, so done never passes width and
// the subtraction cannot wrap. Runs painted before a failure stay in the row.
int16_t DecodeMh(CodedBits& c, const uint16_t* whiteLookup, const uint16_t* blackLookup, uint8_t* row,
                 uint32_t width, ChangeRecorder& rec) {
    BitWindow w{c, c.pos};
    uint32_t done = 0;
    uint32_t makeup = 0;
    bool makeupPending = false;
    bool black = false;
    while (done < width || makeupPending) {
        const uint32_t bits = w.peek();
        // A pending make-up sum must join the next run, which a pair entry cannot do. All 12 bits
        // must be real, because the zeros read past the end could complete a false pair.
        if (!makeupPending && w.p + kRunPairBits <= c.totalBits) {
            // Two terminating codes at once, taken as the loop below would
            // take them one by one.
            const uint32_t e = kRunPairs[black].entry[bits >> (32 - kRunPairBits)];
            if (e != 0) {
                const uint32_t first = e & 63, second = (e >> 6) & 63;
                if (first > width - done) return kFaxRunTooLong;
                if (black && first) {
                    SetBlack(row, done, first);
                    rec.span(done, done + first, width);
                }
                done += first;
                // Only the first code is consumed, as the second one's bits belong to whatever
                // follows this row.
                if (done >= width) {  // the row ends after the first run
                    w.skip((e >> 12) & 15);
                    break;
                }
                if (second > width - done) return kFaxRunTooLong;
                if (!black && second) {
                    SetBlack(row, done, second);
                    rec.span(done, done + second, width);
                }
                done += second;
                // Two runs bring the colour back to where it was, so black stays unchanged.
                w.skip((e >> 16) & 31);
                continue;
            }
        }
        const uint32_t window = bits >> (32 - kFaxLookupBits);
        const uint16_t entry = (black ? blackLookup : whiteLookup)[window];
        const uint32_t index = entry & 0xFF;
        const uint32_t length = entry >> 8;
        if (index == kFaxNoCodeIndex) {
            // A code cut off by the end of the data: nothing is left to retry.
            if (CodeCutOff(c, w.p, black ? blackLookup : whiteLookup, window, kFaxLookupBits))
                c.pos = c.totalBits;
            return kFaxNoCode;
        }
        // The match relied on zeros read past the data, so the code is really cut off.
        if (w.p + length > c.totalBits) {
            c.pos = c.totalBits;
            return kFaxNoCode;
        }
        w.skip(length);
        if (index < kT4TerminatingCount) {
            const uint32_t run = makeup + index;
            if (run > width - done) return kFaxRunTooLong;
            if (black && run) {
                SetBlack(row, done, run);
                rec.span(done, done + run, width);
            }
            done += run;
            black = !black;
            makeup = 0;
            makeupPending = false;
        } else {
            // Index 64 adds 64 pixels and index 66 adds 192. The colour holds until a terminating
            // code ends the run.
            makeup += (index - 63) * 64;
            // Without the cap, a long chain of make-up codes could wrap the sum to a small run
            // that passes the width check.
            if (makeup > kRunCap) makeup = kRunCap;
            makeupPending = true;
        }
    }
    c.pos = w.p;
    return 0;
}

}  // namespace

int16_t DecodeMhRow(CodedBits& c, const uint16_t* whiteLookup, const uint16_t* blackLookup,
                    uint8_t* row, uint32_t width, uint16_t* memory) {
    ChangeRecorder rec;
    if (memory == nullptr) return DecodeMh(c, whiteLookup, blackLookup, row, width, rec);
    RowMemory mem{memory, width};
    // No reference list is in use here, so list 1 may be overwritten even if it is the remembered
    // one; remember() then resets the header.
    rec.out = mem.gatherInto(row, nullptr);
    const int16_t status = DecodeMh(c, whiteLookup, blackLookup, row, width, rec);
    // Runs after a failed decode too, since the gathered elements still match the part that was
    // painted.
    mem.remember(row, rec.out, rec.n);
    return status;
}

}  // namespace fax
