/*
 * The stream's JPEG decoder and what the frame gives it: its bytes through
 * block I/O on the stream's handle, the host's error routine, and the
 * strips of a JPEG image inside TIFF (frame/jpeg_tiff.cpp).
 */
#include "frame/jpeg_link.h"

#include <new>

#include "base/blockio.h"
#include "base/host_calls.h"
#include "base/instance.h"
#include "frame/jpeg_tiff.h"
#include "jpeg/memory.h"

struct FrameJpeg final : JpegByteSource, JpegEvents {
    explicit FrameJpeg(InstanceRecord* r) : rec(r) {
        decoder.source = this;
        decoder.events = this;
        decoder.alloc_gate = GateOf(r);
    }
    int32_t Read(uint8_t* destination, uint32_t count, uint16_t* got) override {
        return VwBlockRead(rec->work.fileHandle, destination, count, got);
    }
    int32_t Seek(uint32_t offset) override { return VwBlockSeek(rec->work.fileHandle, offset, 0); }
    int32_t Tell() override { return VwBlockTell(rec->work.fileHandle); }
    void ReportError() override { SOReportError(rec); }
    void EnterStrip(uint32_t strip) override { EnterJpegStrip(strip, rec); }

    InstanceRecord* rec;
    JpegDecoder decoder{};
};

JpegDecoder& Jpeg(InstanceRecord* rec) { return rec->work.jpeg->decoder; }
const JpegDecoder& Jpeg(const InstanceRecord* rec) { return rec->work.jpeg->decoder; }

bool EnsureJpeg(InstanceRecord* rec) {
    if (rec->work.jpeg == nullptr && MayAllocate(GateOf(rec), sizeof(FrameJpeg)))
        rec->work.jpeg = new (std::nothrow) FrameJpeg(rec);
    return rec->work.jpeg != nullptr;
}

void ReleaseJpeg(InstanceRecord* rec) {
    if (rec->work.jpeg == nullptr) return;
    free_all(&rec->work.jpeg->decoder);
    delete rec->work.jpeg;
    rec->work.jpeg = nullptr;
}
