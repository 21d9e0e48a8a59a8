/*
 * Image validation and defaults: decides whether an image read from an IFD
 * can be delivered, completes what files may leave out, repairs strip byte
 * counts and computes the row and strip figures the strip reader uses.
 */
#pragma once

#include <cstdint>

#include "base/filter.h"
#include "base/imag.h"
#include "base/status.h"

// Warning numbers of tolerated conditions.
constexpr int16_t kWarnCompression = 8;
constexpr int16_t kWarnSampleCount = 21;
constexpr int16_t kWarnLargeStrip = 22;
constexpr int16_t kWarnPackBitsDepth = 26;
constexpr int16_t kWarnNoPhotometric = 27;
constexpr int16_t kWarnSixBits = 28;
constexpr int16_t kWarnUncompressed = 30;
constexpr int16_t kWarnSamplesNotRgb = 31;
constexpr int16_t kWarnNoSubfileType = 32;
constexpr int16_t kWarnStripPastEnd = 33;   // a strip's byte count was cut at the end of the data
constexpr int16_t kWarnNoSplit = 34;        // a single PackBits strip was left whole
constexpr int16_t kWarnBadValues = 35;      // an unkept entry's values lie outside the file

// The diagnostic hook: tolerated conditions are reported here; it does nothing.
void WARN(int16_t zero, int16_t number);

struct InstanceRecord;
// With the stream (inst), the file's size is learned through the host's
// 64-bit seek when it has one.
int16_t CheckTiff(Imag* record, HostFileHandle file, uint32_t tiffStart, InstanceRecord* inst = nullptr);
int16_t CheckTiff(Imag* record, InstanceRecord* inst);

// Whether the chunk (strip or tile) at `offset` is one the end of the file
// cuts short. Validation cuts such chunks' byte counts to the data; chunks
// do not overlap in a sound file, so every chunk from the lowest-placed cut
// one on lies at or beyond the end. (A chunk that overlaps a cut one is
// taken as cut too: the file is damaged either way.)
bool ChunkCutAtDataEnd(const Imag& record, uint64_t offset);

// A Compression 6 image in one tile that covers it, as many MCUs wide: its
// data decode as one strip of the image (other JPEG tiles go through bands).
bool SingleJpegTile(const Imag* record);
