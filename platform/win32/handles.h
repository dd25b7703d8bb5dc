// The program's file handles: small numbers, as DOS gives them, each standing
// for a Win32 HFILE (which may not fit the 16 bits of a Win16 HFILE).
#pragma once

#include "platform/win32/api.h"

namespace win32 {

const HFILE kNoFile = -1;

// A new number for an open Win32 file, or HFILE_ERROR when all are in use.
win::HFILE AddHandle(HFILE file);
// The Win32 file behind a number, or kNoFile when the number is not open.
HFILE FindHandle(win::HFILE file);
HANDLE FindFileHandle(win::HFILE file);
void RemoveHandle(win::HFILE file);

}  // namespace win32
