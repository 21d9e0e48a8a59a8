// The exported entry table, record binding, routine installation, the
// information items and the save-area copies, through the built library
// loaded with dlopen as a host loads it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/loaded_filter.h"
#include "host/driver.h"
#include "base/instance.h"
#include "host/file_handle.h"

namespace {

std::shared_ptr<tjhost::Filter> filter() { return tjtest::loadedFilter(); }

template <typename T>
T sym(const char* name) {
    // The cast is unchecked, so the signature written at each use must match the exported function
    // by hand; a mismatch still compiles and goes wrong only at the call.
    return reinterpret_cast<T>(filter()->symbol(name));
}

// A non-null value that is only compared, never called. Filling a table with it tells a slot left
// alone from one the library set to null.
FilterRoutine marker() { return reinterpret_cast<FilterRoutine>(uintptr_t(0xDEADBEEF)); }

// Versions select steps: 19 and 21 both give 19 slots, 22 and 28 both give 22, and 29 gives 32.
// 0x10012 acts as 18 because its low 16 bits are 0x12.
TEST(RoutineTable, VersionDecidesHowManySlotsAreWritten) {
    auto getRtns = sym<void (*)(FilterRoutine*, uint32_t)>("VwGetRtns");
    struct Case {
        uint32_t version;
        int written;
    } cases[] = {{18, 18}, {19, 19}, {21, 19}, {22, 22}, {28, 22}, {29, 32}, {0x10012, 18}};
    for (const auto& c : cases) {
        // Eight slots more than the longest write of 32, so a write past the end shows up as a
        // lost marker.
        FilterRoutine table[40];
        for (auto& t : table) t = marker();
        getRtns(table, c.version);
        for (int i = 0; i < c.written; ++i) EXPECT_NE(table[i], marker()) << c.version << " slot " << i;
        for (int i = c.written; i < 40; ++i) EXPECT_EQ(table[i], marker()) << c.version << " slot " << i;
        EXPECT_EQ(table[0], reinterpret_cast<FilterRoutine>(sym<void*>("VwStreamOpen")));
        EXPECT_EQ(table[14], reinterpret_cast<FilterRoutine>(sym<void*>("VwStreamClose")));
        EXPECT_EQ(table[15], nullptr);
        EXPECT_EQ(table[16], nullptr);
        EXPECT_EQ(table[17], reinterpret_cast<FilterRoutine>(sym<void*>("VwStreamReadRecord")));
        if (c.written >= 19) {
            EXPECT_EQ(table[18], reinterpret_cast<FilterRoutine>(sym<void*>("VwDoSpecial")));
        }
        // The later slots are cleared, not skipped: for version 29 these are slots 19 to 31.
        for (int i = 19; i < c.written; ++i) EXPECT_EQ(table[i], nullptr);
    }
}

TEST(RoutineTable, SlotsHoldTheEntryPointsInOrder) {
    auto getRtns = sym<void (*)(FilterRoutine*, uint32_t)>("VwGetRtns");
    FilterRoutine table[32];
    // Version 29 writes 32 slots, so the table must hold at least that many.
    getRtns(table, 29);
    const char* names[] = {"VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwStreamTell",
                           "VwStreamSeek", "VwGetInfo",       "VwGetData",    "VwSetData",
                           "VwLocalUp",    "VwLocalDown",     "VwAllocProc",  "VwFreeProc",
                           "VwSetUser",    "VwSetSoRtn",      "VwStreamClose"};
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(table[i], reinterpret_cast<FilterRoutine>(sym<void*>(names[i]))) << names[i];
}

// Only the address matters: slots are compared with it and the returned 7 is never looked at.
int32_t countingBreak(uint32_t, uint32_t, uint32_t, uint32_t) { return 7; }

TEST(HostRoutines, InstallationIgnoresIdentifiersOutOfRange) {
    auto alloc = sym<InstanceRecord* (*)()>("VwAllocProc");
    auto freeRec = sym<void (*)(InstanceRecord*)>("VwFreeProc");
    auto localUp = sym<void (*)(uint32_t, uint32_t*, InstanceRecord*)>("VwLocalUp");
    auto setRtn = sym<void (*)(uint32_t, HostRoutine, InstanceRecord*)>("VwSetSoRtn");
    auto getInfo = sym<int32_t (*)(void*, uint32_t, uint32_t)>("VwGetInfo");
    auto dummy = reinterpret_cast<HostRoutine>(sym<void*>("SODummy"));

    InstanceRecord* rec = alloc();
    ASSERT_NE(rec, nullptr);
    uint32_t place = 0;
    // Binding writes the first argument through the pointer, which is how the test sees that it
    // took effect.
    localUp(0x11223344, &place, rec);
    EXPECT_EQ(place, 0x11223344u);

    // The host part follows the filter's own data: routine slots, then the user words.
    uint16_t ownData = 0;
    getInfo(&ownData, 2, 0);
    // Rounds the size of the filter's own data up to the alignment of a routine pointer. With an
    // alignment of 8, a size of 4100 would give (4100 + 7) / 8 * 8 = 4104.
    auto slots = reinterpret_cast<HostRoutine*>(reinterpret_cast<uint8_t*>(rec) +
                                                ((ownData + alignof(HostRoutine) - 1) /
                                                 alignof(HostRoutine) * alignof(HostRoutine)));
    for (int i = 0; i < kHostRoutineCount; ++i) ASSERT_EQ(slots[i], dummy) << i;

    auto mine = reinterpret_cast<HostRoutine>(&countingBreak);
    // Valid identifiers run from 1 to 118, so 0 and 119 are the nearest misses. 0x10000 is cut to
    // its low 16 bits and becomes 0.
    for (uint32_t id : {0u, 119u, 0xFFFFu, 0x8000u, 0x10000u}) setRtn(id, mine, rec);
    for (int i = 0; i < kHostRoutineCount; ++i) EXPECT_EQ(slots[i], dummy) << i;

    // Identifier n lands in slot n - 1, so 1 and 118 check both ends of the range.
    setRtn(1, mine, rec);
    setRtn(118, mine, rec);
    setRtn(0x10005, mine, rec);  // only the low 16 bits count: identifier 5
    EXPECT_EQ(slots[0], mine);
    EXPECT_EQ(slots[117], mine);
    EXPECT_EQ(slots[4], mine);
    setRtn(30, mine, rec);
    // Installing null puts the dummy back instead of storing the null.
    setRtn(30, nullptr, rec);
    EXPECT_EQ(slots[29], dummy);
    freeRec(rec);
    freeRec(nullptr);
}

TEST(Information, ItemsOneToThirteen) {
    auto getInfo = filter()->getInfo;
    uint8_t buf[64];
    // Unknown items must return 0 and leave the whole buffer alone. The low half of 0x10000 is 0,
    // which is unknown as well.
    for (uint32_t item : {0u, 14u, 0x10000u}) {
        std::memset(buf, 0xAB, sizeof buf);
        EXPECT_EQ(getInfo(buf, item, 0), 0);
        for (uint8_t b : buf) ASSERT_EQ(b, 0xAB);
    }
    // Starting from 0xFFFF keeps an item that writes nothing from passing as the 0 expected of
    // items 10 and 11.
    auto u16 = [&](uint32_t item) {
        uint16_t v = 0xFFFF;
        EXPECT_EQ(getInfo(&v, item, 0), 1);
        return v;
    };
    uint16_t save = u16(1), own = u16(2);
    EXPECT_EQ(save, sizeof(SaveArea));
    EXPECT_EQ(own, sizeof(SaveArea) + sizeof(WorkingArea));
    EXPECT_GT(save, 4096);
    // The save-area test below relies on this when it sizes its buffers as save / 4 words.
    EXPECT_EQ(save % 4, 0);
    EXPECT_GT(own, save);
    EXPECT_GT(u16(3), 0);
    EXPECT_EQ(u16(4), 400);
    EXPECT_EQ(u16(5), 440);
    EXPECT_EQ(u16(6), 3);
    EXPECT_EQ(u16(10), 0);
    EXPECT_EQ(u16(11), 0);
    // Item 7 writes as many 16-bit identifiers as item 6 reports, so the buffer needs room for
    // three.
    uint16_t ids[3] = {};
    EXPECT_EQ(getInfo(ids, 7, 0), 1);
    EXPECT_EQ(ids[0], 1501);
    EXPECT_EQ(ids[1], 1504);
    EXPECT_EQ(ids[2], 1535);
    uint32_t word = 0;
    EXPECT_EQ(getInfo(&word, 12, 0), 1);
    EXPECT_EQ(word, 0x12345678u);
    // A non-zero start proves that item 13 really stores its 0.
    word = 99;
    EXPECT_EQ(getInfo(&word, 13, 0), 1);
    EXPECT_EQ(word, 0u);

    char date[32] = {}, time[32] = {};
    EXPECT_EQ(getInfo(date, 8, 0), 1);
    EXPECT_EQ(getInfo(time, 9, 0), 1);
    EXPECT_EQ(std::strlen(date), 11u) << date;  // "Mar 11 2004"
    EXPECT_EQ(std::strlen(time), 8u) << time;   // "07:11:09"
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
}

TEST(Information, FileTypeTable) {
    const FileTypeEntry* t = filter()->typeTable;
    // The table is indexed straight from the library's memory, so the entry size compiled here
    // must equal the stride used there.
    EXPECT_EQ(sizeof(FileTypeEntry), 44u);
    EXPECT_EQ(t[0].fileTypeId, 1501);
    EXPECT_STREQ(t[0].typeName, "TIFF");
    EXPECT_EQ(t[1].fileTypeId, 1504);
    EXPECT_STREQ(t[1].typeName, "TIFF");
    EXPECT_EQ(t[2].fileTypeId, 1535);
    EXPECT_STREQ(t[2].typeName, "JPEG File Interchange Format");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t[i].attribute, 4);
}

TEST(SaveArea, GetThenSetLeavesTheRecordUnchanged) {
    auto alloc = sym<InstanceRecord* (*)()>("VwAllocProc");
    auto freeRec = sym<void (*)(InstanceRecord*)>("VwFreeProc");
    auto getData = sym<void (*)(void*, InstanceRecord*)>("VwGetData");
    auto setData = sym<void (*)(const void*, InstanceRecord*)>("VwSetData");
    uint16_t save = 0, own = 0;
    filter()->getInfo(&save, 1, 0);
    filter()->getInfo(&own, 2, 0);
    InstanceRecord* rec = alloc();
    auto bytes = reinterpret_cast<uint8_t*>(rec);
    // Neighbouring bytes differ by 7 and the pattern repeats only after 256 bytes, so a copy
    // shifted by a few bytes is noticed. Filling stops at own, which leaves the host part behind
    // it intact.
    for (size_t i = 0; i < own; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> before(bytes, bytes + own);
    // The extra word at the end is a guard against copying too much.
    std::vector<uint32_t> area(save / 4 + 1, 0xCCCCCCCC);
    getData(area.data(), rec);
    EXPECT_EQ(area.back(), 0xCCCCCCCCu) << "copies exactly the save area";
    EXPECT_EQ(std::memcmp(area.data(), bytes, save), 0);
    setData(area.data(), rec);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + own), before);

    // Putting another save area back changes the save area only.
    std::vector<uint32_t> other(save / 4, 0x5A5A5A5A);
    setData(other.data(), rec);
    EXPECT_EQ(std::memcmp(bytes, other.data(), save), 0);
    // The working area lies directly behind the save area and must keep its old bytes.
    EXPECT_EQ(std::memcmp(bytes + save, before.data() + save, own - save), 0);
    freeRec(rec);
}

// The ten bytes are a little-endian TIFF header pointing to offset 8, where a directory with zero
// entries starts.
TEST(Stream, OpenLeavesInstalledRoutinesAndUserWords) {
    // A host routine installed before the open is still called after it.
    auto file = tjhost::memoryFile({'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0});
    tjhost::Stream s(filter(), file->handle(), 1501);
    s.open();
    EXPECT_EQ(s.info.kind, 4u);
    EXPECT_EQ(s.info.flags, 0x00010100u);
    EXPECT_STREQ(s.info.typeName, "TIFF");
    // The driver's routines receive the stream through the user words: a
    // section call that reports anything reaches this stream's record.
    s.section();
    EXPECT_EQ(s.current.sectionKindCalls, 1u);
}

}  // namespace
