/* Host file handles over a descriptor and over memory. */
#include "host/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tjhost {

// Lets the filter read through plain routine pointers while the host implements files as C++
// classes. Each handle points at a routine table with the owning object's address behind it; the
// static routines recover that object, apply the test hooks and call its virtual method, which
// works on a memory buffer or a descriptor. Handles made by the factory functions belong to the
// caller's unique_ptr, while those opened at the filter's request belong to the filter until it
// closes them.
FileHandle::FileHandle() {
    object_.routines = HostFileRoutines{&closeRtn, &readRtn, nullptr, &seekRtn,
                                        &tellRtn, nullptr, &openRtn};
    object_.self = this;
}

// Every object of this class installs the same read routine, so its address serves as the mark of
// our own handles.
bool FileHandle::owns(HostFileHandle h) { return h != nullptr && h->read == &readRtn; }

// The cast holds only because routines is the first member of Object, which gives both the same
// address. The handle must be one that owns() accepts.
FileHandle* FileHandle::fromHandle(HostFileHandle h) {
    return reinterpret_cast<Object*>(h)->self;
}

int32_t FileHandle::closeRtn(HostFileHandle h) {
    FileHandle* f = fromHandle(h);
    // Only files made by openRtn are deleted here. The others have a unique_ptr owner, which would
    // delete them a second time.
    if (f->closeDeletes_) delete f;
    return 0;
}

int32_t FileHandle::readRtn(HostFileHandle h, void* d, uint32_t n, uint32_t* got) {
    FileHandle* f = fromHandle(h);
    // Counted before the failure hook, so refused reads show up in the counters too.
    f->readCalls++;
    f->lastReadRequest = n;
    if (f->failReads) {
        *got = 0;
        return -1;
    }
    return f->read(d, n, got);
}

int32_t FileHandle::seekRtn(HostFileHandle h, uint32_t origin, uint32_t offset) {
    FileHandle* f = fromHandle(h);
    if (f->failSeeks) return -1;
    return f->seek(origin, offset);
}

int32_t FileHandle::tellRtn(HostFileHandle h, uint32_t* pos) {
    FileHandle* f = fromHandle(h);
    if (f->failTells) return -1;
    return f->tell(pos);
}

namespace {

// Reads either from its own vector or from a caller's buffer; data_ and size_ describe the bytes
// in both cases, so the methods need not know which.
class MemoryFile : public FileHandle {
public:
    MemoryFile(std::vector<uint8_t> bytes) : owned_(std::move(bytes)) {
        data_ = owned_.data();
        size_ = owned_.size();
    }
    MemoryFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    int32_t read(void* destination, uint32_t count, uint32_t* bytesRead) override {
        // A position past the end gives 0 instead of a huge unsigned difference, and the read then
        // succeeds with no bytes. At position 90 of 100, a request for 20 copies 10.
        uint64_t avail = pos_ < size_ ? size_ - pos_ : 0;
        uint32_t n = count < avail ? count : static_cast<uint32_t>(avail);
        if (n) std::memcpy(destination, data_ + pos_, n);
        pos_ += n;
        *bytesRead = n;
        return 0;
    }
    int32_t seek(uint32_t origin, uint32_t offset) override {
        uint64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : size_;
        if (origin > 2) return -1;
        pos_ = base + offset;
        return 0;
    }
    int32_t tell(uint32_t* position) override {
        *position = static_cast<uint32_t>(pos_);
        return 0;
    }
    int32_t seek64(uint32_t origin, uint64_t offset, uint64_t* position) override {
        if (origin > 2) return -1;
        const uint64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : size_;
        pos_ = base + offset;
        *position = pos_;
        return 0;
    }
    std::unique_ptr<FileHandle> reopen() const override { return std::make_unique<MemoryFile>(data_, size_); }

private:
    std::vector<uint8_t> owned_;
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
};

// Takes over the descriptor and closes it on destruction, so whoever passes one in must not close
// it afterwards.
class DescriptorFile : public FileHandle {
public:
    DescriptorFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~DescriptorFile() override { ::close(fd_); }

    int32_t read(void* destination, uint32_t count, uint32_t* bytesRead) override {
        uint32_t done = 0;
        // A single system read may return less than asked, so the loop goes on until the count is
        // met or the file ends. A short count with status 0 therefore means the end of the file;
        // on an error the bytes already read are still reported.
        while (done < count) {
            ssize_t r = ::read(fd_, static_cast<uint8_t*>(destination) + done, count - done);
            if (r < 0) {
                *bytesRead = done;
                return -1;
            }
            if (r == 0) break;
            done += static_cast<uint32_t>(r);
        }
        *bytesRead = done;
        return 0;
    }
    int32_t seek(uint32_t origin, uint32_t offset) override {
        int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
        if (whence < 0) return -1;
        // From the start the offset is unsigned, which reaches positions from 2 to 4 GiB where
        // off_t has 64 bits. From the current position or the end it is signed: 0xFFFFFFF8 with
        // origin 2 lands 8 bytes before the end.
        off_t off = origin == 0 ? static_cast<off_t>(offset)
                                : static_cast<off_t>(static_cast<int32_t>(offset));
        return ::lseek(fd_, off, whence) < 0 ? -1 : 0;
    }
    int32_t tell(uint32_t* position) override {
        off_t p = ::lseek(fd_, 0, SEEK_CUR);
        if (p < 0) return -1;
        *position = static_cast<uint32_t>(p);
        return 0;
    }
    int32_t seek64(uint32_t origin, uint64_t offset, uint64_t* position) override {
        int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
        // A larger offset would turn negative in the cast to off_t.
        if (whence < 0 || offset > uint64_t(INT64_MAX)) return -1;
        const off_t p = ::lseek(fd_, static_cast<off_t>(offset), whence);
        if (p < 0) return -1;
        *position = static_cast<uint64_t>(p);
        return 0;
    }
    std::string path() const override { return path_; }
    std::unique_ptr<FileHandle> reopen() const override;

private:
    int fd_;
    std::string path_;
};

}  // namespace

// Open requests from the filter: kind 1 names a file; kind 9 names a file
// beside the one the request comes from.
int32_t FileHandle::openRtn(HostFileHandle* out, uint32_t kind, const void* name, uint32_t) {
    std::string path;
    FileHandle* from = nullptr;
    if (kind == 1) {
        path = static_cast<const char*>(name);
    } else if (kind == 9) {
        auto* req = static_cast<const HostOpenRecord*>(name);
        from = fromHandle(req->fromHandle);
        // The hook belongs to the requesting handle, so it can answer only kind 9; kind 1 names no
        // requester.
        if (from->onOpen) return from->onOpen(kind, name, out);
        std::string dir = from->path();
        size_t slash = dir.find_last_of('/');
        dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
        // strnlen stops at the size of the field, for a name that fills it without a terminating
        // zero.
        path = dir + std::string(req->name, strnlen(req->name, sizeof req->name));
    } else {
        return -1;
    }
    auto f = openFile(path);
    if (!f) return -1;
    // Ownership passes to the filter with the release below; this flag makes closeRtn delete the
    // object, which nothing else would.
    f->closeDeletes_ = true;
    *out = f.release()->handle();
    return 0;
}

std::unique_ptr<FileHandle> openFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<DescriptorFile>(fd, path);
}

std::unique_ptr<FileHandle> openInput(const std::string& path, std::string* reason) {
    const bool standardInput = path == "-";
    // Standard input is duplicated so that closing this descriptor leaves descriptor 0 open.
    int fd = standardInput ? ::dup(0) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // The error comes in by value because the close may overwrite errno. fd is still negative when
    // the open itself failed.
    auto failed = [&](int error) -> std::unique_ptr<FileHandle> {
        *reason = std::strerror(error);
        if (fd >= 0) ::close(fd);
        return nullptr;
    };
    if (fd < 0) return failed(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) return failed(errno);
    // Opening a folder read-only succeeds, so it has to be caught here.
    if (S_ISDIR(st.st_mode)) return failed(EISDIR);
    // Opened without blocking (a FIFO without a writer would wait for one);
    // reads block as usual from here.
    if (!standardInput) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // This includes a regular file redirected to standard input, which is read in place and not
    // copied into memory.
    if (S_ISREG(st.st_mode)) return std::make_unique<DescriptorFile>(fd, path);
    // A character device, such as a terminal, is accepted only as standard input; named by path it
    // is refused.
    if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode) && !(standardInput && S_ISCHR(st.st_mode))) {
        *reason = "not a regular file, pipe or FIFO";
        ::close(fd);
        return nullptr;
    }
    // A stream: read to its end, at most what the filter's 32-bit file
    // routines reach.
    std::vector<uint8_t> bytes;
    constexpr size_t kLimit = size_t(1) << 32;
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal arriving before any data is no failure, so the read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errno);
        if (n == 0) break;
        // Tested before the bytes are added, so the buffer never exceeds the limit: exactly 4 GiB
        // is accepted, one byte more is refused.
        if (bytes.size() + size_t(n) > kLimit) {
            *reason = "more than 4 GiB on a pipe";
            ::close(fd);
            return nullptr;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return memoryFile(std::move(bytes));
}

// Opens by path instead of duplicating the descriptor, because duplicates share one file position.
// Null when the path no longer opens.
std::unique_ptr<FileHandle> DescriptorFile::reopen() const { return openFile(path_); }

std::unique_ptr<FileHandle> memoryFile(std::vector<uint8_t> bytes) {
    return std::make_unique<MemoryFile>(std::move(bytes));
}

std::unique_ptr<FileHandle> memoryView(const uint8_t* data, size_t size) {
    return std::make_unique<MemoryFile>(data, size);
}

// False means the file could not be opened, and *out is then left as it was; an empty file gives
// true and an empty vector.
bool readWholeFile(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace tjhost
