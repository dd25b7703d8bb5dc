// The two update procedures behind the dialog's buttons, and the setup
// program's replacement on the master diskette.
#pragma once

#include "platform/win16.h"

void UpdateInstalledCopy(win::HWND dialog);
void UpdateMasterDiskette(win::HWND dialog);
// 1 when it got as far as the final rename; silent.
win::BOOL UpdateSetupProgram(const char* setupPath);
