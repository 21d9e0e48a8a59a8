/*
 * print_sections: a minimal tjfilter host in C. It loads the filter with
 * dlopen, opens each file named on the command line through a file handle
 * of its own, and prints the bitmap header of every section. The stream
 * entry points are called through the utility library's guarded calls, so a
 * refusal by a host option (a C++ exception inside the filter) comes back
 * as the status -270 instead of unwinding through this program's frames.
 *
 *   print_sections [--type 1501|1504|1535] FILE...
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tjfilter/filter.h"
#include "tjfilter/nebo_ut_c.h"

/* The host's file object: the routines come first, then our own state. */
typedef struct {
    HostFileRoutines routines;
    FILE* fp;
} ExampleFile;

static int32_t file_close(HostFileHandle h) { (void)h; return 0; }
static int32_t file_read(HostFileHandle h, void* dst, uint32_t n, uint32_t* got) {
    ExampleFile* f = (ExampleFile*)h;
    *got = (uint32_t)fread(dst, 1, n, f->fp);
    return ferror(f->fp) ? -1 : 0;
}
static int32_t file_seek(HostFileHandle h, uint32_t origin, uint32_t offset) {
    ExampleFile* f = (ExampleFile*)h;
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    return fseek(f->fp, origin == 0 ? (long)offset : (long)(int32_t)offset, whence) == 0 ? 0 : -1;
}
static int32_t file_tell(HostFileHandle h, uint32_t* pos) {
    long p = ftell(((ExampleFile*)h)->fp);
    if (p < 0) return -1;
    *pos = (uint32_t)p;
    return 0;
}
static int32_t file_open(HostFileHandle* out, uint32_t kind, const void* name, uint32_t one) {
    (void)out; (void)kind; (void)name; (void)one;
    return -1; /* this host opens no further files */
}

/* What the host routines record; the user words carry its index. */
typedef struct {
    int done;
    uint32_t lastBreak;
    unsigned long rows;
    int errors;
} HostState;
static HostState states[1];

static int32_t on_break(uint32_t code, uint32_t zero, uint32_t u1, uint32_t u2) {
    (void)zero; (void)u2;
    states[u1].lastBreak = code;
    if (code == kBreakSectionFollows || code == kBreakStreamDone) states[u1].done = 1;
    return 0;
}
static void on_row(const uint8_t* row, uint32_t u1, uint32_t u2) {
    (void)row; (void)u2;
    states[u1].rows++;
}
static void on_error(uint32_t code, uint32_t u1, uint32_t u2) {
    (void)code; (void)u2;
    states[u1].errors++;
}
static void on_header(const BitmapHeader* h, uint32_t u1, uint32_t u2) {
    (void)u1; (void)u2;
    printf("  header: %ux%u, %u bits per pixel, flags 0x%x, %ux%u dpi, band of %u rows\n",
           h->width, h->height, h->bitsPerPixel, h->flags, h->xDpi, h->yDpi, h->bandRows);
}

int main(int argc, char** argv) {
    void* lib = dlopen(TJFILTER_PATH, RTLD_NOW);
    FilterRoutine t[kRoutineTableMaxSlots];
    void (*getRtns)(FilterRoutine*, uint32_t);
    uint32_t type = 0;
    int i, rc = 0;
    if (!lib) {
        fprintf(stderr, "cannot load %s: %s\n", TJFILTER_PATH, dlerror());
        return 1;
    }
    *(void**)&getRtns = dlsym(lib, "VwGetRtns");
    getRtns(t, 29);
    for (i = 1; i < argc; ++i) {
        ExampleFile f;
        InstanceRecord* rec;
        StreamInfo info;
        uint32_t bound = 0;
        int section = 0;
        int16_t status;
        unsigned char magic[2] = {0, 0};
        if (strcmp(argv[i], "--type") == 0 && i + 1 < argc) {
            type = (uint32_t)atoi(argv[++i]);
            continue;
        }
        f.fp = fopen(argv[i], "rb");
        if (!f.fp) {
            fprintf(stderr, "%s: cannot open\n", argv[i]);
            rc = 1;
            continue;
        }
        f.routines.close = file_close;
        f.routines.read = file_read;
        f.routines.unused2 = 0;
        f.routines.seek = file_seek;
        f.routines.tell = file_tell;
        f.routines.unused5 = 0;
        f.routines.open = file_open;
        if (fread(magic, 1, 2, f.fp) != 2) magic[0] = 0;
        fseek(f.fp, 0, SEEK_SET);

        rec = ((InstanceRecord * (*)(void)) t[10])();
        ((void (*)(uint32_t, uint32_t*, InstanceRecord*))t[8])(1, &bound, rec);
        ((void (*)(uint32_t, HostRoutine, InstanceRecord*))t[13])(kSOSignalBreak, (HostRoutine)on_break, rec);
        ((void (*)(uint32_t, HostRoutine, InstanceRecord*))t[13])(kSOPutRow, (HostRoutine)on_row, rec);
        ((void (*)(uint32_t, HostRoutine, InstanceRecord*))t[13])(kSOReportError, (HostRoutine)on_error, rec);
        ((void (*)(uint32_t, HostRoutine, InstanceRecord*))t[13])(kSOSetBitmapHeader, (HostRoutine)on_header, rec);
        ((void (*)(uint32_t, uint32_t, InstanceRecord*))t[12])(0, 0, rec);

        status = UTCallStreamOpen((UTStreamOpenEntry)t[0], &f.routines,
                                  type ? type : (magic[0] == 0xFF ? kFileTypeJfif : kFileTypeTiff),
                                  &info, rec, NULL, 0, NULL);
        printf("%s: \"%s\", open status %d\n", argv[i], info.typeName, status);
        if (status == 0) {
            do {
                memset(&states[0], 0, sizeof states[0]);
                printf(" section %d\n", ++section);
                if (UTCallStreamStep((UTStreamStepEntry)t[1], &f.routines, rec, NULL, 0, NULL) != 0) break;
                while (!states[0].done) {
                    unsigned long before = states[0].rows;
                    if (UTCallStreamStep((UTStreamStepEntry)t[2], &f.routines, rec, NULL, 0, NULL) != 0 &&
                        states[0].rows == before)
                        break;
                }
                printf("  %lu rows%s\n", states[0].rows, states[0].errors ? ", with errors" : "");
                if (states[0].errors) rc = 1;
            } while (states[0].done && states[0].lastBreak == kBreakSectionFollows && section < 1000);
        } else {
            rc = 1;
        }
        /* Closed after a failed open too: it may hold memory the filter took. */
        UTCallStreamClose((UTStreamCloseEntry)t[14], &f.routines, rec, NULL);
        ((void (*)(uint32_t, uint32_t*, uint32_t))t[9])(0, &bound, 0);
        ((void (*)(InstanceRecord*))t[11])(rec);
        fclose(f.fp);
    }
    dlclose(lib);
    return rc;
}
