/* Stream open and close. */
#include <cstring>

#include "data/tables.h"
#include "frame/filter.h"
#include "frame/instance.h"

extern "C" int16_t VwStreamOpen(HostFileHandle file, uint32_t fileTypeId, uint32_t /*ignored*/,
                                StreamInfo* info, InstanceRecord* rec) {
    std::memset(&rec->save, 0, sizeof rec->save);
    std::memset(&rec->work, 0, sizeof rec->work);
    info->kind = 4;
    info->flags = 0x00010100;
    rec->work.fileTypeId = static_cast<uint16_t>(fileTypeId);
    rec->work.fileHandle = file;
    const char* name = rec->work.fileTypeId == 1535 ? VwTiffId[2].typeName : VwTiffId[0].typeName;
    std::strcpy(info->typeName, name);
    return -2;
}

extern "C" void VwStreamClose(HostFileHandle /*file*/, InstanceRecord* /*rec*/) {}
