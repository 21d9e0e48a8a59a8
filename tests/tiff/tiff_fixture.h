/*
 * Shared helpers of the TIFF container tests: an instance record reading a
 * byte vector through a memory file, and small readers of record slots.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/imag.h"
#include "base/instance.h"
#include "host/file_handle.h"
#include "support/instance_fixture.h"
#include "tiff/image_record.h"

namespace tifftest {

// An instance record over a file in memory (the shared fixture), with the
// IFD reader the container tests use.
struct Stream {
    explicit Stream(std::vector<uint8_t> bytes, uint32_t tiffStart = 0)
        : inst(std::move(bytes), tiffStart), file(inst.file()), rec(inst.get()) {}
    explicit Stream(std::unique_ptr<tjhost::FileHandle> f)
        : inst(std::move(f)), file(inst.file()), rec(inst.get()) {}

    // Reads the IFD at the offset into the instance's record.
    int16_t readIfd(uint32_t offset, uint16_t byteOrder) {
        return GtIfdInfo(rec, offset, byteOrder, 42, &rec->work.imag);
    }
    Imag& imag() { return rec->work.imag; }

    tjtest::Instance inst;
    tjhost::FileHandle* file;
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
