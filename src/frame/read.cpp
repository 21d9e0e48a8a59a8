/* Row delivery. */
#include "frame/filter.h"
#include "frame/instance.h"

extern "C" int16_t VwStreamRead(HostFileHandle file, InstanceRecord* rec) {
    rec->work.fileHandle = file;
    return -2;
}
