/*
 * The directory offsets of the save area (the section's and the pending
 * stack's). Each is a 32-bit word, the offset itself below 4 GiB, as it
 * always was. An offset at or past 4 GiB (a BigTIFF read with the host's
 * 64-bit seek) keeps its low word there, its word's bit set in farIfds /
 * farIfdsMore, and its high word in the last kFarIfdBytes bytes of
 * savedRow, which a two-dimensional fax row of such a stream therefore
 * leaves free (see kStatusFarFaxRows). A save area carries all of it, so a
 * position also works in a fresh record of the same file.
 */
#pragma once

#include <cstdint>

struct InstanceRecord;

// Bytes at the end of savedRow that hold the high words.
constexpr uint32_t kFarIfdBytes = 4 * 20;

uint64_t SectionIfd(const InstanceRecord* rec);
uint64_t PendingIfd(const InstanceRecord* rec, uint32_t i);
void SetSectionIfd(InstanceRecord* rec, uint64_t ifd);
void SetPendingIfd(InstanceRecord* rec, uint32_t i, uint64_t ifd);
// The section becomes pending entry i (the pop after an image's last row).
void SectionFromPending(InstanceRecord* rec, uint32_t i);
// Whether any directory offset the save area holds lies past 4 GiB.
bool FarIfdsHeld(const InstanceRecord* rec);
