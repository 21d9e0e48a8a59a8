/*
 * The host layer of the WebAssembly module: one WebStream per open file
 * drives the filter, linked in statically, through its entry points. The
 * file's bytes stay on the JavaScript side: the host file routines ask for
 * each piece with an imported call (readAt), so a large file is never held
 * whole in the module's memory. Rows go out through another import (row),
 * as the filter lays them out or widened to RGBA for a canvas.
 *
 * Everything is reached from JavaScript through the extern "C" exports
 * below (web/tjfilter.js is the one caller); the records they hand out are
 * read there at the offsets WebStreamState lists.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/filter.h"
#include "host/file_type.h"
#include "host/nebo_ut_c.h"

#define TJW_IMPORT(name) __attribute__((import_module("tjfilter"), import_name(name)))
#define TJW_EXPORT extern "C" __attribute__((used, visibility("default")))

extern "C" {
// Copies up to `count` bytes of source `source` from `offset` (a whole
// number below 2^53) to `destination`; returns the number copied (0 at the
// end) or -1.
TJW_IMPORT("readAt") int32_t JsReadAt(uint32_t source, uint8_t* destination, double offset,
                                     uint32_t count);
// One delivered row (`bytes` long) of the stream whose JavaScript id is `stream`.
TJW_IMPORT("row") void JsRow(uint32_t stream, const uint8_t* row, uint32_t bytes);
}

namespace {

// Row delivery modes of WebStreamRead.
enum RowMode : uint32_t { kRowsAsDelivered = 0, kRowsRgba = 1 };

// What JavaScript reads of a stream, at fixed offsets (all 32-bit words).
struct WebStreamState {
    uint32_t done;           // 0: the section has rows to come; 1 its last row went out
    uint32_t lastBreak;      // the last SOSignalBreak code
    uint32_t rowsThisRead;   // rows the last read call delivered
    uint32_t breaksThisRead; // break calls of the last read call
    uint32_t errors;         // SOReportError calls since the section began
    uint32_t paletteCount;   // colours of the section's palette (at most 256 kept)
    uint32_t haveHeader;     // a bitmap header arrived for the section
    uint32_t saveSize;       // bytes of a position (the save area)
    uint32_t bailCode;       // the code of a bail-out, 0 when none
    uint32_t sectionKind;    // the last SOSetSectionKind kind
};

struct WebStream {
    HostFileRoutines routines;  // first: the handle the filter gets points here
    uint32_t source = 0;        // JavaScript's id of the file's bytes
    uint32_t id = 0;            // JavaScript's id of this stream
    uint64_t size = 0;          // file size (the end for seeks from the end)
    uint64_t position = 0;      // 64-bit: the filter seeks past 4 GiB through OnFileSeek64
    InstanceRecord* rec = nullptr;
    uint32_t bound = 0;
    bool open = false;
    uint32_t rowLimit = 0;      // stop a read after this many rows (0: never)
    uint32_t cancel = 0;        // nonzero: stop at the next break
    RowMode mode = kRowsAsDelivered;
    WebStreamState state{};
    StreamInfo info{};
    BitmapHeader header{};
    uint8_t palette[256 * 3] = {};
    std::vector<uint8_t> saveArea;
    std::vector<uint8_t> rgba;
};

WebStream* FromHandle(HostFileHandle h) { return reinterpret_cast<WebStream*>(h); }
WebStream* FromUser(uint32_t word1) { return reinterpret_cast<WebStream*>(uintptr_t(word1)); }

// ---- host file routines over JavaScript's reads ----

int32_t FileClose(HostFileHandle) { return 0; }

int32_t FileRead(HostFileHandle h, void* destination, uint32_t count, uint32_t* bytesRead) {
    WebStream* s = FromHandle(h);
    uint32_t done = 0;
    while (done < count) {
        const int32_t n = JsReadAt(s->source, static_cast<uint8_t*>(destination) + done,
                                   double(s->position), count - done);
        if (n < 0) {
            *bytesRead = done;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
        s->position += static_cast<uint32_t>(n);
    }
    *bytesRead = done;
    return 0;
}

// Moves to `offset` from the start (origin 0), the position (1) or the end
// (2); the offset is signed for origins 1 and 2. False past 2^53, where
// JavaScript numbers stop being exact.
bool SeekTo(WebStream* s, uint32_t origin, int64_t offset) {
    if (origin > 2) return false;
    const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(s->position) : int64_t(s->size);
    const int64_t to = base + offset;
    if (to < 0 || to > (int64_t(1) << 53)) return false;
    s->position = uint64_t(to);
    return true;
}

int32_t FileSeek(HostFileHandle h, uint32_t origin, uint32_t offset) {
    return SeekTo(FromHandle(h), origin, origin == 0 ? int64_t(offset) : int64_t(int32_t(offset))) ? 0 : -1;
}

int32_t FileTell(HostFileHandle h, uint32_t* position) {
    const WebStream* s = FromHandle(h);
    if (s->position > UINT32_MAX) return -1;
    *position = static_cast<uint32_t>(s->position);
    return 0;
}

// A web page has no files beside the one it opened.
int32_t FileOpen(HostFileHandle*, uint32_t, const void*, uint32_t) { return -1; }

// ---- host routines the filter calls ----

// The 64-bit seek, so that BigTIFF files past 4 GiB (a large Blob) are read.
int32_t OnFileSeek64(HostFileHandle h, uint32_t origin, uint64_t offset, uint64_t* position,
                     uint32_t, uint32_t) {
    WebStream* s = FromHandle(h);
    if (!SeekTo(s, origin, int64_t(offset))) return -1;
    if (position) *position = s->position;
    return 0;
}

int32_t OnBreak(uint32_t code, uint32_t, uint32_t w1, uint32_t) {
    WebStream* s = FromUser(w1);
    s->state.lastBreak = code;
    s->state.breaksThisRead++;
    if (code == kBreakSectionFollows || code == kBreakStreamDone) {
        s->state.done = 1;
        return 0;
    }
    if (code != kBreakRowDone) return 0;
    if (s->cancel) return 1;
    return s->rowLimit != 0 && s->state.rowsThisRead >= s->rowLimit ? 1 : 0;
}

void OnSectionKind(uint32_t kind, uint32_t, uint32_t, uint32_t w1, uint32_t) {
    FromUser(w1)->state.sectionKind = kind;
}

void OnError(uint32_t, uint32_t w1, uint32_t) { FromUser(w1)->state.errors++; }

void OnHeader(const BitmapHeader* h, uint32_t w1, uint32_t) {
    WebStream* s = FromUser(w1);
    s->header = *h;
    s->state.haveHeader = 1;
}

void OnBeginPalette(uint32_t w1, uint32_t) { FromUser(w1)->state.paletteCount = 0; }

void OnPaletteColor(uint32_t r, uint32_t g, uint32_t b, uint32_t w1, uint32_t) {
    WebStream* s = FromUser(w1);
    uint32_t& n = s->state.paletteCount;
    if (n >= 256) return;
    s->palette[3 * n] = static_cast<uint8_t>(r);
    s->palette[3 * n + 1] = static_cast<uint8_t>(g);
    s->palette[3 * n + 2] = static_cast<uint8_t>(b);
    n++;
}

void OnClosePalette(uint32_t, uint32_t) {}

uint32_t SampleAt(const uint8_t* row, uint32_t rowBytes, uint32_t x, uint32_t bits) {
    uint64_t bit = uint64_t(x) * bits;
    uint32_t v = 0;
    for (uint32_t i = 0; i < bits; ++i, ++bit) {
        const uint64_t byte = bit >> 3;
        v = (v << 1) | (byte < rowBytes ? (row[byte] >> (7 - (bit & 7))) & 1 : 0);
    }
    return v;
}

// Widens one delivered row to RGBA as tjconvert's image files show it:
// bilevel 1 for white (0 with WhiteIsZero), grey of 2 to 8 bits scaled to
// 8, palette indices through the palette (black past its end), RGB as is.
void ToRgba(WebStream* s, const uint8_t* row, uint32_t rowBytes) {
    const BitmapHeader& h = s->header;
    const uint32_t w = h.width, bits = h.bitsPerPixel;
    const bool whiteIsZero = h.flags & kBitmapWhiteIsZero;
    uint8_t* o = s->rgba.data();
    for (uint32_t x = 0; x < w; ++x, o += 4) {
        uint8_t r = 0, g = 0, b = 0;
        if (h.flags & kBitmapBiLevel) {
            const uint32_t v = SampleAt(row, rowBytes, x, 1) ^ (whiteIsZero ? 1 : 0);
            r = g = b = v ? 255 : 0;
        } else if (h.flags & kBitmapPaletted) {
            const uint32_t i = bits >= 1 && bits <= 8 ? SampleAt(row, rowBytes, x, bits) : 256;
            if (i < s->state.paletteCount) {
                r = s->palette[3 * i];
                g = s->palette[3 * i + 1];
                b = s->palette[3 * i + 2];
            }
        } else if (h.flags & kBitmapRgb24) {
            if (3 * uint64_t(x) + 2 < rowBytes) {
                r = row[3 * x];
                g = row[3 * x + 1];
                b = row[3 * x + 2];
            }
        } else if ((h.flags & kBitmapGreyScale) && bits >= 1 && bits <= 8) {
            const uint32_t max = (1u << bits) - 1;
            uint32_t v = SampleAt(row, rowBytes, x, bits);
            if (whiteIsZero) v = max - v;
            r = g = b = static_cast<uint8_t>((v * 255 + max / 2) / max);
        }
        o[0] = r;
        o[1] = g;
        o[2] = b;
        o[3] = 255;
    }
}

void OnRow(const uint8_t* row, uint32_t w1, uint32_t) {
    WebStream* s = FromUser(w1);
    const uint32_t rowBytes =
        static_cast<uint32_t>((uint64_t(s->header.width) * s->header.bitsPerPixel + 7) / 8);
    s->state.rowsThisRead++;
    if (s->mode == kRowsRgba) {
        const size_t need = size_t(s->header.width) * 4;
        if (s->rgba.size() != need) {
            try {
                s->rgba.assign(need, 0);
            } catch (const std::bad_alloc&) {
                s->rgba.clear();
                return;
            }
        }
        ToRgba(s, row, rowBytes);
        JsRow(s->id, s->rgba.data(), static_cast<uint32_t>(need));
    } else {
        JsRow(s->id, row, rowBytes);
    }
}

}  // namespace

// A new stream over JavaScript source `source` of `size` bytes; `id` comes
// back with every row. Null when memory runs out.
TJW_EXPORT WebStream* WebStreamNew(uint32_t source, double size, uint32_t id) {
    auto* s = new (std::nothrow) WebStream;
    if (s == nullptr) return nullptr;
    s->routines = HostFileRoutines{&FileClose, &FileRead, nullptr, &FileSeek,
                                   &FileTell, nullptr, &FileOpen};
    s->source = source;
    s->size = size > 0 && size < 9007199254740992.0 ? uint64_t(size) : 0;
    s->id = id;
    s->rec = VwAllocProc();
    uint16_t saveSize = 0;
    VwGetInfo(&saveSize, 1, 0);
    s->state.saveSize = saveSize;
    try {
        s->saveArea.assign(saveSize, 0);
    } catch (const std::bad_alloc&) {
        s->rec = nullptr;
    }
    if (s->rec == nullptr) {
        delete s;
        return nullptr;
    }
    VwLocalUp(1, &s->bound, s->rec);
    auto setRtn = &VwSetSoRtn;
    setRtn(kSOSignalBreak, reinterpret_cast<HostRoutine>(&OnBreak), s->rec);
    setRtn(kSOSetSectionKind, reinterpret_cast<HostRoutine>(&OnSectionKind), s->rec);
    setRtn(kSOReportError, reinterpret_cast<HostRoutine>(&OnError), s->rec);
    setRtn(kSOSetBitmapHeader, reinterpret_cast<HostRoutine>(&OnHeader), s->rec);
    setRtn(kSOBeginPalette, reinterpret_cast<HostRoutine>(&OnBeginPalette), s->rec);
    setRtn(kSOAddPaletteColor, reinterpret_cast<HostRoutine>(&OnPaletteColor), s->rec);
    setRtn(kSOClosePalette, reinterpret_cast<HostRoutine>(&OnClosePalette), s->rec);
    setRtn(kSOPutRow, reinterpret_cast<HostRoutine>(&OnRow), s->rec);
    setRtn(kSOFileSeek64, reinterpret_cast<HostRoutine>(&OnFileSeek64), s->rec);
    VwSetUser(
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s)), 0, s->rec);
    return s;
}

// Opens the stream as file type `fileType`; the filter's status (or
// -code of a bail-out, with the code in the state).
TJW_EXPORT int32_t WebStreamOpen(WebStream* s, uint32_t fileType) {
    s->position = 0;
    s->info = StreamInfo{};
    const int16_t status = UTCallStreamOpen(&VwStreamOpen, &s->routines, fileType,
                                            &s->info, s->rec, nullptr, 0, &s->state.bailCode);
    s->open = status == 0;
    return status;
}

// Sets up the next section: its header and palette arrive.
TJW_EXPORT int32_t WebStreamSection(WebStream* s) {
    s->state.done = 0;
    s->state.errors = 0;
    s->state.haveHeader = 0;
    s->state.paletteCount = 0;
    s->header = BitmapHeader{};
    return UTCallStreamStep(&VwStreamSection, &s->routines, s->rec, nullptr, 0,
                            &s->state.bailCode);
}

// One read call: rows go out until `rowLimit` rows (0: no limit), the end
// of the section or a cancel; `mode` 1 widens them to RGBA.
TJW_EXPORT int32_t WebStreamRead(WebStream* s, uint32_t rowLimit, uint32_t mode) {
    s->rowLimit = rowLimit;
    s->mode = mode == kRowsRgba ? kRowsRgba : kRowsAsDelivered;
    s->state.rowsThisRead = 0;
    s->state.breaksThisRead = 0;
    return UTCallStreamStep(&VwStreamRead, &s->routines, s->rec, nullptr, 0,
                            &s->state.bailCode);
}

// Takes the stream's position into the save area (WebStreamSaveArea).
TJW_EXPORT int32_t WebStreamTell(WebStream* s) {
    const int32_t status = UTCallStreamStep(&VwStreamTell, &s->routines, s->rec,
                                            nullptr, 0, &s->state.bailCode);
    VwGetData(s->saveArea.data(), s->rec);
    return status;
}

// Returns to the position JavaScript wrote into the save area.
TJW_EXPORT int32_t WebStreamSeek(WebStream* s) {
    VwSetData(s->saveArea.data(), s->rec);
    s->state.done = 0;
    return UTCallStreamStep(&VwStreamSeek, &s->routines, s->rec, nullptr, 0,
                            &s->state.bailCode);
}

// Asks the read in progress (or the next one) to stop at its next row.
TJW_EXPORT void WebStreamCancel(WebStream* s, uint32_t cancel) { s->cancel = cancel; }

// Closes (when open) and releases the stream.
TJW_EXPORT void WebStreamFree(WebStream* s) {
    if (s == nullptr) return;
    if (s->open) {
        uint32_t code = 0;
        UTCallStreamClose(&VwStreamClose, &s->routines, s->rec, &code);
    }
    VwLocalDown(0, &s->bound, 0);
    VwFreeProc(s->rec);
    delete s;
}

TJW_EXPORT const WebStreamState* WebStreamStateOf(const WebStream* s) { return &s->state; }
TJW_EXPORT const BitmapHeader* WebStreamHeader(const WebStream* s) { return &s->header; }
TJW_EXPORT const uint8_t* WebStreamPalette(const WebStream* s) { return s->palette; }
TJW_EXPORT const char* WebStreamTypeName(const WebStream* s) { return s->info.typeName; }
TJW_EXPORT uint8_t* WebStreamSaveArea(WebStream* s) { return s->saveArea.data(); }

// The file type the first bytes show (0: none the filter reads).
TJW_EXPORT uint32_t WebDetectFileType(const uint8_t* bytes, uint32_t size) {
    return tjhost::detectFileType(bytes, size);
}

// What a status means, in a few words; null for one without a text.
TJW_EXPORT const char* WebStatusText(int32_t status) { return UTStatusText(status); }

TJW_EXPORT void* WebAlloc(uint32_t size) { return std::malloc(size ? size : 1); }
TJW_EXPORT void WebFree(void* p) { std::free(p); }
