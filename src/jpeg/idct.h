/*
 * MCU disassembly and the inverse DCT.
 */
#pragma once

#include "jpeg/state.h"

// The plain transform of one block in place (level shift not applied).
void j_rev_dct(JCOEF* block, InstanceRecord* rec);
// Every block of an MCU row into sampled rows from first_row on.
void reverse_DCT(JBLOCKIMAGE coefficient_row, JSAMPIMAGE sampled, int first_row, InstanceRecord* rec);
void disassemble_noninterleaved_MCU(JBLOCKIMAGE coefficient_row, InstanceRecord* rec);
void disassemble_interleaved_MCU(JBLOCKIMAGE coefficient_row, InstanceRecord* rec);
