// The installed-version probe.
#pragma once

#include "platform/win16.h"

// Shows the version of the driver KESTRELV.386 in directory on the button
// controlId of dialog, as "(MAJOR.MINOR)" after the last space of its text,
// and enables it; silent, the button untouched, on any failure.
void ProbeInstalledVersion(const char* directory, win::HWND dialog, win::INT controlId);
