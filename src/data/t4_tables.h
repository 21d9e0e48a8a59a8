/* The T.4 code tables (filled in with the fax decoders). */
#pragma once

#include <cstdint>

struct T4Tables {
    uint8_t reserved;
};

constexpr T4Tables makeT4Tables() { return T4Tables{0}; }
