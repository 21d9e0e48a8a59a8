/* The file type a stream's first bytes show. */
#include "host/file_type.h"

#include <cstring>

namespace tjhost {

uint16_t detectFileType(const uint8_t* b, size_t n) {
    if (n >= 2 && ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))) return 1501;
    if (n >= 4 && b[0] == 0xC5 && b[1] == 0xD0 && b[2] == 0xD3 && b[3] == 0xC6) return 1504;
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xD8) return 1535;
    if (n >= 73 && std::memcmp(b + 65, "JPEG8BIM", 8) == 0) return 1535;
    return 0;
}

}  // namespace tjhost
