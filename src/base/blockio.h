/*
 * Block I/O over the host's file handle: the only way the filter reads.
 * Results follow the filter's convention (0 or -1); counts are 16-bit.
 */
#pragma once

#include <cstdint>

#include "base/filter.h"

int32_t VwBlockRead(HostFileHandle handle, void* destination, uint32_t count,
                    uint16_t* bytesRead);
// Reads count bytes (in pieces of at most 65535), asking the host again for
// the rest after a short read, since a host may deliver a long read in
// pieces; only a read that delivers nothing (the end of the file) ends it
// early. 0, or -1 as soon as a read fails, whatever it delivered;
// *bytesRead receives the bytes delivered in all.
int32_t ReadFully(HostFileHandle handle, void* destination, uint32_t count, uint32_t* bytesRead);
int32_t VwBlockSeek(HostFileHandle handle, uint32_t offset, uint32_t origin);
int32_t VwBlockTell(HostFileHandle handle);
int32_t VwBlockClose(HostFileHandle handle);
// Returns the new handle, or -1 (as an integer) when neither open succeeds.
intptr_t VwBlockOpen(HostFileHandle handle, const char* name, uint32_t ignored);
