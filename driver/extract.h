// Finding the expansion routine in a driver file and adapting it for the host.
#pragma once

#include "platform/win16.h"

// Moves file to position and reads exactly count bytes into buffer. On any
// failure it closes the file and gives 0.
win::BOOL ReadExactAt(win::HFILE file, win::DWORD position, void* buffer, win::UINT count);

// Reads the routine of the driver file at path into the first 1,024 bytes of
// area (the 1,040-byte RoutineArea, also the search's read buffer) and adapts
// it: the call spot becomes a byte swap, the near return after it a far
// return, every work-area placeholder the WorkTable's offset. 1 when done;
// the file is closed on every way out.
win::BOOL ExtractExpansionRoutine(const char* path, win::BYTE* area);
