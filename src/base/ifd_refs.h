/*
 * The directory offsets of the save area (the section's and the pending
 * stack's). Each is a 32-bit word; an offset at or past 4 GiB (a BigTIFF
 * read with the host's 64-bit seek) is kept in the stream's list of such
 * offsets and the word holds its index there, with the word's bit set in
 * farIfds / farIfdsMore. Offsets below 4 GiB are held as they always were.
 */
#pragma once

#include <cstdint>

struct InstanceRecord;

// An index a damaged save area names that the list does not hold reads as
// this offset, which no read reaches.
constexpr uint64_t kNoIfd = UINT64_MAX;

uint64_t SectionIfd(const InstanceRecord* rec);
uint64_t PendingIfd(const InstanceRecord* rec, uint32_t i);
// false when the stream's list cannot grow (no memory): nothing changes.
bool SetSectionIfd(InstanceRecord* rec, uint64_t ifd);
bool SetPendingIfd(InstanceRecord* rec, uint32_t i, uint64_t ifd);
// The section becomes pending entry i (the pop after an image's last row).
void SectionFromPending(InstanceRecord* rec, uint32_t i);
