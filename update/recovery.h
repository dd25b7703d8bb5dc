// Completing an update that was cut between its two renames.
#pragma once

#include "platform/win16.h"

// When driverPath names no file (or an empty one) and a numbered file beside temporaryBase
// (.001 to .999) is the payload's new driver whole (the length and CRC-32
// of its digest), that file takes the driver's name, and a box owned by
// dialog says so, naming the newest numbered backup of the driver by date
// and time. 1 when it did; silent otherwise, and nothing changed.
win::BOOL CompleteInterruptedUpdate(win::HWND dialog, const char* driverPath, const char* temporaryBase);
