/* The save area's directory offsets (see ifd_refs.h). */
#include "base/ifd_refs.h"

#include <new>

#include "base/instance.h"

namespace {

constexpr uint32_t kSectionBit = 19;

bool IsKey(const SaveArea& sa, uint32_t bit) {
    return bit < 16 ? (sa.farIfds >> bit) & 1u : (sa.farIfdsMore >> (bit - 16)) & 1u;
}

void MarkKey(SaveArea& sa, uint32_t bit, bool key) {
    if (bit < 16)
        sa.farIfds = static_cast<uint16_t>(key ? sa.farIfds | (1u << bit) : sa.farIfds & ~(1u << bit));
    else
        sa.farIfdsMore = static_cast<uint16_t>(key ? sa.farIfdsMore | (1u << (bit - 16))
                                                   : sa.farIfdsMore & ~(1u << (bit - 16)));
}

uint64_t Resolve(const InstanceRecord* rec, uint32_t word, bool key) {
    if (!key) return word;
    const IfdLog* log = rec->work.ifdLog;
    return log != nullptr && word < log->far.size() ? log->far[word] : kNoIfd;
}

// The word for an offset: itself below 4 GiB, else its index in the list.
bool WordFor(InstanceRecord* rec, uint64_t ifd, uint32_t* word, bool* key) {
    *key = ifd > 0xFFFFFFFFu;
    if (!*key) {
        *word = static_cast<uint32_t>(ifd);
        return true;
    }
    try {
        if (rec->work.ifdLog == nullptr) rec->work.ifdLog = new IfdLog;
        auto& far = rec->work.ifdLog->far;
        for (uint32_t i = 0; i < far.size(); ++i)
            if (far[i] == ifd) {
                *word = i;
                return true;
            }
        far.push_back(ifd);
        *word = static_cast<uint32_t>(far.size() - 1);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

uint64_t SectionIfd(const InstanceRecord* rec) {
    return Resolve(rec, rec->save.sectionIfd, IsKey(rec->save, kSectionBit));
}

uint64_t PendingIfd(const InstanceRecord* rec, uint32_t i) {
    if (i >= kPendingIfdMax) return kNoIfd;
    return Resolve(rec, rec->save.pendingIfd[i], IsKey(rec->save, i));
}

bool SetSectionIfd(InstanceRecord* rec, uint64_t ifd) {
    uint32_t word = 0;
    bool key = false;
    if (!WordFor(rec, ifd, &word, &key)) return false;
    rec->save.sectionIfd = word;
    MarkKey(rec->save, kSectionBit, key);
    return true;
}

bool SetPendingIfd(InstanceRecord* rec, uint32_t i, uint64_t ifd) {
    if (i >= kPendingIfdMax) return false;
    uint32_t word = 0;
    bool key = false;
    if (!WordFor(rec, ifd, &word, &key)) return false;
    rec->save.pendingIfd[i] = word;
    MarkKey(rec->save, i, key);
    return true;
}

void SectionFromPending(InstanceRecord* rec, uint32_t i) {
    if (i >= kPendingIfdMax) i = 0;
    rec->save.sectionIfd = rec->save.pendingIfd[i];
    MarkKey(rec->save, kSectionBit, IsKey(rec->save, i));
}
