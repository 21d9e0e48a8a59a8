/*
 * The built filter, loaded once per test program with dlopen, as a host
 * loads it. A failed load is a test failure.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/driver.h"

namespace tjtest {

inline std::shared_ptr<tjhost::Filter> loadedFilter() {
    static const std::shared_ptr<tjhost::Filter> filter = [] {
        std::string error;
        auto loaded = tjhost::Filter::load(tjhost::Filter::defaultPath(), &error);
        if (!loaded) ADD_FAILURE() << "cannot load the filter: " << error;
        return loaded;
    }();
    return filter;
}

}  // namespace tjtest
