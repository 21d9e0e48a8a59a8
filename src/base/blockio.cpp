/* Block I/O: the host file handle's routines in the filter's conventions. */
#include "base/blockio.h"

#include <cstring>

int32_t VwBlockRead(HostFileHandle handle, void* destination, uint32_t count,
                    uint16_t* bytesRead) {
    uint32_t got = 0;
    int32_t status = handle->read(handle, destination, count & 0xFFFFu, &got);
    *bytesRead = static_cast<uint16_t>(got);
    return status == 0 ? 0 : -1;
}

int32_t ReadFully(HostFileHandle handle, void* destination, uint32_t count, uint32_t* bytesRead) {
    auto* to = static_cast<uint8_t*>(destination);
    uint32_t done = 0;
    int32_t status = 0;
    while (done < count) {
        const uint32_t left = count - done;
        uint16_t got = 0;
        status = VwBlockRead(handle, to + done, left < 0xFFFFu ? left : 0xFFFFu, &got);
        done += got;
        if (status != 0 || got == 0) break;
    }
    *bytesRead = done;
    return status;
}

int32_t VwBlockSeek(HostFileHandle handle, uint32_t offset, uint32_t origin) {
    return handle->seek(handle, origin & 0xFFFFu, offset) == 0 ? 0 : -1;
}

int32_t VwBlockTell(HostFileHandle handle) {
    uint32_t position = 0;
    if (handle->tell(handle, &position) != 0) return -1;
    return static_cast<int32_t>(position);
}

int32_t VwBlockClose(HostFileHandle handle) {
    handle->close(handle);
    return 0;
}

intptr_t VwBlockOpen(HostFileHandle handle, const char* name, uint32_t /*ignored*/) {
    if (name == nullptr || name[0] == '\0') return -1;
    HostFileHandle opened = nullptr;
    if (handle->open(&opened, 1, name, 1) == 0) return reinterpret_cast<intptr_t>(opened);

    // Retry with the directory part removed: the text after the last
    // '\\', '/' or ':' (the whole name when the only separator leads it).
    size_t end = std::strlen(name);
    size_t i = end;
    while (i > 0 && name[i] != '\\' && name[i] != '/' && name[i] != ':') --i;
    const char* base = (i > 0) ? name + i + 1 : name;

    HostOpenRecord request{};
    request.fromHandle = handle;
    // A base name too long for the record is refused rather than cut, so a
    // different file is never opened by accident.
    size_t len = std::strlen(base);
    if (len >= sizeof request.name) return -1;
    std::memcpy(request.name, base, len + 1);
    if (handle->open(&opened, 9, &request, 1) == 0) return reinterpret_cast<intptr_t>(opened);
    return -1;
}
