/*
 * Host file handles: objects whose leading words are the read, seek, tell,
 * open and close routines the filter calls. One reads a file through a
 * descriptor, one reads a memory buffer (what tests and fuzzers use).
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/filter.h"

namespace tjhost {

class FileHandle {
public:
    virtual ~FileHandle() = default;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // The handle to pass to the filter; valid while this object lives.
    HostFileHandle handle() { return &object_.routines; }
    static FileHandle* fromHandle(HostFileHandle h);

    virtual int32_t read(void* destination, uint32_t count, uint32_t* bytesRead) = 0;
    virtual int32_t seek(uint32_t origin, uint32_t offset) = 0;
    virtual int32_t tell(uint32_t* position) = 0;
    // The 64-bit seek a host offers through SOFileSeek64: origin 0, 1 or 2,
    // the position reached in *position. A handle without one answers -1.
    virtual int32_t seek64(uint32_t, uint64_t, uint64_t*) { return -1; }
    // Whether the handle is one of these objects (its routine words are).
    static bool owns(HostFileHandle h);
    virtual std::string path() const { return {}; }
    // Another handle on the same file, with its own position (as a host
    // that opens the document again gets); null when this kind cannot.
    // A memory view's handle is valid while this one's memory is.
    virtual std::unique_ptr<FileHandle> reopen() const { return nullptr; }

    // Test hooks: make a routine fail, or answer open requests.
    bool failReads = false;
    bool failSeeks = false;
    bool failTells = false;
    std::function<int32_t(uint32_t kind, const void* name, HostFileHandle* out)> onOpen;
    uint32_t readCalls = 0;
    uint32_t lastReadRequest = 0;


protected:
    FileHandle();

private:
    struct Object {
        HostFileRoutines routines;
        FileHandle* self;
    };
    Object object_;
    static int32_t closeRtn(HostFileHandle h);
    static int32_t readRtn(HostFileHandle h, void* d, uint32_t n, uint32_t* got);
    static int32_t seekRtn(HostFileHandle h, uint32_t origin, uint32_t offset);
    static int32_t tellRtn(HostFileHandle h, uint32_t* pos);
    static int32_t openRtn(HostFileHandle* out, uint32_t kind, const void* name, uint32_t one);
    friend class OpenedFiles;
    bool closeDeletes_ = false;
};

// A file read through a descriptor; null when it cannot be opened.
std::unique_ptr<FileHandle> openFile(const std::string& path);
// A memory buffer, copied in.
std::unique_ptr<FileHandle> memoryFile(std::vector<uint8_t> bytes);
// A memory buffer the caller keeps alive.
std::unique_ptr<FileHandle> memoryView(const uint8_t* data, size_t size);

// An input as a converter opens it: a regular file through its descriptor;
// "-" (standard input), pipes and FIFOs read whole into memory (a FIFO
// without a writer reads as empty, it never blocks). Null with the reason
// (the system's text, such as "No such file or directory") for anything
// else: a missing or unreadable file, a folder, a device.
std::unique_ptr<FileHandle> openInput(const std::string& path, std::string* reason);

bool readWholeFile(const std::string& path, std::vector<uint8_t>* out);

}  // namespace tjhost
