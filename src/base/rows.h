/*
 * Handing rows to the host, for every row path (strips, bands, the JPEG
 * pipeline, a JFIF emission resumed): one row put and counted, the break
 * after it, and the end of an image.
 */
#pragma once

#include <cstdint>

struct InstanceRecord;

// After an image's last row: the next pending image becomes the section
// (an index a damaged save area could carry is kept inside the stack) and
// the host is told whether one follows (break 3) or the stream ends (2).
// Returns the host's answer.
int32_t EndOfImage(InstanceRecord* rec);

// Puts the row to the host and counts it in the save area. After the
// image's last row (compared as 16-bit counts for images of at most 65535
// rows) the image
// ends; otherwise the host is asked whether to go on (break 8). Returns the
// host's answer; *ended tells whether the image ended.
int32_t HandOverRow(const uint8_t* row, uint32_t imageRows, InstanceRecord* rec, bool* ended);
