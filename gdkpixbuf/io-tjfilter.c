/*
 * libpixbufloader-tjfilter: a GdkPixbuf loader that reads TIFF and JFIF
 * (JPEG) files through tjfilter, so that GTK image viewers and thumbnailers
 * open them with it.
 *
 * The loader takes gdk-pixbuf's incremental calls (begin, increment, stop)
 * and drives the filter as a host: the first section is the picture, its
 * resolution goes into the options "x-dpi" and "y-dpi", and rows reach the
 * viewer as the filter delivers them, one area_updated call per band.
 *
 * The filter pulls its data through the host file, while gdk-pixbuf pushes
 * it in pieces. The loader keeps every byte it was given and lets the filter
 * decode as far as they go: when the filter asks for bytes that have not
 * arrived yet (or for the file's size, unknown until the end), the call is
 * undone. The instance is dropped, and once enough further data has arrived
 * a new one returns to the position taken before that call (the rows
 * before it are kept) and goes on. At the end every byte is there, and a
 * fault is a fault: the load fails with the filter's status in its message,
 * and the picture holds the rows that came before it, the rest left white
 * (the rows after a fault are the decoder's guess, not the file's). After
 * damaged progressive JPEG scans every row is kept, since each comes from
 * the scans before the damage, and the load still fails.
 *
 * The stream entry points are called through libnebo_ut's guarded calls, so
 * the filter's bail-out (a C++ exception) never unwinds through C frames.
 *
 * Two environment variables, for measuring what a load costs:
 * TJFILTER_PIXBUF_LOG names a file to which each load appends one line,
 *   "tjfilter-pixbuf: size WxH reduction N rows R pixels P bytes-read B"
 *   (the picture's size, the reduction it was decoded at, the rows of the
 *   picture, and the pixels the filter delivered and the bytes it read from
 *   the file over every try of the load, rows of tries undone included);
 * TJFILTER_PIXBUF_REDUCE=0 decodes at full size whatever size is asked for.
 */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmodule.h>
#include <stdio.h>
#include <string.h>

#include "filter.h"
#include "nebo_ut_c.h"

enum {
    kSlotOpen = 0, kSlotSection = 1, kSlotRead = 2, kSlotTell = 3, kSlotSeek = 4,
    kSlotGetInfo = 5, kSlotGetData = 6, kSlotSetData = 7, kSlotLocalUp = 8,
    kSlotLocalDown = 9, kSlotAlloc = 10, kSlotFree = 11, kSlotSetUser = 12,
    kSlotSetSoRtn = 13, kSlotClose = 14
};

/* Damaged progressive JPEG scans: every row still comes, from the scans
 * before the damage. */
#define kStatusDamagedScans 4005

/* Rows per VwStreamRead call: one area_updated call each. */
#define BAND_ROWS 16
/* After a call ran out of data, the next try waits for this much more. */
#define MIN_MORE_BYTES (64 * 1024)

typedef struct Loader Loader;

/* The host file object: the routines first, so the handle points at them. */
typedef struct {
    HostFileRoutines routines;
    Loader* loader;
} LoaderFile;

struct Loader {
    LoaderFile file;
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;

    GByteArray* data;  /* every byte received */
    gboolean final;    /* stop_load: no more bytes come */
    uint64_t pos;      /* the host file's position */
    gboolean starved;  /* the filter asked for bytes not yet received */
    gboolean pastEnd;  /* the filter asked for bytes past the end of the file */
    guint retryAt;     /* after starving: the data length of the next try */

    FilterRoutine table[kRoutineTableMaxSlots];
    uint16_t fileType;
    uint16_t saveSize;
    InstanceRecord* rec;
    uint32_t bound;
    gboolean opened;       /* VwStreamOpen was called on rec */
    gboolean inSection;    /* the first section's set-up went through on rec */
    guchar* resume;        /* the position to return to (saveSize bytes), or null */
    UTOption options[4];  /* the refusals, fax colours, and the reduction once a size was asked for */
    uint32_t optionCount;
    gboolean sizeAsked;   /* size_func was called (with the full size) */
    gboolean again;       /* a reduction was chosen: the set-up starts over with it */

    /* What the host routines collect during one call. */
    gboolean haveHeader;
    BitmapHeader header;
    guchar palette[256][3];
    guint paletteSize;
    guint reported;       /* SOReportError calls */
    guint endCode;        /* break code 3 or 2 */
    guint callRows;       /* rows delivered in this read call */
    guint reportRow;      /* rows delivered before the first SOReportError */

    /* The picture. */
    GdkPixbuf* pixbuf;
    guint rowsDone;       /* rows written into the pixbuf */
    gboolean done;        /* the first section ended, or the load failed */
    GError* failure;
    int16_t coarsened;    /* the status of damaged scans whose rows all came */

    /* The work done, over every try (TJFILTER_PIXBUF_LOG). */
    uint64_t pixelsDelivered;
    uint64_t bytesRead;
};

/* ---- the host file ------------------------------------------------------ */

static Loader* loaderOf(HostFileHandle h) { return ((LoaderFile*)h)->loader; }

static int32_t fileClose(HostFileHandle h) {
    (void)h;
    return 0;
}

static int32_t fileRead(HostFileHandle h, void* destination, uint32_t count, uint32_t* got) {
    Loader* l = loaderOf(h);
    const uint64_t have = l->data->len;
    uint32_t n = 0;
    if (!l->final && l->pos + count > have) {
        l->starved = TRUE;  /* the rest has not arrived: this call is undone */
    } else if (count > 0 && l->pos >= have && !l->pastEnd) {
        l->pastEnd = TRUE;
    }
    if (l->pos < have) {
        const uint64_t left = have - l->pos;
        n = count < left ? count : (uint32_t)left;
        memcpy(destination, l->data->data + l->pos, n);
    }
    l->pos += n;
    l->bytesRead += n;
    *got = n;
    return 0;
}

static int32_t fileSeek(HostFileHandle h, uint32_t origin, uint32_t offset) {
    Loader* l = loaderOf(h);
    const int64_t delta = (int32_t)offset;
    int64_t to;
    switch (origin) {
        case 0: to = offset; break;
        case 1: to = (int64_t)l->pos + delta; break;
        case 2:
            if (!l->final) l->starved = TRUE;  /* the size is not known yet */
            to = (int64_t)l->data->len + delta;
            break;
        default: return -1;
    }
    if (to < 0) return -1;
    l->pos = (uint64_t)to;
    return 0;
}

static int32_t fileTell(HostFileHandle h, uint32_t* position) {
    const uint64_t p = loaderOf(h)->pos;
    *position = p > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)p;
    return 0;
}

static int32_t fileOpen(HostFileHandle* out, uint32_t kind, const void* name, uint32_t one) {
    (void)out; (void)kind; (void)name; (void)one;
    return -1;  /* no other file is opened for the filter */
}

/* ---- host routines ---------------------------------------------------- */

static Loader* userLoader(uint32_t u1, uint32_t u2) {
    return (Loader*)(uintptr_t)(((uint64_t)u2 << 32) | u1);
}

static int32_t onBreak(uint32_t code, uint32_t zero, uint32_t u1, uint32_t u2) {
    Loader* l = userLoader(u1, u2);
    (void)zero;
    if (code == kBreakSectionFollows || code == kBreakStreamDone) {
        l->endCode = code;
        return 0;
    }
    /* Stop at the end of a band, and as soon as the call has run out of data. */
    return l->starved || l->callRows >= BAND_ROWS ? 1 : 0;
}

static void onSectionKind(uint32_t kind, uint32_t a, uint32_t b, uint32_t u1, uint32_t u2) {
    (void)kind; (void)a; (void)b; (void)u1; (void)u2;
}

static void onError(uint32_t code, uint32_t u1, uint32_t u2) {
    Loader* l = userLoader(u1, u2);
    (void)code;
    if (l->reported++ == 0) l->reportRow = l->callRows;
}

static void onHeader(const BitmapHeader* h, uint32_t u1, uint32_t u2) {
    Loader* l = userLoader(u1, u2);
    l->header = *h;
    l->haveHeader = TRUE;
}

static void onBeginPalette(uint32_t u1, uint32_t u2) { userLoader(u1, u2)->paletteSize = 0; }

static void onPaletteColor(uint32_t r, uint32_t g, uint32_t b, uint32_t u1, uint32_t u2) {
    Loader* l = userLoader(u1, u2);
    if (l->paletteSize < 256) {
        l->palette[l->paletteSize][0] = (guchar)r;
        l->palette[l->paletteSize][1] = (guchar)g;
        l->palette[l->paletteSize][2] = (guchar)b;
        l->paletteSize++;
    }
}

static void onClosePalette(uint32_t u1, uint32_t u2) { (void)u1; (void)u2; }

/* The sample of `bits` bits at pixel x of a row (most significant first). */
static guint sampleAt(const uint8_t* row, size_t rowBytes, uint32_t x, uint32_t bits) {
    uint64_t bit = (uint64_t)x * bits;
    guint v = 0;
    for (uint32_t i = 0; i < bits; ++i, ++bit) {
        const size_t byte = (size_t)(bit >> 3);
        v = (v << 1) | (byte < rowBytes ? (row[byte] >> (7 - (bit & 7))) & 1u : 0u);
    }
    return v;
}

/* One delivered row into the pixbuf, as RGB. Rows of a call that ran out of
 * data are left out: the call is done again. */
static void onRow(const uint8_t* row, uint32_t u1, uint32_t u2) {
    Loader* l = userLoader(u1, u2);
    const BitmapHeader* h = &l->header;
    l->pixelsDelivered += h->width;
    if (l->starved || l->pixbuf == NULL) {
        l->callRows++;
        return;
    }
    const guint index = l->rowsDone + l->callRows;
    l->callRows++;
    if (index >= h->height) return;
    const guint y = (h->flags & kBitmapBottomUpRows) ? h->height - 1 - index : index;
    guchar* out = gdk_pixbuf_get_pixels(l->pixbuf) + (gsize)y * gdk_pixbuf_get_rowstride(l->pixbuf);
    const uint32_t w = h->width, bits = h->bitsPerPixel;
    const size_t rowBytes = ((size_t)w * bits + 7) / 8;
    const gboolean whiteIsZero = (h->flags & kBitmapWhiteIsZero) != 0;
    if (h->flags & kBitmapBiLevel) {
        for (uint32_t x = 0; x < w; ++x) {
            const gboolean white = sampleAt(row, rowBytes, x, 1) != (guint)whiteIsZero;
            memset(out + 3 * x, white ? 255 : 0, 3);
        }
    } else if (h->flags & kBitmapPaletted) {
        for (uint32_t x = 0; x < w; ++x) {
            const guint v = sampleAt(row, rowBytes, x, bits);
            if (v < l->paletteSize) memcpy(out + 3 * x, l->palette[v], 3);
            else memset(out + 3 * x, 0, 3);
        }
    } else if (h->flags & kBitmapRgb24) {
        memcpy(out, row, (size_t)w * 3);
    } else {
        const guint top = (1u << bits) - 1;
        for (uint32_t x = 0; x < w; ++x) {
            guint v = sampleAt(row, rowBytes, x, bits);
            if (whiteIsZero) v = top - v;
            memset(out + 3 * x, (int)((v * 255 + top / 2) / top), 3);
        }
    }
}

/* Delivered rows first to last (delivery order) made white again: rows a
 * call delivered after its fault. */
static void blankRows(Loader* l, guint first, guint last) {
    const BitmapHeader* h = &l->header;
    if (l->pixbuf == NULL) return;
    for (guint index = first; index < last && index < h->height; ++index) {
        const guint y = (h->flags & kBitmapBottomUpRows) ? h->height - 1 - index : index;
        memset(gdk_pixbuf_get_pixels(l->pixbuf) + (gsize)y * gdk_pixbuf_get_rowstride(l->pixbuf), 255,
               (size_t)h->width * 3);
    }
}

/* SOFileSeek64: the same buffer, positions of 64 bits (a BigTIFF past 4 GiB). */
static int32_t fileSeek64(HostFileHandle h, uint32_t origin, uint64_t offset, uint64_t* position,
                          uint32_t user1, uint32_t user2) {
    Loader* l = loaderOf(h);
    (void)user1;
    (void)user2;
    switch (origin) {
        case 0: l->pos = offset; break;
        case 1: l->pos += offset; break;
        case 2:
            if (!l->final) l->starved = TRUE; /* the size is not known yet */
            l->pos = (uint64_t)l->data->len + offset;
            break;
        default: return -1;
    }
    *position = l->pos;
    return 0;
}

/* ---- driving the filter -------------------------------------------------- */

static void setRoutine(Loader* l, uint32_t id, HostRoutine r) {
    ((void (*)(uint32_t, HostRoutine, InstanceRecord*))l->table[kSlotSetSoRtn])(id, r, l->rec);
}

static void dropInstance(Loader* l) {
    if (l->rec == NULL) return;
    if (l->opened)
        UTCallStreamClose((UTStreamCloseEntry)l->table[kSlotClose], &l->file.routines, l->rec, NULL);
    ((void (*)(uint32_t, uint32_t*, uint32_t))l->table[kSlotLocalDown])(0, &l->bound, 0);
    ((void (*)(InstanceRecord*))l->table[kSlotFree])(l->rec);
    l->rec = NULL;
    l->opened = FALSE;
    l->inSection = FALSE;
}

static gboolean newInstance(Loader* l) {
    l->rec = ((InstanceRecord * (*)(void)) l->table[kSlotAlloc])();
    if (l->rec == NULL) return FALSE;
    ((void (*)(uint32_t, uint32_t*, InstanceRecord*))l->table[kSlotLocalUp])(1, &l->bound, l->rec);
    setRoutine(l, kSOSignalBreak, (HostRoutine)onBreak);
    setRoutine(l, kSOSetSectionKind, (HostRoutine)onSectionKind);
    setRoutine(l, kSOReportError, (HostRoutine)onError);
    setRoutine(l, kSOSetBitmapHeader, (HostRoutine)onHeader);
    setRoutine(l, kSOBeginPalette, (HostRoutine)onBeginPalette);
    setRoutine(l, kSOAddPaletteColor, (HostRoutine)onPaletteColor);
    setRoutine(l, kSOClosePalette, (HostRoutine)onClosePalette);
    setRoutine(l, kSOPutRow, (HostRoutine)onRow);
    setRoutine(l, kSOFileSeek64, (HostRoutine)fileSeek64);
    const uintptr_t me = (uintptr_t)l;
    ((void (*)(uint32_t, uint32_t, InstanceRecord*))l->table[kSlotSetUser])(
        (uint32_t)me, (uint32_t)((uint64_t)me >> 32), l->rec);
    return TRUE;
}

static void beginCall(Loader* l) {
    l->starved = FALSE;
    l->pastEnd = FALSE;
    l->reported = 0;
    l->reportRow = 0;
    l->endCode = 0;
    l->callRows = 0;
}

static int16_t step(Loader* l, int slot) {
    return UTCallStreamStep((UTStreamStepEntry)l->table[slot], &l->file.routines, l->rec,
                            l->options, l->optionCount, NULL);
}

static void fail(Loader* l, int16_t status, const char* what) {
    if (l->failure != NULL) return;
    const char* text = UTStatusText(status);
    const gboolean unsupported = status == UT_STATUS_REFUSED || status == -7 ||
                                 (status >= 7 && status <= 13) || status == 18;
    l->failure = g_error_new(GDK_PIXBUF_ERROR,
                             unsupported ? GDK_PIXBUF_ERROR_UNKNOWN_TYPE : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                             "tjfilter: status %d%s%s%s%s (after %u rows)", status, text ? ": " : "",
                             text ? text : "", what ? ", " : "", what ? what : "", l->rowsDone);
    l->done = TRUE;
}

/* Gives up this try: the data ran out. */
static void starve(Loader* l) {
    dropInstance(l);
    const guint len = l->data->len;
    l->retryAt = len + MAX(len / 2, MIN_MORE_BYTES);
}

/* The first section's header: the pixbuf, made once. */
static gboolean prepare(Loader* l) {
    const BitmapHeader* h = &l->header;
    if (!l->haveHeader || h->width == 0 || h->height == 0) {
        fail(l, -2, "no picture in the first section");
        return FALSE;
    }
    const uint32_t bits = h->bitsPerPixel, f = h->flags;
    const uint32_t kind = (f & kBitmapBiLevel)    ? kBitmapBiLevel
                          : (f & kBitmapPaletted) ? kBitmapPaletted
                          : (f & kBitmapRgb24)    ? kBitmapRgb24
                                                  : f & kBitmapGreyScale;
    const gboolean layout = (kind == kBitmapBiLevel && bits == 1) ||
                            (kind == kBitmapPaletted && bits >= 1 && bits <= 8) ||
                            (kind == kBitmapRgb24 && bits == 24) ||
                            (kind == kBitmapGreyScale && bits >= 1 && bits <= 16);
    if (!layout) {
        fail(l, -1, "a pixel layout the loader does not convert");
        return FALSE;
    }
    if (l->pixbuf != NULL) return TRUE;
    gint w = (gint)h->width, hh = (gint)h->height;
    if (l->size_func && !l->sizeAsked) {
        l->sizeAsked = TRUE;
        l->size_func(&w, &hh, l->user_data);
        if (w == 0 || hh == 0) {  /* the caller wants only the size */
            l->done = TRUE;
            return FALSE;
        }
        /* A smaller size asked for (a thumbnail): the picture is decoded at
         * the largest reduction (8, 4 or 2) that still gives at least that
         * size, and the caller scales the rest. */
        const char* reduce = g_getenv("TJFILTER_PIXBUF_REDUCE");
        uint32_t f = reduce != NULL && strcmp(reduce, "0") == 0 ? 1 : 8;
        while (f > 1 && ((h->width + f - 1) / f < (uint32_t)w || (h->height + f - 1) / f < (uint32_t)hh)) f /= 2;
        if (f > 1) {
            l->options[3].value = f;
            l->optionCount = 4;
            l->again = TRUE;
            return FALSE;
        }
    }
    l->pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, (int)h->width, (int)h->height);
    if (l->pixbuf == NULL) {
        l->failure = g_error_new(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                                 "tjfilter: no memory for a %ux%u picture", h->width, h->height);
        l->done = TRUE;
        return FALSE;
    }
    gdk_pixbuf_fill(l->pixbuf, 0xFFFFFF00u);  /* rows never delivered stay white */
    char dpi[16];
    g_snprintf(dpi, sizeof dpi, "%u", h->xDpi);
    gdk_pixbuf_set_option(l->pixbuf, "x-dpi", dpi);
    g_snprintf(dpi, sizeof dpi, "%u", h->yDpi);
    gdk_pixbuf_set_option(l->pixbuf, "y-dpi", dpi);
    if (l->prepared_func) l->prepared_func(l->pixbuf, NULL, l->user_data);
    return TRUE;
}

/* Opens the stream and sets the first section up (again, after a try that
 * ran out of data: then back to the position taken before it). */
static gboolean setUp(Loader* l) {
    if (!newInstance(l)) {
        fail(l, -1, "no instance");
        return FALSE;
    }
    StreamInfo info;
    l->pos = 0;
    beginCall(l);
    int16_t s = UTCallStreamOpen((UTStreamOpenEntry)l->table[kSlotOpen], &l->file.routines,
                                 l->fileType, &info, l->rec, l->options, l->optionCount, NULL);
    l->opened = TRUE;
    if (l->starved) return starve(l), FALSE;
    if (s != 0) return fail(l, s, "opening the file"), FALSE;

    if (l->resume != NULL)
        ((void (*)(const void*, InstanceRecord*))l->table[kSlotSetData])(l->resume, l->rec);
    beginCall(l);
    l->haveHeader = FALSE;
    s = step(l, kSlotSection);
    if (l->starved) return starve(l), FALSE;
    if (s == 0 && l->pastEnd) s = -2;
    if (s != 0) return fail(l, s, "setting the picture up"), FALSE;
    if (!prepare(l)) {
        if (!l->again) return FALSE;
        l->again = FALSE;
        dropInstance(l);
        return setUp(l);
    }
    if (l->resume != NULL) {
        ((void (*)(const void*, InstanceRecord*))l->table[kSlotSetData])(l->resume, l->rec);
        beginCall(l);
        s = step(l, kSlotSeek);
        if (l->starved) return starve(l), FALSE;
        if (s != 0) return fail(l, s, "returning to a position"), FALSE;
    }
    l->inSection = TRUE;
    return TRUE;
}

/* Decodes as far as the data received go. */
static void advance(Loader* l) {
    if (l->done) return;
    if (!l->final && l->data->len < l->retryAt) return;
    if (!l->inSection && !setUp(l)) return;
    while (!l->done) {
        /* The position before the call, to return to if it runs out of data. */
        beginCall(l);
        step(l, kSlotTell);
        if (l->resume == NULL) l->resume = g_malloc(l->saveSize);
        ((void (*)(void*, InstanceRecord*))l->table[kSlotGetData])(l->resume, l->rec);

        beginCall(l);
        const int16_t s = step(l, kSlotRead);
        if (l->starved) {
            starve(l);
            return;
        }
        /* The rows kept: those before the filter's fault (the status came
         * before the row it names; an error report counts from where it
         * came). After damaged progressive scans every row is kept. */
        const gboolean coarse = s == kStatusDamagedScans;
        guint good = l->callRows;
        if (l->reported && !coarse) good = MIN(good, l->reportRow);
        const BitmapHeader* h = &l->header;
        if (good > h->height - MIN(l->rowsDone, h->height)) good = h->height - MIN(l->rowsDone, h->height);
        blankRows(l, l->rowsDone + good, l->rowsDone + l->callRows);
        if (good > 0 && l->updated_func) {
            const guint first = l->rowsDone, y = (h->flags & kBitmapBottomUpRows)
                                                     ? h->height - first - good : first;
            l->rowsDone += good;
            l->updated_func(l->pixbuf, 0, (int)y, (int)h->width, (int)good, l->user_data);
        } else {
            l->rowsDone += good;
        }
        if (coarse) {
            l->coarsened = s;  /* reported once every row has come */
        } else {
            if (s != 0) return fail(l, s, NULL);
            if (l->reported) return fail(l, -1, "the filter reported an error");
        }
        if (l->endCode != 0) {
            if (l->coarsened) return fail(l, l->coarsened, "every row from the scans before the damage");
            l->done = TRUE;
            return;
        }
        if (l->callRows == 0) return fail(l, -1, "the filter delivered no row");
    }
}

/* ---- the module's entry points -------------------------------------------- */

static uint16_t detectType(const guchar* b, guint n) {
    if (n >= 2 && ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))) return kFileTypeTiff;
    if (n >= 4 && b[0] == 0xC5 && b[1] == 0xD0 && b[2] == 0xD3 && b[3] == 0xC6)
        return kFileTypeTiffBehindHeader;
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xD8) return kFileTypeJfif;
    if (n >= 73 && memcmp(b + 65, "JPEG8BIM", 8) == 0) return kFileTypeJfif;
    return 0;
}

static gpointer beginLoad(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                          GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
    (void)error;
    Loader* l = g_new0(Loader, 1);
    l->file.routines.close = fileClose;
    l->file.routines.read = fileRead;
    l->file.routines.seek = fileSeek;
    l->file.routines.tell = fileTell;
    l->file.routines.open = fileOpen;
    l->file.loader = l;
    l->size_func = size_func;
    l->prepared_func = prepared_func;
    l->updated_func = updated_func;
    l->user_data = user_data;
    l->data = g_byte_array_new();
    l->options[0].option = kOptionRefuseLzw;
    l->options[1].option = kOptionRefuseJfif;
    /* Fax pages as libtiff-based loaders show them: by PhotometricInterpretation. */
    l->options[2].option = kOptionFaxPhotometric;
    l->options[2].value = 1;
    l->options[3].option = kOptionReduction;
    l->optionCount = 3;
    VwGetRtns(l->table, 29);
    ((int32_t (*)(void*, uint32_t, uint32_t))l->table[kSlotGetInfo])(&l->saveSize, 1, 0);
    return l;
}

static gboolean loadIncrement(gpointer context, const guchar* buf, guint size, GError** error) {
    Loader* l = context;
    if (l->done) return l->failure == NULL ? TRUE : (g_propagate_error(error, g_error_copy(l->failure)), FALSE);
    g_byte_array_append(l->data, buf, size);
    if (l->fileType == 0) {
        if (l->data->len < 80) return TRUE;  /* enough to tell the type */
        l->fileType = detectType(l->data->data, l->data->len);
        if (l->fileType == 0) {
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                                "tjfilter: not a TIFF or JFIF file");
            l->done = TRUE;
            l->failure = g_error_copy(*error);
            return FALSE;
        }
    }
    advance(l);
    if (l->failure != NULL) {
        g_propagate_error(error, g_error_copy(l->failure));
        return FALSE;
    }
    return TRUE;
}

/* One line of what the load cost, to TJFILTER_PIXBUF_LOG's file. */
static void logWork(const Loader* l) {
    const char* path = g_getenv("TJFILTER_PIXBUF_LOG");
    if (path == NULL || *path == 0) return;
    FILE* f = fopen(path, "a");
    if (f == NULL) return;
    const uint32_t reduction = l->optionCount > 3 && l->options[3].value > 1 ? l->options[3].value : 1;
    fprintf(f, "tjfilter-pixbuf: size %ux%u reduction %u rows %llu pixels %llu bytes-read %llu\n",
            l->haveHeader ? l->header.width : 0u, l->haveHeader ? l->header.height : 0u, reduction,
            (unsigned long long)l->rowsDone, (unsigned long long)l->pixelsDelivered,
            (unsigned long long)l->bytesRead);
    fclose(f);
}

static gboolean stopLoad(gpointer context, GError** error) {
    Loader* l = context;
    gboolean ok = TRUE;
    l->final = TRUE;
    if (!l->done && l->fileType == 0) {
        l->fileType = detectType(l->data->data, l->data->len);
        if (l->fileType == 0) {
            l->failure = g_error_new_literal(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                                             "tjfilter: not a TIFF or JFIF file");
            l->done = TRUE;
        }
    }
    advance(l);
    if (l->failure != NULL) {
        g_propagate_error(error, l->failure);
        l->failure = NULL;
        ok = FALSE;
    } else if (l->pixbuf == NULL && l->size_func != NULL && l->done) {
        ok = TRUE;  /* the caller asked for the size only */
    } else if (l->pixbuf == NULL) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            "tjfilter: the file ends before its picture");
        ok = FALSE;
    }
    dropInstance(l);
    logWork(l);
    if (l->pixbuf) g_object_unref(l->pixbuf);
    g_free(l->resume);
    g_byte_array_unref(l->data);
    g_free(l);
    return ok;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->begin_load = beginLoad;
    module->stop_load = stopLoad;
    module->load_increment = loadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    static GdkPixbufModulePattern signature[] = {
        {"MM *", "  z ", 100},  /* big-endian TIFF: 4D 4D 00 2A */
        {"II* ", "   z", 100},  /* little-endian TIFF: 49 49 2A 00 */
        {"\xff\xd8\xff", NULL, 100},
        {"\xc5\xd0\xd3\xc6", NULL, 100},
        {NULL, NULL, 0}};
    /* image/x-eps: EPS files with a TIFF preview (the filter reads the preview). */
    static gchar* mime_types[] = {"image/tiff", "image/jpeg", "image/x-eps", NULL};
    static gchar* extensions[] = {"tif", "tiff", "jpg", "jpeg", "jpe", "jfif", "eps", NULL};
    info->name = "tjfilter";
    info->signature = signature;
    info->description = "TIFF and JPEG through tjfilter";
    info->mime_types = mime_types;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = "other";
}
