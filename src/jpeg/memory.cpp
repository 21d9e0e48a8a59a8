/* The JPEG memory manager (filled in with the JPEG decoder). */
#include "jpeg/memory.h"

void free_all(InstanceRecord*) {}
