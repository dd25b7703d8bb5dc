// The two update procedures behind the dialog's buttons, and the setup
// program's replacement on the master diskette.
#pragma once

#include "platform/win16.h"

void UpdateInstalledCopy(win::HWND dialog);
void UpdateMasterDiskette(win::HWND dialog);
// At start-up: an update of the installed copy cut between its two renames
// is completed (recovery.h).
void CompleteInstalledUpdate(win::HWND dialog);
// 1 when it got as far as the final rename; silent.
win::BOOL UpdateSetupProgram(const char* setupPath);
