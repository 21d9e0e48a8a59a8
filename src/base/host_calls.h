/*
 * Typed calls of the host's routines. Every host call in the filter goes
 * through these, so no other file touches a slot; each passes the record's
 * two user words last. A slot still holding SODummy is not called at all.
 */
#pragma once

#include <cstdint>

#include "base/filter.h"

struct InstanceRecord;

int32_t SOSignalBreak(uint32_t code, InstanceRecord* rec);
void SOSetSectionKind(InstanceRecord* rec);
void SOReportError(InstanceRecord* rec);
void SOSetBitmapHeader(const BitmapHeader* header, InstanceRecord* rec);
void SOBeginPalette(InstanceRecord* rec);
void SOAddPaletteColor(uint8_t red, uint8_t green, uint8_t blue, InstanceRecord* rec);
void SOClosePalette(InstanceRecord* rec);
void SOPutRow(const uint8_t* row, InstanceRecord* rec);
// Whether the host installed SOFileSeek64: then offsets past 4 GiB are read.
bool HostSeeksPast4GiB(const InstanceRecord* rec);
// The host's 64-bit seek of the stream's file (see SOFileSeek64Rtn); -1
// when the host did not install it.
int32_t SOFileSeek64(uint32_t origin, uint64_t offset, uint64_t* position, InstanceRecord* rec);
