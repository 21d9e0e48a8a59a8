/* The JPEG memory manager: every block is threaded on a list and released at close. */
#pragma once

struct InstanceRecord;

void free_all(InstanceRecord* rec);
