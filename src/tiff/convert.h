/*
 * Field value conversion: rewriting a field value record into another field
 * type, and the tag table that decides each understood tag's slot and stored
 * type in the image description record.
 */
#pragma once

#include <cstdint>

#include "base/alloc_gate.h"
#include "base/imag.h"
#include "base/status.h"

struct TagSlot {
    uint16_t tag;
    uint16_t slot;
    uint16_t storedType;
};

// The understood tags, in tag order; slot 17 has no tag.
extern const TagSlot kTagTable[40];

// The entry of a tag, or null for a tag that is not kept.
const TagSlot* FindTagSlot(uint16_t tag);

// Tag examined (and never kept) when a JPEG image is normalised.
constexpr uint16_t kTagJpegSampleCheck = 32934;

int16_t TypeConvert(TField* field, uint16_t wantedType, const AllocGate* gate = nullptr);
int16_t NicefyTField(TField* field, Imag* record);
