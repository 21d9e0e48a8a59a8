/* Compiled as C with -Wpedantic -Werror: the chief header must serve a C host. */
#include "base/filter.h"

static int32_t on_break(uint32_t code, uint32_t zero, uint32_t u1, uint32_t u2) {
    (void)zero; (void)u1; (void)u2;
    return code == kBreakRowDone ? 0 : 1;
}

int c_host_check(void);
int c_host_check(void) {
    FilterRoutine table[kRoutineTableMaxSlots];
    InstanceRecord* rec;
    uint32_t bound = 0;
    uint16_t size = 0;
    VwGetRtns(table, 29);
    rec = VwAllocProc();
    if (rec == 0) return 1;
    VwLocalUp(1, &bound, rec);
    VwSetSoRtn(kSOSignalBreak, (HostRoutine)on_break, rec);
    VwSetUser(1, 2, rec);
    VwGetInfo(&size, 1, 0);
    VwLocalDown(0, &bound, 0);
    VwFreeProc(rec);
    return VwTiffId[0].fileTypeId == kFileTypeTiff ? 0 : 1;
}
