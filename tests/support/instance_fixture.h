/*
 * The unit tests' instance record: zeroed as VwStreamOpen leaves it, over a
 * file in memory when given one, and released whole when it goes (the
 * strip reader, the image description record's lists and the JPEG
 * decoder), so a test that stops half-way leaks nothing.
 *
 * Header-only: the test programs that include it link the filter's
 * internal library.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/filter.h"
#include "base/instance.h"
#include "host/file_handle.h"
#include "frame/jpeg_link.h"
#include "strips/row_conversion.h"
#include "strips/strip_reader.h"
#include "tiff/image_record.h"
#include "tiff/plan.h"

namespace tjtest {

class Instance {
public:
    Instance() : rec_(VwAllocProc()) { std::memset(rec_, 0, sizeof *rec_); }
    explicit Instance(std::unique_ptr<tjhost::FileHandle> file, uint32_t tiffStart = 0)
        : Instance() {
        file_ = std::move(file);
        rec_->work.fileHandle = file_->handle();
        rec_->work.tiffStart = tiffStart;
    }
    explicit Instance(std::vector<uint8_t> bytes, uint32_t tiffStart = 0)
        : Instance(tjhost::memoryFile(std::move(bytes)), tiffStart) {}
    ~Instance() {
        ReleaseStripReader(rec_);
        CloseImag(&rec_->work.imag);
        ReleaseJpeg(rec_);
        VwFreeProc(rec_);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Reads the IFD at the offset as the held image and makes its plan, as
    // a section's set-up does; the directory's status.
    int16_t readImage(uint32_t ifd, uint16_t byteOrder, uint16_t version = 42) {
        const int16_t status = GtIfdInfo(rec_, ifd, byteOrder, version, &rec_->work.imag);
        plan(status == 0);
        return status;
    }
    // The plan of the record's image as it stands.
    void plan(bool readable = true) {
        const Imag& m = rec_->work.imag;
        rec_->work.plan = PlanImage(m, readable, DeliveredBits(m), DeliveredRowBytes(m));
    }

    InstanceRecord* get() const { return rec_; }
    InstanceRecord* operator->() const { return rec_; }
    Imag& imag() const { return rec_->work.imag; }
    // The record's JPEG decoder (made on first use), reading the record's file.
    JpegDecoder& jpeg() const {
        EnsureJpeg(rec_);
        return Jpeg(rec_);
    }
    JpegDecoder* dec() const { return &jpeg(); }
    SaveArea& save() const { return rec_->save; }
    StripReader& strips() const { return *rec_->work.strips; }
    tjhost::FileHandle* file() const { return file_.get(); }

private:
    std::unique_ptr<tjhost::FileHandle> file_;
    InstanceRecord* rec_;
};

}  // namespace tjtest
