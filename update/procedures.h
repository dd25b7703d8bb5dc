// The two update procedures behind the dialog's buttons, and the setup
// program's replacement on the master diskette.
#pragma once

#include "platform/win16.h"

void UpdateInstalledCopy(win::HWND dialog);
void UpdateMasterDiskette(win::HWND dialog);
// At start-up: an update of the installed copy cut between its two renames
// is completed (recovery.h).
void CompleteInstalledUpdate(win::HWND dialog);
enum SetupResult { SetupReplaced, SetupCurrent, SetupFailed };
// The new SETUP.EXE at setupPath: one that an interrupted update left whole
// is taken as it is, else it is written; silent.
SetupResult UpdateSetupProgram(const char* setupPath);
