/*
 * The timed decoders: the lean tjfilter host, the libtiff and stb_image
 * readers (both used as black boxes through their public calls).
 */
#include "bench/decoders.h"

#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include <stb/stb_image.h>

namespace tjbench {
namespace {

// Slots of the entry table VwGetRtns fills.
enum Slot {
    // The values index the filter's table directly, so each must match the position its routine
    // has there. The gap between 2 and 8 covers slots this host doesn't call.
    kOpen = 0, kSection = 1, kRead = 2, kLocalUp = 8, kLocalDown = 9, kAlloc = 10,
    kFree = 11, kSetUser = 12, kSetSoRtn = 13, kClose = 14
};

// Fn has to spell out the exact signature of the routine in that slot; the cast accepts any type,
// so a mismatch shows up only when the call is made.
template <typename Fn>
Fn entry(const tjhost::Filter& f, int slot) {
    return reinterpret_cast<Fn>(f.table[slot]);
}

// A host file over a memory buffer: the routine words first, then the data.
struct MemoryFile {
    // Must stay the first member: the filter is handed the address of this field as its file
    // handle, and of() casts that address back to the whole MemoryFile.
    HostFileRoutines routines;
    const uint8_t* data;
    uint32_t size;
    uint32_t pos;

    static MemoryFile* of(HostFileHandle h) { return reinterpret_cast<MemoryFile*>(h); }
    static int32_t close(HostFileHandle) { return 0; }
    static int32_t unused() { return 0; }
    // Short reads are not errors: a request past the end copies what is left, possibly nothing,
    // and still returns 0. The caller learns the real length through `got`, which may be null.
    static int32_t read(HostFileHandle h, void* to, uint32_t count, uint32_t* got) {
        MemoryFile* f = of(h);
        // Cannot wrap, because seek refuses positions beyond size and read advances by no more
        // than what is left.
        const uint32_t left = f->size - f->pos;
        const uint32_t n = count < left ? count : left;
        std::memcpy(to, f->data + f->pos, n);
        f->pos += n;
        if (got) *got = n;
        return 0;
    }
    // Origin 1 counts from the current position, 2 from the end, and any other value from the
    // start. A refused seek returns -1 and leaves pos as it was.
    static int32_t seek(HostFileHandle h, uint32_t origin, uint32_t offset) {
        MemoryFile* f = of(h);
        uint64_t at = offset;
        // The offset is reinterpreted as signed, so backward moves work: from pos 100, an offset
        // of -20 gives 80. An offset of -200 wraps to a huge 64-bit value, which the size check
        // below then rejects, so one comparison covers both ends.
        if (origin == 1) at = uint64_t(f->pos) + int32_t(offset);
        if (origin == 2) at = uint64_t(f->size) + int32_t(offset);
        if (at > f->size) return -1;
        f->pos = uint32_t(at);
        return 0;
    }
    static int32_t tell(HostFileHandle h, uint32_t* position) {
        *position = of(h)->pos;
        return 0;
    }
    // Opening a further file by way of this one is always refused; the buffer is the only data the
    // host offers.
    static int32_t open(HostFileHandle*, uint32_t, const void*, uint32_t) { return -1; }
};

// What the lean host's routines work on; its address rides in the user words.
struct HostState {
    Raster* raster = nullptr;
    // Index of the next row to store, and at the end the number of rows delivered. It starts at 0
    // because decode makes a fresh HostState for each call.
    uint32_t nextRow = 0;
    bool done = false;
    bool header = false;
    uint32_t errors = 0;

    // Rebuilds the pointer that decode split into two 32-bit words, w1 low and w2 high. Widening
    // w2 before the shift matters, since shifting a 32-bit value by 32 is undefined.
    static HostState* of(uint32_t w1, uint32_t w2) {
        return reinterpret_cast<HostState*>(static_cast<uintptr_t>((uint64_t(w2) << 32) | w1));
    }
    // Either of the two codes ends the read loop in decode; other codes are ignored.
    static int32_t onBreak(uint32_t code, uint32_t, uint32_t w1, uint32_t w2) {
        if (code == kBreakSectionFollows || code == kBreakStreamDone) of(w1, w2)->done = true;
        return 0;
    }
    static void onSectionKind(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void onError(uint32_t, uint32_t w1, uint32_t w2) { of(w1, w2)->errors++; }
    // Has to run before the first onRow, which relies on the rowBytes, height and buffer size set
    // here.
    static void onHeader(const BitmapHeader* h, uint32_t w1, uint32_t w2) {
        HostState* s = of(w1, w2);
        Raster* r = s->raster;
        r->width = h->width;
        r->height = h->height;
        r->bitsPerPixel = h->bitsPerPixel;
        // Rounds up to whole bytes: 1728 pixels at 1 bit make 216 bytes, and 1729 make 217.
        r->rowBytes = (size_t(h->width) * h->bitsPerPixel + 7) / 8;
        const size_t need = r->rowBytes * h->height;
        // Sized on the first decode of an image; later decodes reuse it.
        if (!r->discardRows && r->pixels.size() < need) r->pixels.resize(need);
        r->rowSum = 0;
        s->header = true;
    }
    static void onPalette(uint32_t, uint32_t) {}
    static void onPaletteColor(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void onRow(const uint8_t* row, uint32_t w1, uint32_t w2) {
        HostState* s = of(w1, w2);
        Raster* r = s->raster;
        // Nothing is stored in this mode, so no buffer is needed, and rows are counted even past
        // the height. A surplus therefore fails the row check in decode, whereas the storing
        // branch below drops surplus rows uncounted to stay inside the buffer.
        if (r->discardRows) {
            r->rowSum += row[0] + row[r->rowBytes - 1];
            s->nextRow++;
        } else if (s->nextRow < r->height) {
            std::memcpy(r->pixels.data() + size_t(s->nextRow) * r->rowBytes, row, r->rowBytes);
            s->nextRow++;
        }
    }
};

}  // namespace

// Builds the file and host state on the stack, registers the callbacks, opens the stream and the
// section, then calls the read entry until the image ends. Pixels arrive through HostState::onRow
// during those calls, not as a return value.
bool TjDecoder::decode(const std::vector<uint8_t>& file, Raster* out, std::string* error) {
    const tjhost::Filter& f = *filter_;
    // MemoryFile keeps its size and position in 32 bits, so larger buffers are turned away before
    // the narrowing cast below.
    if (file.size() > UINT32_MAX || file.size() < 4) {
        *error = "file size";
        return false;
    }
    MemoryFile mf{};
    mf.routines.close = &MemoryFile::close;
    mf.routines.read = &MemoryFile::read;
    mf.routines.unused2 = &MemoryFile::unused;
    mf.routines.seek = &MemoryFile::seek;
    mf.routines.tell = &MemoryFile::tell;
    mf.routines.unused5 = &MemoryFile::unused;
    mf.routines.open = &MemoryFile::open;
    mf.data = file.data();
    mf.size = uint32_t(file.size());
    HostFileHandle handle = &mf.routines;
    const uint16_t type = tjhost::detectFileType(file.data(), file.size());

    HostState state;
    state.raster = out;
    // Cleared up front so that an early failure does not leave the row count of a previous decode
    // in a reused raster.
    out->rows = 0;

    InstanceRecord* rec = entry<InstanceRecord* (*)()>(f, kAlloc)();
    if (!rec) {
        *error = "VwAllocProc failed";
        return false;
    }
    uint32_t bound = 0;
    entry<void (*)(uint32_t, uint32_t*, InstanceRecord*)>(f, kLocalUp)(1, &bound, rec);
    // The callbacks must be registered before the open call, and each cast discards the real
    // signature, so a callback's parameters have to agree with what the filter passes for that id.
    auto setRtn = entry<void (*)(uint32_t, HostRoutine, InstanceRecord*)>(f, kSetSoRtn);
    setRtn(kSOSignalBreak, reinterpret_cast<HostRoutine>(&HostState::onBreak), rec);
    setRtn(kSOSetSectionKind, reinterpret_cast<HostRoutine>(&HostState::onSectionKind), rec);
    setRtn(kSOReportError, reinterpret_cast<HostRoutine>(&HostState::onError), rec);
    setRtn(kSOSetBitmapHeader, reinterpret_cast<HostRoutine>(&HostState::onHeader), rec);
    setRtn(kSOBeginPalette, reinterpret_cast<HostRoutine>(&HostState::onPalette), rec);
    setRtn(kSOAddPaletteColor, reinterpret_cast<HostRoutine>(&HostState::onPaletteColor), rec);
    setRtn(kSOClosePalette, reinterpret_cast<HostRoutine>(&HostState::onPalette), rec);
    setRtn(kSOPutRow, reinterpret_cast<HostRoutine>(&HostState::onRow), rec);
    // The callbacks reach `state` through these two words, so it must stay alive until the last
    // filter call. Going through uint64_t keeps the shift by 32 valid where pointers are only 32
    // bits wide; the high word is then 0.
    const uintptr_t me = reinterpret_cast<uintptr_t>(&state);
    entry<void (*)(uint32_t, uint32_t, InstanceRecord*)>(f, kSetUser)(
        uint32_t(me), uint32_t(uint64_t(me) >> 32), rec);

    StreamInfo info{};
    int16_t status = entry<VwStreamOpenRtn>(f, kOpen)(handle, type, 0, &info, rec);
    if (status == 0) status = entry<VwStreamStepRtn>(f, kSection)(handle, rec);
    // One read call may deliver many rows. Without a header there is no image to read, so the loop
    // is not entered at all.
    while (status == 0 && !state.done && state.header) {
        const uint32_t before = state.nextRow;
        status = entry<VwStreamStepRtn>(f, kRead)(handle, rec);
        // A call that returns 0 yet adds no row and does not signal the end would otherwise repeat
        // forever. The row check after teardown decides whether stopping here counts as a failure.
        if (state.nextRow == before && !state.done) break;  // no progress
    }
    // Teardown runs whatever the status is, and the instance record is freed last because the
    // close call still takes it.
    entry<VwStreamCloseRtn>(f, kClose)(handle, rec);
    entry<void (*)(uint32_t, uint32_t*, uint32_t)>(f, kLocalDown)(0, &bound, 0);
    entry<void (*)(InstanceRecord*)>(f, kFree)(rec);

    out->rows = state.nextRow;
    // A zero status is not enough: a missing header, any reported error or a row count that
    // differs from the height also fails the decode, even if pixels were already written to the
    // raster.
    if (status != 0 || !state.header || state.errors != 0 || out->rows != out->height) {
        *error = "tjfilter: status " + std::to_string(status) + ", " +
                 std::to_string(state.errors) + " errors, " + std::to_string(out->rows) + " of " +
                 std::to_string(out->height) + " rows";
        return false;
    }
    return true;
}

namespace {

struct TiffMemory {
    const uint8_t* data;
    toff_t size;
    toff_t pos;
};

tsize_t tiffRead(thandle_t h, tdata_t to, tsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    // toff_t is unsigned, so a negative count would turn into a huge one in the comparison below.
    if (n < 0) return 0;
    // tiffSeek does not limit the position, so it can lie beyond the end; such a read yields 0
    // bytes instead of a wrapped difference.
    const toff_t left = m->pos < m->size ? m->size - m->pos : 0;
    const toff_t k = toff_t(n) < left ? toff_t(n) : left;
    std::memcpy(to, m->data + m->pos, size_t(k));
    m->pos += k;
    return tsize_t(k);
}
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TiffMemory*>(h);
    if (whence == SEEK_SET) m->pos = off;
    else if (whence == SEEK_CUR) m->pos += off;
    else m->pos = m->size + off;
    return m->pos;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffMemory*>(h)->size; }
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* openMemory(TiffMemory* m) {
    // The handler is global to libtiff, so this silences warnings for the whole process and not
    // just for this file.
    TIFFSetWarningHandler(nullptr);
    // "m": no memory mapping; libtiff reads through the procedures, as the
    // filter reads through the host's file routines.
    return TIFFClientOpen("memory", "rm", m, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                          tiffMap, tiffUnmap);
}

}  // namespace

namespace {

// Tiles into rows: each tile read into `tile` and its rows copied into place.
bool readTiles(TIFF* tif, Raster* out, std::vector<uint8_t>* tile) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const size_t pixelBytes = out->bitsPerPixel / 8;
    // A zero tile size would keep the loops below from advancing, and pixels smaller than a byte
    // cannot be placed by byte copies.
    if (tw == 0 || th == 0 || pixelBytes == 0) return false;
    tile->resize(size_t(TIFFTileSize(tif)));
    const size_t tileRow = size_t(tw) * pixelBytes;
    for (uint32_t y = 0; y < out->height; y += th)
        for (uint32_t x = 0; x < out->width; x += tw) {
            const ttile_t t = TIFFComputeTile(tif, x, y, 0, 0);
            if (TIFFReadEncodedTile(tif, t, tile->data(), tmsize_t(tile->size())) < 0) return false;
            // Tiles on the right edge are stored at full width but only their visible part is
            // copied: at width 1000 with 256-pixel tiles, the one at x = 768 gives 232 pixels. The
            // row loop cuts the bottom edge the same way.
            const size_t n = std::min<size_t>(tw, out->width - x) * pixelBytes;
            for (uint32_t r = 0; r < th && y + r < out->height; ++r)
                std::memcpy(out->pixels.data() + size_t(y + r) * out->rowBytes + x * pixelBytes,
                            tile->data() + r * tileRow, n);
        }
    return true;
}

// Separate planes into chunky rows: each plane's strips read into `plane`,
// then its samples spread into every pixel.
bool readPlanes(TIFF* tif, Raster* out, uint16_t spp, std::vector<uint8_t>* plane) {
    // Needs whole-byte samples, which the caller checks: 48 bits per pixel over 3 samples gives 2
    // bytes each.
    const size_t sampleBytes = out->bitsPerPixel / 8 / spp;
    const size_t planeRow = size_t(out->width) * sampleBytes;
    plane->resize(planeRow * out->height);
    // Strips are numbered plane after plane. With 30 strips and 3 samples, each plane has 10, and
    // plane 1 uses strips 10 to 19.
    const tstrip_t perPlane = TIFFNumberOfStrips(tif) / spp;
    for (uint16_t s = 0; s < spp; ++s) {
        size_t at = 0;
        for (tstrip_t k = 0; k < perPlane; ++k) {
            const tmsize_t got = TIFFReadEncodedStrip(tif, s * perPlane + k, plane->data() + at,
                                                      tmsize_t(plane->size() - at));
            if (got < 0) return false;
            at += size_t(got);
        }
        for (uint32_t y = 0; y < out->height; ++y) {
            const uint8_t* from = plane->data() + y * planeRow;
            // Sample s starts s samples into the pixel, and the loop then steps a whole pixel at a
            // time, so each plane fills only its own bytes and leaves those of the others intact.
            uint8_t* to = out->pixels.data() + y * out->rowBytes + s * sampleBytes;
            for (uint32_t x = 0; x < out->width; ++x)
                std::memcpy(to + x * spp * sampleBytes, from + x * sampleBytes, sampleBytes);
        }
    }
    return true;
}

}  // namespace

bool libtiffDecode(const std::vector<uint8_t>& file, Raster* out, std::string* error) {
    TiffMemory m{file.data(), toff_t(file.size()), 0};
    TIFF* tif = openMemory(&m);
    if (!tif) {
        *error = "libtiff: cannot open";
        return false;
    }
    uint32_t w = 0, h = 0;
    uint16_t compression = 1, spp = 1, bps = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // Must be set before any strip or tile is read. It makes libtiff upsample and convert, giving
    // 3 full bytes per pixel; subsampled YCbCr would otherwise come back packed in fewer bytes
    // than `need`.
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    out->width = w;
    out->height = h;
    out->bitsPerPixel = uint32_t(spp) * bps;
    out->rowBytes = (size_t(w) * out->bitsPerPixel + 7) / 8;
    const size_t need = out->rowBytes * h;
    // The buffer only grows, so after a larger image it can be longer than this one needs; use
    // rowBytes and height, not pixels.size(), for the extent.
    if (out->pixels.size() < need) out->pixels.resize(need);
    bool ok = true;
    size_t at = 0;
    std::vector<uint8_t> scratch;  // a tile or a plane
    if (TIFFIsTiled(tif)) {
        // Tiled files with separate planes are not handled and end in the read failure below.
        ok = planar == PLANARCONFIG_CONTIG && readTiles(tif, out, &scratch);
        // The helper reports through `ok` alone; setting `at` lets the shared size check below
        // pass.
        at = need;
    } else if (planar == PLANARCONFIG_SEPARATE && spp > 1) {
        ok = bps % 8 == 0 && readPlanes(tif, out, spp, &scratch);
        at = need;
    } else {
        const tstrip_t strips = TIFFNumberOfStrips(tif);
        for (tstrip_t s = 0; s < strips && ok; ++s) {
            // Limits each strip to the space left in the raster. `at` moves by the bytes actually
            // decoded, so a shorter last strip needs no special case.
            const tmsize_t room = tmsize_t(need - at);
            const tmsize_t got = TIFFReadEncodedStrip(tif, s, out->pixels.data() + at, room);
            if (got < 0) ok = false;
            else at += size_t(got);
        }
    }
    TIFFClose(tif);
    out->rows = out->rowBytes ? uint32_t(at / out->rowBytes) : 0;
    if (!ok || at != need) {
        *error = "libtiff: read failed";
        return false;
    }
    return true;
}

bool stbDecode(const std::vector<uint8_t>& file, Raster* out, bool keep, std::string* error) {
    // stb_image takes the length as an int.
    if (file.size() > size_t(INT_MAX)) {
        *error = "too large for stb_image";
        return false;
    }
    int w = 0, h = 0, n = 0;
    // The final 0 asks for no conversion, so n is both the file's component count and the one
    // delivered. This call returns 8-bit samples whatever the source depth, hence n * 8 bits per
    // pixel below.
    stbi_uc* px = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 0);
    if (!px) {
        *error = std::string("stb_image: ") + stbi_failure_reason();
        return false;
    }
    out->width = uint32_t(w);
    out->height = uint32_t(h);
    out->bitsPerPixel = uint32_t(n) * 8;
    out->rowBytes = size_t(w) * size_t(n);
    out->rows = uint32_t(h);
    // The copy has to come before the free. When keep is false the dimensions are still filled in,
    // but `pixels` retains whatever it held before.
    if (keep) out->pixels.assign(px, px + out->rowBytes * size_t(h));
    stbi_image_free(px);
    return true;
}

}  // namespace tjbench
