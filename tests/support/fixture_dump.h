/*
 * With TJ_FIXTURE_DUMP=DIR in the environment, every file the test support
 * writes (TIFF writer, JPEG encoder) is also kept in DIR, named by its
 * content, so that a run of the suite leaves every fixture behind for the
 * behaviour-identity check (tools/identity_check.sh). Without it: nothing.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace tjtest {

void keepFixture(const std::vector<uint8_t>& bytes, const char* extension);

}  // namespace tjtest
