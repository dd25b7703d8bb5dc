// Writing one of the payload's files through the borrowed expansion routine.
#pragma once

#include "platform/win16.h"

// Creates path and writes the expansions of chunks first to last, cut at
// length, checked against the payload's digest record of that file, stamped
// with the payload's date and time. Each failure is shown to reportTo (none:
// silent) and leaves no file at path. 1 when written.
win::BOOL WriteExpandedFile(win::HWND reportTo, const char* path, win::WORD firstChunk, win::WORD lastChunk,
                            win::DWORD length, win::UINT digestRecord);

// The new driver at path, after the free-space test; shows its own failures.
win::BOOL WriteExpandedDriver(win::HWND dialog, const char* path);
