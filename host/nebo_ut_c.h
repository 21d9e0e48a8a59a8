/*
 * libnebo_ut for hosts written in C, or driven through a foreign-function
 * interface such as Python's ctypes. Valid C and C++.
 *
 * UTBailOut ends the filter call in progress by throwing a C++ exception.
 * It must never unwind through the frames of a C host or of an interpreter,
 * so such a host calls the stream entry points through UTCallStreamOpen,
 * UTCallStreamStep and UTCallStreamClose: each calls the entry point it is
 * given, catches the bail-out and returns it as the status -code (-270 for
 * a refusal by a host option), with the code in *bailCode. The exception
 * never leaves the utility library.
 *
 * The guarded calls also carry options of their own: while one runs,
 * UTGetGlobalOption on that thread answers from that list before the
 * global store, so streams with different host options can decode in
 * parallel threads.
 */
#ifndef TJFILTER_NEBO_UT_C_H
#define TJFILTER_NEBO_UT_C_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UT_EXPORT __attribute__((visibility("default")))

/* The entry points' shapes (VwStreamOpenRtn, VwStreamStepRtn and
 * VwStreamCloseRtn of the filter's header). */
struct HostFileRoutines;
struct StreamInfo;
struct InstanceRecord;
typedef int16_t (*UTStreamOpenEntry)(struct HostFileRoutines* file, uint32_t fileTypeId,
                                     uint32_t ignored, struct StreamInfo* info,
                                     struct InstanceRecord* rec);
typedef int16_t (*UTStreamStepEntry)(struct HostFileRoutines* file, struct InstanceRecord* rec);
typedef void (*UTStreamCloseEntry)(struct HostFileRoutines* file, struct InstanceRecord* rec);

/* One host option for the duration of a guarded call. */
typedef struct UTOption {
    uint32_t option;
    uint32_t value;
} UTOption;

/* The status a guarded call returns for UTBailOut(270). */
#define UT_STATUS_REFUSED (-270)

/* The global option store (every thread, every stream). */
UT_EXPORT void UTSetGlobalOption(uint32_t option, uint32_t value);
UT_EXPORT void UTClearGlobalOption(uint32_t option);

/* Guarded calls. options may be null when optionCount is 0; bailCode may be
 * null. A bail-out returns -code (at most 32767) and stores code. */
UT_EXPORT int16_t UTCallStreamOpen(UTStreamOpenEntry entry, struct HostFileRoutines* file,
                                   uint32_t fileTypeId, struct StreamInfo* info,
                                   struct InstanceRecord* rec, const UTOption* options,
                                   uint32_t optionCount, uint32_t* bailCode);
UT_EXPORT int16_t UTCallStreamStep(UTStreamStepEntry entry, struct HostFileRoutines* file,
                                   struct InstanceRecord* rec, const UTOption* options,
                                   uint32_t optionCount, uint32_t* bailCode);
UT_EXPORT int16_t UTCallStreamClose(UTStreamCloseEntry entry, struct HostFileRoutines* file,
                                    struct InstanceRecord* rec, uint32_t* bailCode);

/* What a status of the stream entry points (or UT_STATUS_REFUSED) means, in
 * a few words for a host's message; null for a status without a text. */
UT_EXPORT const char* UTStatusText(int32_t status);

#undef UT_EXPORT

#ifdef __cplusplus
}
#endif

#endif /* TJFILTER_NEBO_UT_C_H */
