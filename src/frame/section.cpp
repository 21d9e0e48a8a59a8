/* Section set-up. */
#include "frame/filter.h"
#include "frame/instance.h"

extern "C" int16_t VwStreamSection(HostFileHandle file, InstanceRecord* rec) {
    rec->work.fileHandle = file;
    return -2;
}
