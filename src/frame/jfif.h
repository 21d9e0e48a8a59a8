/* The JFIF stream path: the glue between the stream entry points and the JPEG decoder. */
#pragma once

#include <cstdint>

#include "frame/filter.h"

int16_t DoJFIFOpen(HostFileHandle file, InstanceRecord* rec);
int16_t DoJFIFVwSection(HostFileHandle file, InstanceRecord* rec);
int16_t DoJFIFVwRead(HostFileHandle file, InstanceRecord* rec);
int16_t DoJFIFVwSeek(HostFileHandle file, InstanceRecord* rec);
