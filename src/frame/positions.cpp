/* Positions: tell and seek. */
#include "frame/filter.h"
#include "frame/instance.h"

extern "C" int16_t VwStreamTell(HostFileHandle /*file*/, InstanceRecord* /*rec*/) { return 0; }

extern "C" int16_t VwStreamSeek(HostFileHandle file, InstanceRecord* rec) {
    rec->work.fileHandle = file;
    return 0;
}
