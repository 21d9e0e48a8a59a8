/* The exported constant tables: T.4 code tables and the JPEG tables. */
#pragma once

#include "base/jpeg_tables.h"
#include "base/t4_tables.h"

struct VwTiffInitTables {
    T4Tables t4;
    JpegTables jpeg;
};

extern "C" const VwTiffInitTables VwTiffInit;
