/* The JFIF stream path (filled in with the JPEG decoder). */
#include "frame/jfif.h"

int16_t DoJFIFOpen(HostFileHandle, InstanceRecord*) { return -2; }
int16_t DoJFIFVwSection(HostFileHandle, InstanceRecord*) { return 0; }
int16_t DoJFIFVwRead(HostFileHandle, InstanceRecord*) { return 0; }
int16_t DoJFIFVwSeek(HostFileHandle, InstanceRecord*) { return 0; }
