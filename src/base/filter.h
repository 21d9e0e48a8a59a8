/*
 * tjfilter: the public interface of the TIFF and JFIF reading filter.
 *
 * A host loads libtjfilter.so, asks VwGetRtns for the entry table, allocates
 * one instance record per open stream, installs its callback routines and
 * two user words, then drives the stream through open, section, read,
 * tell/seek and close. This header is valid C and C++.
 */
#ifndef TJFILTER_FILTER_H
#define TJFILTER_FILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TJFILTER_BUILDING)
#define TJ_EXPORT __attribute__((visibility("default")))
#else
#define TJ_EXPORT
#endif

/* File types the filter reads. */
enum {
    kFileTypeTiff = 1501,
    kFileTypeTiffBehindHeader = 1504,
    kFileTypeJfif = 1535
};

/* Host routine identifiers the filter calls. */
enum {
    kSOSignalBreak = 5,
    kSOSetSectionKind = 18,
    kSOReportError = 20,
    kSOSetBitmapHeader = 26,
    kSOBeginPalette = 27,
    kSOAddPaletteColor = 28,
    kSOClosePalette = 29,
    kSOPutRow = 30,
    /* Optional: a host whose files may lie past 4 GiB installs it; without
       it, offsets at or above 4 GiB are refused (status 26). */
    kSOFileSeek64 = 31,
    kHostRoutineCount = 118
};

/* Break codes passed to SOSignalBreak. */
enum {
    kBreakRowDone = 8,
    kBreakSectionFollows = 3,
    kBreakStreamDone = 2
};

/* Host options read through UTGetGlobalOption. */
enum {
    kOptionRefuseLzw = 273246,
    kOptionRefuseJfif = 273247,
    /* Worker threads that decode the strips after the one being delivered
       (0 or absent: none). */
    kOptionReadAheadWorkers = 273248,
    /* Nonzero: fax (CCITT-coded) images take PhotometricInterpretation as
       other images do, as libtiff reads them (with BlackIsZero a white run
       shows black). Absent or 0: the code colours are absolute (a white
       run is white whatever PhotometricInterpretation says). */
    kOptionFaxPhotometric = 273249,
    /* Nonzero: RGB and grey images with an alpha sample (ExtraSamples 1 or
       2) are delivered with it, as RGBA (32 bits a pixel) or grey and alpha
       (16 bits) rows, the header's flags saying kBitmapAlpha (and
       kBitmapAlphaPremultiplied for associated alpha). 0 or absent: the
       alpha sample is dropped, as every other extra sample is. */
    kOptionDeliverAlpha = 273250,
    /* Previews: 2, 4 or 8 delivers every section at 1/2, 1/4 or 1/8 of its
       size each way (absent or any other value: full size). */
    kOptionReduction = 273251,
    /* Nonzero: the host wants the sections' descriptions only. Every read
       of an image that was set up ends it at once, without decoding a row
       (break 3 or 2 follows); a refused image still returns its status. */
    kOptionDescribeOnly = 273256,
    /* Nonzero: every section's header also says what the file stores, in
       its reserved words (kStoredKind* below); 0 or absent: they stay 0. */
    kOptionDescribeStored = 273257,
    kBailOutRefused = 270
};

/* The per-stream record. Hosts get it from VwAllocProc and never look inside. */
typedef struct InstanceRecord InstanceRecord;

/*
 * The host's file object. A handle points at an object whose leading words
 * are these routines; words 2 and 5 are not used by the filter.
 */
typedef struct HostFileRoutines HostFileRoutines;
typedef HostFileRoutines* HostFileHandle;

typedef int32_t (*HostCloseRtn)(HostFileHandle handle);
typedef int32_t (*HostReadRtn)(HostFileHandle handle, void* destination,
                               uint32_t count, uint32_t* bytesRead);
typedef int32_t (*HostUnusedRtn)(void);
typedef int32_t (*HostSeekRtn)(HostFileHandle handle, uint32_t origin,
                               uint32_t offset);
typedef int32_t (*HostTellRtn)(HostFileHandle handle, uint32_t* position);
/* kind 1: name is a NUL-terminated file name; kind 9: name is a HostOpenRecord. */
typedef int32_t (*HostOpenRtn)(HostFileHandle* newHandle, uint32_t kind,
                               const void* name, uint32_t one);

struct HostFileRoutines {
    HostCloseRtn close;   /* word 0 */
    HostReadRtn read;     /* word 1 */
    HostUnusedRtn unused2;
    HostSeekRtn seek;     /* word 3 */
    HostTellRtn tell;     /* word 4 */
    HostUnusedRtn unused5;
    HostOpenRtn open;     /* word 6 */
};

/* Open request of kind 9: retry with the base name beside the given file. */
typedef struct HostOpenRecord {
    HostFileHandle fromHandle; /* the handle the request comes from */
    char name[256];
} HostOpenRecord;

/* What VwStreamOpen tells the host about the stream. */
typedef struct StreamInfo {
    uint32_t kind;      /* 4 */
    uint32_t flags;     /* 0x00010100 */
    char typeName[44];  /* NUL-terminated type name */
} StreamInfo;

/* Flag bits of BitmapHeader.flags. */
enum {
    kBitmapBottomUpRows = 1,
    kBitmapGreyScale = 2,
    kBitmapBiLevel = 4,
    kBitmapPaletted = 8,
    kBitmapRgb24 = 16,
    kBitmapWhiteIsZero = 64,
    /* The image holds floating-point samples: each delivered sample is
       floor(v x 255 + 0.5) of its value v, below 0 (and NaN) 0, above 1 255. */
    kBitmapFromFloat = 256,
    /* Each pixel ends with an alpha byte (host option kOptionDeliverAlpha):
       RGBA or grey and alpha; 255 opaque. */
    kBitmapAlpha = 512,
    /* With kBitmapAlpha: the colour is premultiplied by the alpha
       (associated alpha, ExtraSamples 1); without it the alpha is
       unassociated (ExtraSamples 2). */
    kBitmapAlphaPremultiplied = 1024
};

/*
 * What a section stores, in BitmapHeader.reserved when the host sets
 * kOptionDescribeStored:
 *   reserved[0]: the TIFF Compression (bits 0-15) and PhotometricInterpretation
 *                (bits 16-31), both 0 for a JFIF file;
 *   reserved[1]: BitsPerSample (its first value, bits 0-15) and
 *                SamplesPerPixel (bits 16-31), for JPEG streams the
 *                frame's precision and components;
 *   reserved[2]: SampleFormat (bits 0-7), PlanarConfiguration (bits 8-11),
 *                Predictor (bits 12-15), the first ExtraSamples value plus
 *                one when the pixels have extra samples (bits 16-23, 0 when
 *                they have none), the colours of a JPEG stream
 *                (bits 24-27, kStoredJpeg*, 0 for data that are not JPEG),
 *                kStoredJpegProgressive and kStoredKindFilled.
 * TIFF fields that are absent read as their defaults.
 */
enum {
    kStoredJpegGrey = 1,
    kStoredJpegYCbCr = 2,
    kStoredJpegRgb = 3,
    kStoredJpegCmyk = 4,
    kStoredJpegYcck = 5
};
#define kStoredJpegProgressive 0x10000000u
#define kStoredKindFilled 0x80000000u

/* The description of one section's bitmap (52 bytes). */
typedef struct BitmapHeader {
    uint32_t size;
    uint32_t flags;
    uint32_t width;
    uint32_t height;
    uint32_t bandWidth;
    uint32_t bandRows;
    uint32_t bitsPerPixel;
    uint32_t planes;
    uint32_t xDpi;
    uint32_t yDpi;
    uint32_t reserved[3];
} BitmapHeader;

/* One row of the exported file-type table (44 bytes). */
typedef struct FileTypeEntry {
    uint16_t fileTypeId;
    uint8_t attribute;
    char typeName[41];
} FileTypeEntry;

/*
 * Host routines. Every call passes the two user words last. Slots hold a
 * generic pointer; the filter calls each slot with the type below.
 */
typedef void (*HostRoutine)(void);
typedef int32_t (*SOSignalBreakRtn)(uint32_t code, uint32_t zero,
                                    uint32_t user1, uint32_t user2);
typedef void (*SOSetSectionKindRtn)(uint32_t kind, uint32_t a, uint32_t b,
                                    uint32_t user1, uint32_t user2);
typedef void (*SOReportErrorRtn)(uint32_t code, uint32_t user1, uint32_t user2);
typedef void (*SOSetBitmapHeaderRtn)(const BitmapHeader* header,
                                     uint32_t user1, uint32_t user2);
typedef void (*SOBeginPaletteRtn)(uint32_t user1, uint32_t user2);
typedef void (*SOAddPaletteColorRtn)(uint32_t red, uint32_t green,
                                     uint32_t blue, uint32_t user1,
                                     uint32_t user2);
typedef void (*SOClosePaletteRtn)(uint32_t user1, uint32_t user2);
typedef void (*SOPutRowRtn)(const uint8_t* row, uint32_t user1, uint32_t user2);
/*
 * The 64-bit seek of the host's file handle: moves the file's position to
 * `offset` bytes from the start (origin 0), the current position (origin 1)
 * or the end (origin 2) and stores the position reached in *position (so
 * origin 1 or 2 with offset 0 tells the position or the size). 0 on
 * success. Reads then go on through the handle's own read routine.
 */
typedef int32_t (*SOFileSeek64Rtn)(HostFileHandle file, uint32_t origin, uint64_t offset,
                                   uint64_t* position, uint32_t user1, uint32_t user2);

/* Stream entry points. */
typedef int16_t (*VwStreamOpenRtn)(HostFileHandle file, uint32_t fileTypeId,
                                   uint32_t ignored, StreamInfo* info,
                                   InstanceRecord* rec);
typedef int16_t (*VwStreamStepRtn)(HostFileHandle file, InstanceRecord* rec);
typedef void (*VwStreamCloseRtn)(HostFileHandle file, InstanceRecord* rec);

/* The routine table VwGetRtns fills: up to 32 slots, by interface version. */
typedef void (*FilterRoutine)(void);
enum { kRoutineTableMaxSlots = 32 };
typedef FilterRoutine FilterRoutineTable[kRoutineTableMaxSlots];

TJ_EXPORT void VwGetRtns(FilterRoutine* table, uint32_t version);
TJ_EXPORT InstanceRecord* VwAllocProc(void);
TJ_EXPORT void VwFreeProc(InstanceRecord* rec);
TJ_EXPORT void VwLocalUp(uint32_t value, uint32_t* place, InstanceRecord* rec);
TJ_EXPORT void VwLocalDown(uint32_t value, uint32_t* place, uint32_t ignored);
TJ_EXPORT void VwSetSoRtn(uint32_t identifier, HostRoutine routine,
                          InstanceRecord* rec);
TJ_EXPORT void VwSetUser(uint32_t word1, uint32_t word2, InstanceRecord* rec);
/*
 * An allocation gate of the record: asked before every allocation the
 * filter makes for the record's streams (or asks a library to make), with
 * the bytes wanted and the user pointer; a nonzero answer refuses it, and
 * the filter goes on as when memory is exhausted. For hosts that bound or
 * test a stream's memory. A record bound by VwLocalUp has none (all are
 * allowed); VwStreamOpen and VwStreamClose leave the gate in place.
 */
typedef int32_t (*FilterAllocGate)(uint64_t bytes, void* user);
TJ_EXPORT void VwSetAllocGate(FilterAllocGate gate, void* user, InstanceRecord* rec);
TJ_EXPORT int32_t VwGetInfo(void* destination, uint32_t item, uint32_t ignored);
TJ_EXPORT void VwGetData(void* destination, InstanceRecord* rec);
TJ_EXPORT void VwSetData(const void* source, InstanceRecord* rec);
TJ_EXPORT void VwStreamReadRecord(uint32_t a, uint32_t b, uint32_t c);
TJ_EXPORT void VwDoSpecial(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                           uint32_t e, uint32_t f);
TJ_EXPORT void VwGetSectionData(uint32_t a, uint32_t b);
TJ_EXPORT void VwSetSectionData(uint32_t a, uint32_t b);
TJ_EXPORT int32_t SODummy(void);

TJ_EXPORT int16_t VwStreamOpen(HostFileHandle file, uint32_t fileTypeId,
                               uint32_t ignored, StreamInfo* info,
                               InstanceRecord* rec);
TJ_EXPORT int16_t VwStreamSection(HostFileHandle file, InstanceRecord* rec);
TJ_EXPORT int16_t VwStreamRead(HostFileHandle file, InstanceRecord* rec);
TJ_EXPORT int16_t VwStreamTell(HostFileHandle file, InstanceRecord* rec);
TJ_EXPORT int16_t VwStreamSeek(HostFileHandle file, InstanceRecord* rec);
TJ_EXPORT void VwStreamClose(HostFileHandle file, InstanceRecord* rec);

/*
 * Copies one row of an RGB image with extra samples, keeping the first three
 * samples of every pixel (the image description record gives the layout).
 */
struct Imag;
TJ_EXPORT void DoSpecialRowCopy(const struct Imag* imag, uint8_t* destination,
                                const uint8_t* source);

/* The exported read-only tables. */
struct VwTiffInitTables;
TJ_EXPORT extern const FileTypeEntry VwTiffId[3];
TJ_EXPORT extern const struct VwTiffInitTables VwTiffInit;

/* The host utility library (libnebo_ut) the filter imports from. */
int32_t UTGetGlobalOption(uint32_t option, uint32_t* value, uint32_t* size);
void UTBailOut(uint32_t code);

#ifdef __cplusplus
}
#endif

#endif /* TJFILTER_FILTER_H */
