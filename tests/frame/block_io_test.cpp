// Block I/O over a host file handle: 16-bit counts, the status convention,
// and the open retry with the directory part removed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/blockio.h"
#include "host/file_handle.h"

namespace {

// Exercises the VwBlock functions against two kinds of host handle. A memory file supplies real
// data for the 16-bit counts; FakeFile supplies scripted statuses and records the requests it
// gets. A fake is passed as the address of its routines table, and the callbacks cast that address
// back to reach their state. The open callback gets no handle, so a test must point current at its
// fake before calling VwBlockOpen.
TEST(BlockRead, CountsAreSixteenBitAndReportedEvenOnFailure) {
    std::vector<uint8_t> data(70000, 0x42);
    auto f = tjhost::memoryFile(data);
    std::vector<uint8_t> buf(70000);
    uint16_t got = 0;
    // 65636 is 0x10064, and its low 16 bits are 0x64, so the file is asked for 100 bytes.
    EXPECT_EQ(VwBlockRead(f->handle(), buf.data(), 65536 + 100, &got), 0);
    EXPECT_EQ(f->lastReadRequest, 100u);
    EXPECT_EQ(got, 100);
    EXPECT_EQ(VwBlockRead(f->handle(), buf.data(), 65535, &got), 0);
    EXPECT_EQ(got, 65535);
    // A short read is not a failure.
    EXPECT_EQ(VwBlockRead(f->handle(), buf.data(), 5000, &got), 0);
    // Reads continue from one another: 4365 bytes are left of the 5000 requested.
    EXPECT_EQ(got, 70000 - 65535 - 100);
}

struct FakeFile {
    HostFileRoutines routines;
    int32_t readStatus = 0;
    uint32_t readCount = 0;
    int32_t tellStatus = 0;
    uint32_t position = 0;
    std::vector<std::string> opens;  // "kind:name" of every open request
    // Zero matches neither kind the tests see (1 and 9), so by default every open fails.
    int succeedOnKind = 0;
    // Starts at 99 so that a recorded origin of 0 proves the seek took place.
    uint32_t seekOrigin = 99, seekOffset = 99;
};

// Works only while routines is the first member of FakeFile, since the handle is that member's
// address.
FakeFile* fake(HostFileHandle h) { return reinterpret_cast<FakeFile*>(h); }

int32_t fakeRead(HostFileHandle h, void*, uint32_t, uint32_t* got) {
    *got = fake(h)->readCount;
    return fake(h)->readStatus;
}
int32_t fakeSeek(HostFileHandle h, uint32_t origin, uint32_t offset) {
    fake(h)->seekOrigin = origin;
    fake(h)->seekOffset = offset;
    return offset == 0xFFFFFFFF ? 5 : 0;
}
int32_t fakeTell(HostFileHandle h, uint32_t* pos) {
    *pos = fake(h)->position;
    return fake(h)->tellStatus;
}
// Deliberately non-zero: VwBlockClose is expected to return 0 all the same.
int32_t fakeClose(HostFileHandle) { return 3; }

FakeFile* current;  // the open routine carries no handle; tests run one at a time
int32_t fakeOpen(HostFileHandle* out, uint32_t kind, const void* name, uint32_t one) {
    EXPECT_EQ(one, 1u);
    // Kind 9 passes a HostOpenRecord holding the name; the other kind passes the bare string.
    std::string n = kind == 9 ? std::string(static_cast<const HostOpenRecord*>(name)->name)
                              : std::string(static_cast<const char*>(name));
    if (kind == 9) {
        EXPECT_EQ(static_cast<const HostOpenRecord*>(name)->fromHandle, &current->routines);
    }
    current->opens.push_back(std::to_string(kind) + ":" + n);
    if (int(kind) == current->succeedOnKind) {
        *out = &current->routines;
        return 0;
    }
    return 1;
}

FakeFile makeFake() {
    FakeFile f;
    f.routines = HostFileRoutines{&fakeClose, &fakeRead, nullptr, &fakeSeek, &fakeTell, nullptr, &fakeOpen};
    return f;
}

TEST(BlockRead, FailedReadYieldsMinusOneWithTheCount) {
    FakeFile f = makeFake();
    f.readStatus = 4;
    f.readCount = 10;
    uint8_t buf[16];
    uint16_t got = 0;
    // The host's status 4 is turned into -1, while the count still gets through.
    EXPECT_EQ(VwBlockRead(&f.routines, buf, 16, &got), -1);
    EXPECT_EQ(got, 10);
}

TEST(BlockSeekTell, StatusConvention) {
    FakeFile f = makeFake();
    EXPECT_EQ(VwBlockSeek(&f.routines, 1234, 0x10000), 0);
    EXPECT_EQ(f.seekOrigin, 0u) << "origin keeps only its low 16 bits";
    EXPECT_EQ(f.seekOffset, 1234u);
    EXPECT_EQ(VwBlockSeek(&f.routines, 0xFFFFFFFF, 0), -1);
    f.position = 0;
    // Position 0 is a valid answer, so failure needs the separate value -1.
    EXPECT_EQ(VwBlockTell(&f.routines), 0);
    f.position = 777;
    EXPECT_EQ(VwBlockTell(&f.routines), 777);
    f.tellStatus = 2;
    EXPECT_EQ(VwBlockTell(&f.routines), -1);
    EXPECT_EQ(VwBlockClose(&f.routines), 0);
}

TEST(BlockOpen, RetriesWithTheBaseName) {
    // The base starts after the last slash, backslash or colon. The retry is made even when the
    // base equals the full name or is empty.
    struct Case {
        const char* name;
        const char* base;
    } cases[] = {
        {"C:\\images\\scans/page.tif", "page.tif"},
        {"D:page.tif", "page.tif"},
        {"page.tif", "page.tif"},
        {"/page.tif", "/page.tif"},  // a leading separator alone keeps the whole name
        {"dir/", ""},
    };
    for (const auto& c : cases) {
        FakeFile f = makeFake();
        current = &f;
        // Only the second kind succeeds, which forces the first attempt to fail and the retry to
        // show.
        f.succeedOnKind = 9;
        intptr_t h = VwBlockOpen(&f.routines, c.name, 0);
        EXPECT_EQ(h, reinterpret_cast<intptr_t>(&f.routines)) << c.name;
        ASSERT_EQ(f.opens.size(), 2u) << c.name;
        EXPECT_EQ(f.opens[0], std::string("1:") + c.name);
        EXPECT_EQ(f.opens[1], std::string("9:") + c.base);
    }
}

TEST(BlockOpen, FirstSuccessOrFailure) {
    FakeFile f = makeFake();
    current = &f;
    f.succeedOnKind = 1;
    EXPECT_EQ(VwBlockOpen(&f.routines, "a/b.tif", 0), reinterpret_cast<intptr_t>(&f.routines));
    EXPECT_EQ(f.opens.size(), 1u);

    FakeFile g = makeFake();
    current = &g;
    EXPECT_EQ(VwBlockOpen(&g.routines, "a/b.tif", 0), -1);
    EXPECT_EQ(g.opens.size(), 2u);
    EXPECT_EQ(VwBlockOpen(&g.routines, "", 0), -1);
    EXPECT_EQ(g.opens.size(), 2u) << "an empty name never reaches the host";

    // A base name longer than the record's name field is refused, not cut.
    std::string longName = "dir/" + std::string(300, 'x');
    EXPECT_EQ(VwBlockOpen(&g.routines, longName.c_str(), 0), -1);
    // One more than before: the full name was tried, but the 300-character base was refused before
    // a second request.
    EXPECT_EQ(g.opens.size(), 3u);
}

}  // namespace
