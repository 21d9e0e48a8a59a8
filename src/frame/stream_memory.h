/* Releasing what one stream's filter data hold (open, close, VwFreeProc). */
#pragma once

struct InstanceRecord;

// Releases every allocation the filter's data hold (the strip reader, the
// image description record, the JPEG decoder's memory, the directory log)
// and clears the pointers, so calling it again, or on a cleared record,
// frees nothing twice.
void ReleaseStreamMemory(InstanceRecord* rec);
// The same for a record in any state: nothing is freed before an open has
// cleared the record.
void ReleaseHeldMemory(InstanceRecord* rec);
