// The installed-version probe.
#pragma once

#include "platform/win16.h"

// Shows the version of the driver in directory on the button and enables it;
// silent, the button untouched, on any failure.
void ProbeInstalledVersion(const char* directory, win::HWND dialog, win::INT controlId);
