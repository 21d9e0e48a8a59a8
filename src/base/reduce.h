/*
 * Previews: a section delivered at 1/2, 1/4 or 1/8 of its size in each
 * direction, when the host asks for it (option 273251). Every row path
 * (strips, bands, the JPEG pipeline) hands its rows over through
 * HandOverRow, which gives them to the section's reducer: each block of
 * factor x factor pixels becomes one pixel, their mean (bilevel and grey
 * pages become 8-bit grey, palette images RGB). The header the section
 * announces is the reduced one. Memory: one reduced row of sums.
 */
#pragma once

#include <cstdint>

#include "base/filter.h"

struct InstanceRecord;

// The reduction the host asks for: 2, 4 or 8, else 1 (none).
uint32_t ReductionAsked();

// Announces the section to the host (SOSetSectionKind, SOSetBitmapHeader):
// at the reduction the host asks for, the header describes the reduced
// rows and the section's reducer is made (a layout it cannot reduce, or no
// memory, is announced and delivered at full size). The reduction is kept
// in the save area, so that a position knows the size it was taken at.
// A section whose decoder delivers its rows reduced itself (decoderReduces:
// JPEG's reduced inverse DCT) gets the reduced header and no reducer; the
// result is then the factor the decoder is to apply (1 for none).
uint32_t AnnounceSection(InstanceRecord* rec, const BitmapHeader& header, bool decoderReduces = false);
// The palette of a reduced palette image (the reducer delivers RGB; the
// host gets no palette).
void SetReducedPalette(InstanceRecord* rec, const uint8_t (*colors)[3], uint32_t count);

// The header a section whose full-size header is `header` is announced
// with at the reduction `factor` (2, 4 or 8); false for a layout delivered
// at full size (no reducer reads it).
bool ReducedSectionHeader(const BitmapHeader& header, uint32_t factor, BitmapHeader* reduced);

// Makes the section's reducer for rows that come from another image of the
// page (a reduced-resolution subfile) described by `source`, bringing them
// to the announced header `target`: each output pixel the rounded mean of
// the source pixels its share of the source covers, in target's layout.
// False (no reducer) when the source's layout does not reduce to target's
// (another kind, another row order), when the source is smaller than
// target or more than 8 times its size either way, or with no memory.
bool ReduceTo(InstanceRecord* rec, const BitmapHeader& source, const BitmapHeader& target);
// Announces a section whose reducer ReduceTo made, with its header
// `target`; the reduction asked for is kept in the save area.
void AnnounceReducedSection(InstanceRecord* rec, const BitmapHeader& target);

// The rows a spread section (ReduceTo) has delivered so far, whole rows
// of its announced header, after save.currentRow rows of its source.
uint32_t SpreadRowsDelivered(const InstanceRecord* rec);
// The page's box filter again for a section that read its subfile: the
// reducer of rows of the page's full-size header `header`, at the
// reduction asked for; false when the page is not reduced.
bool ReducePage(InstanceRecord* rec, const BitmapHeader& header);

// A seek: the reduction the position was taken at must be the one asked
// for now (else kStatusReductionMismatch); the reducer is made again for
// the section the record holds now, whose full-size header is `header`, or
// (decoderReduces, as for AnnounceSection) the factor its decoder is to
// apply goes to *decoderFactor (1 for none).
int16_t ResumeReduction(InstanceRecord* rec, const BitmapHeader& header, bool decoderReduces = false,
                        uint32_t* decoderFactor = nullptr);

// Gives a delivered row to the reducer; true when a reduced row is ready in
// *out (after `factor` rows, or after the image's last row).
bool ReduceRow(InstanceRecord* rec, const uint8_t* row, bool last, const uint8_t** out);

// Releases the reducer (a new section, the stream's close).
void EndReduction(InstanceRecord* rec);
