/*
 * The exported entry points that are not stream calls: the routine table,
 * record allocation and binding, host routine installation, information
 * items and the save-area copies.
 */
#include <cstdlib>
#include <cstring>

#include "base/tables.h"
#include "frame/build_info.h"
#include "base/filter.h"
#include "base/instance.h"
#include "frame/stream_memory.h"

extern "C" {

// Fills the host's routine table and sets up the record the other routines work on. VwAllocProc
// makes the record, VwLocalUp puts its host slots into a known state, and VwSetSoRtn,
// VwSetAllocGate and VwSetUser then fill them in; VwLocalUp must come before the first two, since
// it wipes what they store. The caller's table must have room for its version: 18 entries below
// 19, 19 from 19, 22 from 22 and 32 from 29 on. VwGetData and VwSetData carry the save area out of
// and into a record.
void VwGetRtns(FilterRoutine* table, uint32_t version) {
    const uint16_t v = static_cast<uint16_t>(version);
    const FilterRoutine first[18] = {
        reinterpret_cast<FilterRoutine>(&VwStreamOpen),
        reinterpret_cast<FilterRoutine>(&VwStreamSection),
        reinterpret_cast<FilterRoutine>(&VwStreamRead),
        reinterpret_cast<FilterRoutine>(&VwStreamTell),
        reinterpret_cast<FilterRoutine>(&VwStreamSeek),
        reinterpret_cast<FilterRoutine>(&VwGetInfo),
        reinterpret_cast<FilterRoutine>(&VwGetData),
        reinterpret_cast<FilterRoutine>(&VwSetData),
        reinterpret_cast<FilterRoutine>(&VwLocalUp),
        reinterpret_cast<FilterRoutine>(&VwLocalDown),
        reinterpret_cast<FilterRoutine>(&VwAllocProc),
        reinterpret_cast<FilterRoutine>(&VwFreeProc),
        reinterpret_cast<FilterRoutine>(&VwSetUser),
        reinterpret_cast<FilterRoutine>(&VwSetSoRtn),
        reinterpret_cast<FilterRoutine>(&VwStreamClose),
        nullptr,
        nullptr,
        reinterpret_cast<FilterRoutine>(&VwStreamReadRecord),
    };
    for (int i = 0; i < 18; ++i) table[i] = first[i];
    if (v >= 19) table[18] = reinterpret_cast<FilterRoutine>(&VwDoSpecial);
    if (v >= 22)
        for (int i = 19; i <= 21; ++i) table[i] = nullptr;
    if (v >= 29)
        for (int i = 22; i <= 31; ++i) table[i] = nullptr;
}

// A new record is all zero: it holds nothing.
InstanceRecord* VwAllocProc(void) {
    // Null when memory runs out. The host routine slots are zero too until VwLocalUp fills them.
    return static_cast<InstanceRecord*>(std::calloc(1, sizeof(InstanceRecord)));
}

// Releases whatever the record still holds, whatever state it is in (a
// failed open, a stream never closed), then the record itself.
void VwFreeProc(InstanceRecord* rec) {
    if (rec == nullptr) return;
    // Has to precede the free, as what is held is reached through the record.
    ReleaseHeldMemory(rec);
    std::free(rec);
}

void VwLocalUp(uint32_t value, uint32_t* place, InstanceRecord* rec) {
    *place = value;
    // An uninstalled slot holds SODummy, which answers 0, rather than a null pointer.
    for (auto& slot : rec->host.hostRoutines) slot = reinterpret_cast<HostRoutine>(&SODummy);
    rec->host.allocGate = AllocGate{};  // and no allocation gate
    rec->host.allocGateMark = 0;
}

void VwLocalDown(uint32_t value, uint32_t* place, uint32_t /*ignored*/) { *place = value; }

void VwSetSoRtn(uint32_t identifier, HostRoutine routine, InstanceRecord* rec) {
    const int16_t id = static_cast<int16_t>(identifier);
    // Identifiers count from 1. Identifier 0 or a negative one wraps to a huge unsigned slot, so
    // the single comparison below rejects both ends: 0 gives 0xFFFFFFFF.
    const uint32_t slot = static_cast<uint32_t>(id - 1);
    if (slot > kHostRoutineCount - 1) return;
    // A null routine uninstalls: the slot goes back to SODummy.
    rec->host.hostRoutines[slot] =
        routine ? routine : reinterpret_cast<HostRoutine>(&SODummy);
}

void VwSetAllocGate(FilterAllocGate gate, void* user, InstanceRecord* rec) {
    rec->host.allocGate.gate = gate;
    rec->host.allocGate.user = user;
    rec->host.allocGateMark = kAllocGateSet;
}

void VwSetUser(uint32_t word1, uint32_t word2, InstanceRecord* rec) {
    rec->host.userWord1 = word1;
    rec->host.userWord2 = word2;
}

// Returns 1 when the item was written and 0, with destination untouched, for an unknown one. The
// size written depends on the item, so the caller must provide enough room.
int32_t VwGetInfo(void* destination, uint32_t item, uint32_t /*ignored*/) {
    // Copied bytewise, so destination needs no alignment.
    auto put16 = [destination](uint16_t v) { std::memcpy(destination, &v, 2); };
    auto put32 = [destination](uint32_t v) { std::memcpy(destination, &v, 4); };
    switch (static_cast<uint16_t>(item)) {
        // The number of bytes VwGetData and VwSetData copy.
        case 1: put16(sizeof(SaveArea)); return 1;
        case 2: put16(sizeof(SaveArea) + sizeof(WorkingArea)); return 1;
        case 3: put16(sizeof(VwTiffInitTables)); return 1;
        case 4: put16(400); return 1;
        case 5: put16(440); return 1;
        case 6: put16(3); return 1;
        case 7: {
            uint16_t ids[3] = {VwTiffId[0].fileTypeId, VwTiffId[1].fileTypeId,
                               VwTiffId[2].fileTypeId};
            // Six bytes: three 16-bit ids, the count item 6 gives.
            std::memcpy(destination, ids, sizeof ids);
            return 1;
        }
        // The terminating zero is copied too: "Mar 11 2004" takes 12 bytes.
        case 8: std::memcpy(destination, kBuildDate, sizeof kBuildDate); return 1;
        case 9: std::memcpy(destination, kBuildTime, sizeof kBuildTime); return 1;
        case 10: put16(0); return 1;
        case 11: put16(0); return 1;
        case 12: put32(0x12345678u); return 1;
        case 13: put32(0); return 1;
        default: return 0;
    }
}

void VwGetData(void* destination, InstanceRecord* rec) {
    std::memcpy(destination, &rec->save, sizeof(SaveArea));
}

void VwSetData(const void* source, InstanceRecord* rec) {
    // Replaces the saved state only; working data and host routines stay. Decoders move when a
    // seek such as DoJFIFVwSeek reads this area.
    std::memcpy(&rec->save, source, sizeof(SaveArea));
}

void VwStreamReadRecord(uint32_t, uint32_t, uint32_t) {}
void VwDoSpecial(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void VwGetSectionData(uint32_t, uint32_t) {}
void VwSetSectionData(uint32_t, uint32_t) {}
int32_t SODummy(void) { return 0; }

}  // extern "C"
