/*
 * The steps of the pipeline controller (jpeg/pipeline.cpp) that the reduced
 * output path (jpeg/reduced.cpp) shares with it: the marks of row sets, the
 * return to a mark, the buffers of an image and the trouble its data
 * source met.
 */
#pragma once

#include <cstdint>

#include "jpeg/decoder.h"

// MCU rows decoded for one row set: a one-component scan decodes its
// component's v_sampling block rows one MCU row each.
int passes_per_set(const JpegDecoder& js);
// The decoder's place now, into *m.
void take_mark(JpegMark* m, const JpegDecoder& js);
// The mark of a set whose hand-over begins with `rows` rows delivered.
void publish_set_mark(const JpegMark& m, uint32_t rows, JpegDecoder* dec);
// Re-reads the buffer load at buffer_file_pos, keeping the take position.
void reload_buffer(JpegDecoder* dec);
// The decoder at a mark, for the set that starts at MCU row `mcu_row` (the
// headers of the strip it lies in read first).
void resume_at(const JpegMark& m, uint32_t mcu_row, JpegDecoder* dec);
// Scan geometry and, once per image, the buffers (for a progressive image
// its scans decoded first). 0 when the image cannot be decoded; the driver
// is told once (events->ReportError), and no row is delivered.
int ensure_pipeline(JpegDecoder* dec);
// What the data source met while the set starting at MCU row `cur` was
// decoded: a failed read of the file (-1), or data the end of the file cut
// short (kStatusJpegCut, once; not for a stream whose cut the container
// already holds). The status is held for the set's first row, so the rows
// before it go out as decoded and the read that reaches it reports it; a
// tile decoded into memory returns it instead (sink_status).
void hold_source_trouble(uint32_t cur, JpegDecoder* dec);
// Rows source_row + 1 to source_row + count made copies of source_row.
void duplicate_row(JSAMPARRAY rows, uint32_t samples_per_row, int source_row, int count);
