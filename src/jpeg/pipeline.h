/*
 * The decompression pipeline controller: rows of the scan a row set at a
 * time, handed to the host, with the save area's marks for positions.
 */
#pragma once

#include <cstdint>

#include "base/jpeg_state.h"

struct InstanceRecord;

// Decodes and delivers rows until the host's answer ends the call or the
// image ends.
int32_t simple_dcontroller(InstanceRecord* rec);
// Hands rows first to emit_rows - 1 of output to the host (emit_rows_done
// follows), until the host's answer ends the call or the image ends; the
// host's last answer.
int32_t put_rows_from(int first, JSAMPARRAY output, InstanceRecord* rec);
// The save area's first mark, taken when the section begins.
void jpeg_take_first_mark(InstanceRecord* rec);
// Returns the decoder to the position the save area holds (JFIF seek):
// kStatusOk, or kStatusJpegPositionUnreadable when its mark names no place
// (reads then deliver no row until a readable position is sought).
int16_t jpeg_seek_to_mark(InstanceRecord* rec);
// The clamping table behind range_limit; 0 when it cannot be obtained.
int prepare_range_limit_table(InstanceRecord* rec);
