// The two update procedures behind the dialog's buttons.
#pragma once

#include "platform/win16.h"

void UpdateInstalledCopy(win::HWND dialog);
void UpdateMasterDiskette(win::HWND dialog);
