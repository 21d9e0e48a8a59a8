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
    kOpen = 0, kSection = 1, kRead = 2, kLocalUp = 8, kLocalDown = 9, kAlloc = 10,
    kFree = 11, kSetUser = 12, kSetSoRtn = 13, kClose = 14
};

template <typename Fn>
Fn entry(const tjhost::Filter& f, int slot) {
    return reinterpret_cast<Fn>(f.table[slot]);
}

// A host file over a memory buffer: the routine words first, then the data.
struct MemoryFile {
    HostFileRoutines routines;
    const uint8_t* data;
    uint32_t size;
    uint32_t pos;

    static MemoryFile* of(HostFileHandle h) { return reinterpret_cast<MemoryFile*>(h); }
    static int32_t close(HostFileHandle) { return 0; }
    static int32_t unused() { return 0; }
    static int32_t read(HostFileHandle h, void* to, uint32_t count, uint32_t* got) {
        MemoryFile* f = of(h);
        const uint32_t left = f->size - f->pos;
        const uint32_t n = count < left ? count : left;
        std::memcpy(to, f->data + f->pos, n);
        f->pos += n;
        if (got) *got = n;
        return 0;
    }
    static int32_t seek(HostFileHandle h, uint32_t origin, uint32_t offset) {
        MemoryFile* f = of(h);
        uint64_t at = offset;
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
    static int32_t open(HostFileHandle*, uint32_t, const void*, uint32_t) { return -1; }
};

// What the lean host's routines work on; its address rides in the user words.
struct HostState {
    Raster* raster = nullptr;
    uint32_t nextRow = 0;
    bool done = false;
    bool header = false;
    uint32_t errors = 0;

    static HostState* of(uint32_t w1, uint32_t w2) {
        return reinterpret_cast<HostState*>(static_cast<uintptr_t>((uint64_t(w2) << 32) | w1));
    }
    static int32_t onBreak(uint32_t code, uint32_t, uint32_t w1, uint32_t w2) {
        if (code == kBreakSectionFollows || code == kBreakStreamDone) of(w1, w2)->done = true;
        return 0;
    }
    static void onSectionKind(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void onError(uint32_t, uint32_t w1, uint32_t w2) { of(w1, w2)->errors++; }
    static void onHeader(const BitmapHeader* h, uint32_t w1, uint32_t w2) {
        HostState* s = of(w1, w2);
        Raster* r = s->raster;
        r->width = h->width;
        r->height = h->height;
        r->bitsPerPixel = h->bitsPerPixel;
        r->rowBytes = (size_t(h->width) * h->bitsPerPixel + 7) / 8;
        const size_t need = r->rowBytes * h->height;
        // Sized on the first decode of an image; later decodes reuse it.
        if (r->pixels.size() < need) r->pixels.resize(need);
        s->header = true;
    }
    static void onPalette(uint32_t, uint32_t) {}
    static void onPaletteColor(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void onRow(const uint8_t* row, uint32_t w1, uint32_t w2) {
        HostState* s = of(w1, w2);
        Raster* r = s->raster;
        if (s->nextRow < r->height) {
            std::memcpy(r->pixels.data() + size_t(s->nextRow) * r->rowBytes, row, r->rowBytes);
            s->nextRow++;
        }
    }
};

}  // namespace

bool TjDecoder::decode(const std::vector<uint8_t>& file, Raster* out, std::string* error) {
    const tjhost::Filter& f = *filter_;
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
    out->rows = 0;

    InstanceRecord* rec = entry<InstanceRecord* (*)()>(f, kAlloc)();
    if (!rec) {
        *error = "VwAllocProc failed";
        return false;
    }
    uint32_t bound = 0;
    entry<void (*)(uint32_t, uint32_t*, InstanceRecord*)>(f, kLocalUp)(1, &bound, rec);
    auto setRtn = entry<void (*)(uint32_t, HostRoutine, InstanceRecord*)>(f, kSetSoRtn);
    setRtn(kSOSignalBreak, reinterpret_cast<HostRoutine>(&HostState::onBreak), rec);
    setRtn(kSOSetSectionKind, reinterpret_cast<HostRoutine>(&HostState::onSectionKind), rec);
    setRtn(kSOReportError, reinterpret_cast<HostRoutine>(&HostState::onError), rec);
    setRtn(kSOSetBitmapHeader, reinterpret_cast<HostRoutine>(&HostState::onHeader), rec);
    setRtn(kSOBeginPalette, reinterpret_cast<HostRoutine>(&HostState::onPalette), rec);
    setRtn(kSOAddPaletteColor, reinterpret_cast<HostRoutine>(&HostState::onPaletteColor), rec);
    setRtn(kSOClosePalette, reinterpret_cast<HostRoutine>(&HostState::onPalette), rec);
    setRtn(kSOPutRow, reinterpret_cast<HostRoutine>(&HostState::onRow), rec);
    const uintptr_t me = reinterpret_cast<uintptr_t>(&state);
    entry<void (*)(uint32_t, uint32_t, InstanceRecord*)>(f, kSetUser)(
        uint32_t(me), uint32_t(uint64_t(me) >> 32), rec);

    StreamInfo info{};
    int16_t status = entry<VwStreamOpenRtn>(f, kOpen)(handle, type, 0, &info, rec);
    if (status == 0) status = entry<VwStreamStepRtn>(f, kSection)(handle, rec);
    while (status == 0 && !state.done && state.header) {
        const uint32_t before = state.nextRow;
        status = entry<VwStreamStepRtn>(f, kRead)(handle, rec);
        if (state.nextRow == before && !state.done) break;  // no progress
    }
    entry<VwStreamCloseRtn>(f, kClose)(handle, rec);
    entry<void (*)(uint32_t, uint32_t*, uint32_t)>(f, kLocalDown)(0, &bound, 0);
    entry<void (*)(InstanceRecord*)>(f, kFree)(rec);

    out->rows = state.nextRow;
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
    if (n < 0) return 0;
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
    TIFFSetWarningHandler(nullptr);
    // "m": no memory mapping; libtiff reads through the procedures, as the
    // filter reads through the host's file routines.
    return TIFFClientOpen("memory", "rm", m, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                          tiffMap, tiffUnmap);
}

// Tiles, or strips of separate planes (8-bit samples), into the chunky
// raster: each chunk decoded by libtiff into one scratch buffer, then its
// rows copied (tiles, cut at the image's edges) or its samples spread to
// their place in the pixels (planes), as a reader of such files must.
bool readChunks(TIFF* tif, uint16_t bps, uint16_t spp, bool separate, Raster* out) {
    const uint32_t planes = separate ? spp : 1;
    if (separate && bps != 8) return false;
    const size_t pixelBytes = size_t(spp) * bps / 8;
    const bool tiled = TIFFIsTiled(tif);
    uint32_t cw = out->width, cl = 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &cw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &cl);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &cl);
        if (cl == 0 || cl > out->height) cl = out->height;
    }
    static thread_local std::vector<uint8_t> chunk;
    const size_t chunkSize = size_t(tiled ? TIFFTileSize(tif) : TIFFStripSize(tif));
    if (chunk.size() < chunkSize) chunk.resize(chunkSize);
    const size_t chunkRowBytes = size_t(cw) * (separate ? 1 : pixelBytes);
    const uint32_t across = (out->width + cw - 1) / cw;
    const uint32_t down = (out->height + cl - 1) / cl;
    for (uint32_t p = 0; p < planes; ++p)
        for (uint32_t ty = 0; ty < down; ++ty)
            for (uint32_t tx = 0; tx < across; ++tx) {
                const uint32_t index = (p * down + ty) * across + tx;
                const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, index, chunk.data(), tmsize_t(chunkSize))
                                           : TIFFReadEncodedStrip(tif, index, chunk.data(), tmsize_t(chunkSize));
                if (got < 0) return false;
                const uint32_t x0 = tx * cw, y0 = ty * cl;
                const uint32_t cols = std::min(cw, out->width - x0);
                const uint32_t rows = std::min(cl, out->height - y0);
                for (uint32_t y = 0; y < rows; ++y) {
                    const uint8_t* from = chunk.data() + y * chunkRowBytes;
                    uint8_t* to = out->pixels.data() + size_t(y0 + y) * out->rowBytes + x0 * pixelBytes;
                    if (!separate) {
                        std::memcpy(to, from, cols * pixelBytes);
                        continue;
                    }
                    for (uint32_t x = 0; x < cols; ++x) to[x * pixelBytes + p] = from[x];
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
    uint16_t compression = 1, spp = 1, bps = 1, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    out->width = w;
    out->height = h;
    out->bitsPerPixel = uint32_t(spp) * bps;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // A separate plane's scan line holds one sample a pixel; the raster is chunky.
    out->rowBytes = planar == PLANARCONFIG_SEPARATE ? (size_t(w) * spp * bps + 7) / 8
                                                    : size_t(TIFFScanlineSize(tif));
    const size_t need = out->rowBytes * h;
    if (out->pixels.size() < need) out->pixels.resize(need);
    if (TIFFIsTiled(tif) || (planar == PLANARCONFIG_SEPARATE && spp > 1)) {
        const bool ok = readChunks(tif, bps, spp, planar == PLANARCONFIG_SEPARATE, out);
        TIFFClose(tif);
        out->rows = ok ? h : 0;
        if (!ok) *error = "libtiff: tile or plane read failed";
        return ok;
    }
    const tstrip_t strips = TIFFNumberOfStrips(tif);
    size_t at = 0;
    bool ok = true;
    for (tstrip_t s = 0; s < strips && ok; ++s) {
        const tmsize_t room = tmsize_t(need - at);
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, out->pixels.data() + at, room);
        if (got < 0) ok = false;
        else at += size_t(got);
    }
    TIFFClose(tif);
    out->rows = out->rowBytes ? uint32_t(at / out->rowBytes) : 0;
    if (!ok || at != need) {
        *error = "libtiff: strip read failed";
        return false;
    }
    return true;
}

bool libtiffReadRgba(const std::vector<uint8_t>& file, std::string* error) {
    TiffMemory m{file.data(), toff_t(file.size()), 0};
    TIFF* tif = openMemory(&m);
    if (!tif) {
        *error = "libtiff: cannot open";
        return false;
    }
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    auto* raster = static_cast<uint32_t*>(_TIFFmalloc(tmsize_t(size_t(w) * h * 4)));
    bool ok = raster && TIFFReadRGBAImage(tif, w, h, raster, 0) == 1;
    _TIFFfree(raster);
    TIFFClose(tif);
    if (!ok) *error = "libtiff: TIFFReadRGBAImage failed";
    return ok;
}

bool stbDecode(const std::vector<uint8_t>& file, Raster* out, bool keep, std::string* error) {
    if (file.size() > size_t(INT_MAX)) {
        *error = "too large for stb_image";
        return false;
    }
    int w = 0, h = 0, n = 0;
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
    if (keep) out->pixels.assign(px, px + out->rowBytes * size_t(h));
    stbi_image_free(px);
    return true;
}

}  // namespace tjbench
