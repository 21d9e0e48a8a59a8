/*
 * Stream open and close: the TIFF header at the start of the file or behind
 * a leading EPS-style header, the JFIF hand-over and its refusal option, the
 * stream information, and the release of the image and JPEG memory.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/filter.h"
#include "base/instance.h"
#include "host/file_handle.h"
#include "host/nebo_ut.h"
#include "frame/jpeg_link.h"
#include "jpeg/memory.h"
#include "support/tiff_writer.h"
#include "tiff/image_record.h"

using namespace tjtest;

namespace {

void Marker() {}

struct Opened {
    Opened(std::vector<uint8_t> bytes, uint32_t type) : file(tjhost::memoryFile(std::move(bytes))) {
        rec = VwAllocProc();
        std::memset(rec, 0xCC, sizeof *rec);  // open must clear the filter's data
        // Bound as VwLocalUp binds it: no host routine installed.
        for (HostRoutine& r : rec->host.hostRoutines) r = reinterpret_cast<HostRoutine>(&SODummy);
        rec->host.hostRoutines[29] = &Marker;
        rec->host.userWord1 = 11;
        rec->host.userWord2 = 22;
        std::memset(&info, 0xEE, sizeof info);
        status = VwStreamOpen(file->handle(), type, 0, &info, rec);
    }
    ~Opened() {
        VwStreamClose(file->handle(), rec);
        VwFreeProc(rec);
    }
    std::unique_ptr<tjhost::FileHandle> file;
    InstanceRecord* rec;
    StreamInfo info;
    int16_t status;
};

// Builds a 1 x 1 image whose first IFD sits at 28: the 8-byte header plus the 20-byte blob. A lead
// of 0 writes the TIFF header at the very start of the file.
std::vector<uint8_t> SmallTiff(bool big, uint32_t lead = 0, uint16_t version = 42) {
    TiffWriter w(big);
    if (lead) w.setLeadingHeader(lead);
    w.setVersion(version);
    w.addBlob(std::vector<uint8_t>(20, 0));  // the first IFD is not at 8
    Ifd& d = w.addIfd();
    d.set(256, kShort, {1});
    d.set(257, kShort, {1});
    d.setStrips({{0}});
    return w.finish();
}

}  // namespace

TEST(TiffStreamOpen, TiffHeaderAtTheStart) {
    for (bool big : {false, true}) {
        for (uint32_t type : {1501u, 1504u}) {
            SCOPED_TRACE(type + (big ? 1 : 0));
            Opened o(SmallTiff(big, 0, 44), type);  // a version other than 42 is accepted
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.info.kind, 4u);
            EXPECT_EQ(o.info.flags, 0x00010100u);
            EXPECT_STREQ(o.info.typeName, "TIFF");
            EXPECT_EQ(o.rec->work.tiffStart, 0u);
            EXPECT_EQ(o.rec->work.tiffHeader.byteOrder, big ? 0x4D4D : 0x4949);
            EXPECT_EQ(o.rec->work.tiffHeader.version, 44);
            EXPECT_EQ(o.rec->save.sectionIfd, 28u);
            EXPECT_EQ(o.rec->work.currentIfd, 0u);
            EXPECT_EQ(o.rec->work.followingIfd, 0u);
            EXPECT_EQ(o.rec->save.pendingIfdCount, 0);
            EXPECT_EQ(o.rec->save.currentRow, 0u);
            EXPECT_EQ(o.rec->work.fileTypeId, type);
            EXPECT_EQ(o.rec->work.fileHandle, o.file->handle());
            EXPECT_EQ(o.rec->work.strips, nullptr);  // cleared
            // The host part is left alone.
            EXPECT_EQ(o.rec->host.hostRoutines[29], &Marker);
            EXPECT_EQ(o.rec->host.userWord1, 11u);
            EXPECT_EQ(o.rec->host.userWord2, 22u);
        }
    }
}

TEST(TiffStreamOpen, TiffBehindALeadingHeader) {
    for (uint32_t lead : {30u, 64u}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(lead + (big ? 1 : 0));
            Opened o(SmallTiff(big, lead), 1504);
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.rec->work.tiffStart, lead);
            EXPECT_EQ(o.rec->work.tiffHeader.byteOrder, big ? 0x4D4D : 0x4949);
            EXPECT_EQ(o.rec->save.sectionIfd, 28u);  // relative to the TIFF start
            // The directory reads through the same offset.
            EXPECT_EQ(GtIfdInfo(o.rec, o.rec->save.sectionIfd, o.rec->work.tiffHeader.byteOrder,
                                42, &o.rec->work.imag),
                      0);
        }
    }
    // Type 1501 does not look behind a leading header.
    Opened plain(SmallTiff(false, 30), 1501);
    EXPECT_EQ(plain.status, -2);
    EXPECT_STREQ(plain.info.typeName, "TIFF");
}

TEST(TiffStreamOpen, FilesThatDoNotStartAsTiff) {
    // Both files carry a little-endian offset at byte 20, where the leading header names the TIFF
    // start. The first says 40, inside the 60 bytes, so the read works but finds no byte-order
    // mark; the second says 65535, beyond the end.
    std::vector<uint8_t> behindGarbage(60, 0);
    behindGarbage[0] = 0xC5;
    behindGarbage[20] = 40;  // points at zeros
    std::vector<uint8_t> behindPastEnd(60, 0);
    behindPastEnd[20] = 0xFF;
    behindPastEnd[21] = 0xFF;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t type;
    } cases[] = {
        {"garbage", std::vector<uint8_t>(64, 'x'), 1501},
        {"empty", {}, 1501},
        {"empty 1504", {}, 1504},
        {"three bytes", {'I', 'I', 42}, 1501},
        {"1504 shorter than 24 bytes", std::vector<uint8_t>(22, 'x'), 1504},
        {"1504 pointing at no TIFF header", behindGarbage, 1504},
        {"1504 pointing past the end", behindPastEnd, 1504},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(c.bytes, c.type);
        EXPECT_EQ(o.status, -2);
        EXPECT_STREQ(o.info.typeName, "TIFF");
    }
}

TEST(TiffStreamOpen, JfifIsHandedOverOrRefusedByOption) {
    {
        Opened o(std::vector<uint8_t>(64, 0), 1535);
        EXPECT_EQ(o.status, -2);  // no start-of-image marker
        EXPECT_STREQ(o.info.typeName, "JPEG File Interchange Format");
        EXPECT_EQ(o.info.kind, 4u);
        EXPECT_EQ(o.rec->work.fileTypeId, 1535);
    }
    // The option is global, so it would carry over into other tests if it were not cleared at the
    // end.
    UTSetGlobalOption(kOptionRefuseJfif, 1);
    {
        // Opened cannot be used here: the open throws, a constructor that throws gets no
        // destructor call, and the record would stay unfreed.
        auto file = tjhost::memoryFile(std::vector<uint8_t>(64, 0));
        InstanceRecord* rec = VwAllocProc();
        StreamInfo info;
        try {
            VwStreamOpen(file->handle(), 1535, 0, &info, rec);
            ADD_FAILURE() << "no bail-out";
        } catch (const UTBailOutError& e) {
            EXPECT_EQ(e.code, 270u);
        }
        VwStreamClose(file->handle(), rec);
        VwFreeProc(rec);
    }
    // An option present with value 0 must act like an absent one: the open returns -2 again
    // instead of bailing out.
    UTSetGlobalOption(kOptionRefuseJfif, 0);
    {
        Opened o(std::vector<uint8_t>(64, 0), 1535);
        EXPECT_EQ(o.status, -2);
    }
    UTClearGlobalOption(kOptionRefuseJfif);
}

TEST(TiffStreamOpen, CloseReleasesTheImageAndJpegMemory) {
    for (uint16_t compression : {1, 7}) {
        SCOPED_TRACE(compression);
        TiffWriter w(false);
        Ifd& d = w.addIfd();
        d.set(256, kShort, {1});
        d.set(257, kShort, {1});
        d.set(259, kShort, {compression});
        d.set(291, kShort, {1, 2, 3, 4, 5});  // a value block to release
        d.setStrips({{0}});
        Opened o(w.finish(), 1501);
        ASSERT_EQ(o.status, 0);
        ASSERT_EQ(GtIfdInfo(o.rec, o.rec->save.sectionIfd, 0x4949, 42, &o.rec->work.imag), 0);
        o.rec->work.currentIfd = o.rec->save.sectionIfd;
        if (compression == 7) {
            ASSERT_TRUE(EnsureJpeg(o.rec));
            ASSERT_NE(alloc_small(100, &Jpeg(o.rec)), nullptr);  // freed by close
        }
        VwStreamClose(o.file->handle(), o.rec);
        EXPECT_EQ(o.rec->work.imag.fields[kSlotGrayResponseCurve].valueBlock, nullptr);
    }
}

// A BigTIFF header opens; one whose first IFD lies beyond what the host's
// 32-bit file routines address gets its own status.
TEST(TiffStreamOpen, BigTiffHeader) {
    // Little-endian BigTIFF: version 43, offset size 8, a zero word, then the 64-bit offset of the
    // first IFD, here 16.
    std::vector<uint8_t> header = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    header.resize(64, 0);
    Opened near(header, 1501);
    EXPECT_EQ(near.status, 0);
    EXPECT_EQ(near.rec->work.tiffHeader.version, 43);
    EXPECT_EQ(near.rec->save.sectionIfd, 16u);
    header[12] = 1;  // bit 32 of the first IFD offset
    // The offset is now 2^32 + 16; cut to 32 bits it would read as 16 and look as valid as in the
    // first file.
    Opened far(header, 1501);
    EXPECT_EQ(far.status, kStatusBeyond4GiB);
}
