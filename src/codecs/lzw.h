/*
 * TIFF LZW decoding (Compression 5). A strip is decoded in two passes: the
 * first unpacks the variable-width codes into a list of 16-bit codes, the
 * second turns that list into bytes through the string table. Strips of the
 * old style (files written before TIFF 5.0) pack their codes from the least
 * significant bit and widen them one code later; they begin with Clear
 * packed that way (a first byte 0, the low bit of the second set), which no
 * strip of the current style can, and are unpacked by their own first pass.
 * A writer may go on past a full table without a Clear: the codes stay 12
 * bits wide and name no new entries until the next Clear or the strip's
 * end (a "deferred clear"), in both styles.
 */
#pragma once

#include <cstdint>

#include "base/alloc_gate.h"
#include "base/status.h"


constexpr uint16_t kLzwClear = 256;
constexpr uint16_t kLzwEoi = 257;
constexpr uint16_t kLzwFirstFree = 258;
constexpr uint32_t kLzwTableEntries = 4096;  // codes 0 to 4095, the 12-bit codes
// Spare bytes the first pass may read after the coded data (it loads the
// stream 8 bytes at a time); the strip reader gives 16.
constexpr uint32_t kLzwSourceSlack = 16;

// The string table. A string is written once into the strip's output and
// never changed there, and the string of an entry from 258 on (a decoded
// string plus the first byte of the string decoded after it) stands whole
// where that decoded string was written, so an entry names its string by
// that output position: a string is one forward copy from earlier output,
// not a walk over a prefix chain. Its first bytes (up to 8) are also held
// in the entry, so that the short strings most codes name are written from
// the table, not read back from output the decoder may have written only
// moments before.
struct LzwTable {
    uint64_t head[kLzwTableEntries];    // the string's first bytes (up to 8), in memory order
    uint32_t offset[kLzwTableEntries];  // output position of the string (entries from 258)
    uint16_t length[kLzwTableEntries];  // its length; 0 for Clear and EOI
};

// The per-image decoder handle: the string table and the code list.
struct LzwDecoder {
    LzwTable* table;
    uint16_t* codes;        // code list
    uint32_t codeCapacity;  // entries in the code list
};

// Code list entries needed for any strip of up to maxCodedBytes bytes: the
// first pass reads at most one 9-bit code per 9 bits, plus an appended EOI.
uint32_t LzwCodeCapacity(uint32_t maxCodedBytes);

// The most bytes a strip of codedBytes bytes can decode to: within one table
// generation the k-th code names a string of at most k + 1 bytes, which caps
// the expansion at about 1364 output bytes per coded byte.
uint32_t LzwMaxDecodedBytes(uint32_t codedBytes);

// Plain buffers. The source must be followed by kLzwSourceSlack readable bytes.
int16_t LzwDeOpen(uint32_t codeCapacity, LzwTable** table, uint16_t** codes,
                  const AllocGate* gate = nullptr);
int16_t LzwDeChunk(const uint8_t* source, uint32_t codedBytes, uint16_t* codes,
                   uint32_t codeCapacity, LzwTable* table, uint32_t decodedBytes,
                   uint8_t* output, uint32_t* produced = nullptr);
int16_t LzwDePChunk(const uint8_t* source, uint32_t codedBytes, uint16_t* codes,
                    uint32_t codeCapacity, LzwTable* table, uint32_t decodedBytes,
                    uint8_t* output, uint32_t* produced = nullptr);
int16_t LzwExpandCodes(const uint8_t* source, uint32_t codedBytes, uint32_t* codeCount,
                       uint16_t* codes, uint32_t codeCapacity);
// True when the strip is of the old style (see above).
bool LzwIsOldStyle(const uint8_t* source, uint32_t codedBytes);
// The first pass of an old-style strip: codes least significant bit first,
// the width growing once the next free code exceeds the widest code of the
// current width; it ends at EOI or at the last whole code of the strip.
int16_t LzwExpandCodesOldStyle(const uint8_t* source, uint32_t codedBytes, uint32_t* codeCount,
                               uint16_t* codes, uint32_t codeCapacity);
int16_t LzwDecodeChunk(const uint16_t* codes, LzwTable* table, uint32_t codeCount,
                       uint8_t* output, uint32_t decodedBytes, uint32_t* produced = nullptr);
int16_t LzwDeClose(LzwTable* table, uint16_t* codes);

constexpr uint16_t GetMask(uint16_t n) { return static_cast<uint16_t>((1u << n) - 1u); }
