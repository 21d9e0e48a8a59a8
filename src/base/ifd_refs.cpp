/* The save area's directory offsets (see ifd_refs.h). */
#include "base/ifd_refs.h"

#include <cstring>

#include "base/instance.h"

namespace {

// Splits a 64-bit directory offset into its parts on writing and joins them on reading. One number
// finds both the flag and the high word: a pending entry's index, or 19 for the section. Setters
// go through Store and getters through Offset, so the parts stay in step.
constexpr uint32_t kSectionBit = 19;
// 4096 - 80 = 4016; number 19's high word fills bytes 4092 to 4095, the last of savedRow.
constexpr uint32_t kHighAt = kSavedRowBytes - kFarIfdBytes;

bool IsFar(const SaveArea& sa, uint32_t bit) {
    return bit < 16 ? (sa.farIfds >> bit) & 1u : (sa.farIfdsMore >> (bit - 16)) & 1u;
}

void MarkFar(SaveArea& sa, uint32_t bit, bool far) {
    if (bit < 16)
        sa.farIfds = static_cast<uint16_t>(far ? sa.farIfds | (1u << bit) : sa.farIfds & ~(1u << bit));
    else
        sa.farIfdsMore = static_cast<uint16_t>(far ? sa.farIfdsMore | (1u << (bit - 16))
                                                   : sa.farIfdsMore & ~(1u << (bit - 16)));
}

uint32_t HighWord(const SaveArea& sa, uint32_t bit) {
    uint32_t high = 0;
    std::memcpy(&high, sa.savedRow + kHighAt + 4 * bit, 4);
    return high;
}

uint64_t Offset(const SaveArea& sa, uint32_t bit, uint32_t low) {
    // The high word counts only while the flag is set; otherwise those bytes may be fax row data.
    return IsFar(sa, bit) ? (uint64_t{HighWord(sa, bit)} << 32) | low : low;
}

void Store(SaveArea& sa, uint32_t bit, uint32_t* word, uint64_t ifd) {
    *word = static_cast<uint32_t>(ifd);
    const bool far = ifd > 0xFFFFFFFFu;
    // Also clears the flag for a near offset, so a high word left from an earlier far one is
    // ignored.
    MarkFar(sa, bit, far);
    if (far) {
        const uint32_t high = static_cast<uint32_t>(ifd >> 32);
        std::memcpy(sa.savedRow + kHighAt + 4 * bit, &high, 4);
    }
}

}  // namespace

uint64_t SectionIfd(const InstanceRecord* rec) {
    return Offset(rec->save, kSectionBit, rec->save.sectionIfd);
}

uint64_t PendingIfd(const InstanceRecord* rec, uint32_t i) {
    if (i >= kPendingIfdMax) return 0;
    return Offset(rec->save, i, rec->save.pendingIfd[i]);
}

void SetSectionIfd(InstanceRecord* rec, uint64_t ifd) {
    Store(rec->save, kSectionBit, &rec->save.sectionIfd, ifd);
}

void SetPendingIfd(InstanceRecord* rec, uint32_t i, uint64_t ifd) {
    if (i < kPendingIfdMax) Store(rec->save, i, &rec->save.pendingIfd[i], ifd);
}

void SectionFromPending(InstanceRecord* rec, uint32_t i) {
    // An index out of range takes entry 0, where PendingIfd alone would give offset 0.
    if (i >= kPendingIfdMax) i = 0;
    SetSectionIfd(rec, PendingIfd(rec, i));
}

bool FarIfdsHeld(const InstanceRecord* rec) {
    // The mask keeps numbers 16 to 19, the section's included.
    return rec->save.farIfds != 0 || (rec->save.farIfdsMore & 0xFu) != 0;
}
