/*
 * libnebo_ut: the stand-in for the host's utility library. The filter
 * imports UTGetGlobalOption and UTBailOut from it; hosts set options here.
 *
 * UTBailOut aborts the filter call in progress by throwing UTBailOutError.
 * The host layer catches it around every entry-point call (host/driver),
 * so control returns to the host's call. The filter only bails out before
 * it allocates in that call, or with its allocations owned by the instance
 * record, which the stream's close releases, so nothing leaks.
 */
#pragma once

#include <cstdint>

#include "base/filter.h"

struct UTBailOutError {
    uint32_t code;
};

extern "C" {
__attribute__((visibility("default"))) void UTSetGlobalOption(uint32_t option, uint32_t value);
__attribute__((visibility("default"))) void UTClearGlobalOption(uint32_t option);
}
