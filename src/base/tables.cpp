/* The exported tables: file types and the constant decoding tables. */
#include "base/tables.h"

#include "base/filter.h"

extern "C" {

const FileTypeEntry VwTiffId[3] = {
    {1501, 4, "TIFF"},
    {1504, 4, "TIFF"},
    {1535, 4, "JPEG File Interchange Format"},
};

const VwTiffInitTables VwTiffInit = {MakeT4Tables(), MakeJpegTables()};

}  // extern "C"
