// The system's critical-error box for a drive ("Cannot read from drive
// A:", Retry and Cancel), which DOS's calls meet on a diskette drive with
// nothing in it and on a disk no volume can be read from, unless the error
// mode (SetErrorMode) holds SEM_FAILCRITICALERRORS.
#pragma once

#include "platform/win16.h"

namespace host {

// Shows the box for a drive, as the error mode lets it; gives nothing,
// the caller fails the call.
void CriticalError(char letter);
// Sets the error mode (SetErrorMode); the previous one.
win::UINT SwapErrorMode(win::UINT mode);

}  // namespace host
