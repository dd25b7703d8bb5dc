// The busy state of a running update.
#pragma once

#include "platform/win16.h"

// Shows the hourglass and brings the pointer onto the control unless it is
// on it already; gives the cursor that was current before.
win::HCURSOR BeginBusy(win::HWND dialog, win::INT controlId);
