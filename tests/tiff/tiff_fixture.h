/*
 * Shared helpers of the TIFF container tests: an instance record reading a
 * byte vector through a memory file, and small readers of record slots.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "frame/instance.h"
#include "host/file_handle.h"
#include "tiff/image_record.h"
#include "tiff/imag.h"

namespace tifftest {

// An instance record over a file in memory. The image description record
// is released when the fixture goes.
struct Stream {
    explicit Stream(std::vector<uint8_t> bytes, uint32_t tiffStart = 0)
        : file(tjhost::memoryFile(std::move(bytes))), rec(VwAllocProc()) {
        std::memset(rec, 0, sizeof *rec);
        rec->work.fileHandle = file->handle();
        rec->work.tiffStart = tiffStart;
    }
    explicit Stream(std::unique_ptr<tjhost::FileHandle> f) : file(std::move(f)), rec(VwAllocProc()) {
        std::memset(rec, 0, sizeof *rec);
        rec->work.fileHandle = file->handle();
    }
    ~Stream() {
        CloseImag(&rec->work.imag);
        VwFreeProc(rec);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Reads the IFD at the offset into the instance's record.
    int16_t readIfd(uint32_t offset, uint16_t byteOrder) {
        return GtIfdInfo(rec, offset, byteOrder, 42, &rec->work.imag);
    }
    Imag& imag() { return rec->work.imag; }

    std::unique_ptr<tjhost::FileHandle> file;
    InstanceRecord* rec;
};

inline uint16_t mark(bool big) { return big ? 0x4D4D : 0x4949; }

inline uint16_t first16(const TField& f) {
    uint16_t v;
    std::memcpy(&v, f.inlineValues, 2);
    return v;
}
inline uint32_t first32(const TField& f) {
    uint32_t v;
    std::memcpy(&v, f.inlineValues, 4);
    return v;
}
// Value i of a SHORT or LONG field, from where it lives.
inline uint32_t valueAt(const TField& f, uint32_t i) {
    const uint8_t* base = f.allocated ? f.valueBlock : f.inlineValues;
    if (f.type == 3) {
        uint16_t v;
        std::memcpy(&v, base + 2 * i, 2);
        return v;
    }
    if (f.type == 1) return base[i];
    uint32_t v;
    std::memcpy(&v, base + 4 * i, 4);
    return v;
}

}  // namespace tifftest
