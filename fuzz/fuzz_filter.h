/*
 * The filter library as the fuzz programs load it: once per process, with
 * dlopen, as a host does. libFuzzer sees the library's coverage because the
 * library is loaded during LLVMFuzzerInitialize, before the first input.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/driver.h"

namespace tjfuzz {

inline const std::shared_ptr<tjhost::Filter>& loadedFilter() {
    static const std::shared_ptr<tjhost::Filter> filter = [] {
        std::string error;
        auto f = tjhost::Filter::load(tjhost::Filter::defaultPath(), &error);
        if (!f) {
            std::fprintf(stderr, "cannot load the filter: %s\n", error.c_str());
            std::abort();
        }
        return f;
    }();
    return filter;
}

}  // namespace tjfuzz
