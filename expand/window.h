// The expansion window: the one static area in which the borrowed routine
// works, the two descriptors over it, and the call into the routine.
#pragma once

#include "platform/win16.h"

const win::UINT EXPANSION_WINDOW_SIZE = 0x3610;  // 13,840 bytes
const win::UINT WORK_TABLE_OFFSET = 0x0200;
const win::UINT OUTPUT_AREA_OFFSET = 0x1200;
const win::UINT INPUT_AREA_OFFSET = 0x2200;
const win::UINT ROUTINE_AREA_OFFSET = 0x3200;
const win::UINT AREA_SIZE = 0x1000;          // WorkTable, OutputArea, InputArea
const win::UINT ROUTINE_AREA_SIZE = 0x0410;  // 1,040 bytes: the routine's 1,024 and 16 spare
const win::DWORD CODE_LIMIT = 0x040F;        // the RoutineArea
const win::DWORD DATA_LIMIT = 0x360F;        // the whole window
const win::UINT DEFAULT_SIZE_BIT = 0x4000;   // 32-bit code, big data

// Zero at program start and never cleared.
extern win::BYTE ExpansionWindow[EXPANSION_WINDOW_SIZE];
inline win::BYTE* const WorkTable = ExpansionWindow + WORK_TABLE_OFFSET;
inline win::BYTE* const OutputArea = ExpansionWindow + OUTPUT_AREA_OFFSET;
inline win::BYTE* const InputArea = ExpansionWindow + INPUT_AREA_OFFSET;
inline win::BYTE* const RoutineArea = ExpansionWindow + ROUTINE_AREA_OFFSET;

// The descriptors over the window; 0 when not held.
extern win::UINT codeSelector;  // 32-bit code over the RoutineArea
extern win::UINT dataSelector;  // big data over the whole window

// Allocates and aims both descriptors. 1 when both are held; 0 (both 0,
// nothing left allocated) when either allocation fails.
win::BOOL PrepareExpansionWindow();
// Frees whatever is held and sets both to 0; safe to call any number of times.
void ReleaseExpansionWindow();
// Runs the routine once: DS and ES the window, ESI the input offset, EDI the
// output offset, ECX the count. 1 when it came back by its far return, 0
// when it faulted or ran too long (the output is then not to be used).
win::BOOL CallExpansionRoutine(win::UINT code, win::UINT data, win::WORD inOffset, win::WORD outOffset,
                               win::DWORD count);
