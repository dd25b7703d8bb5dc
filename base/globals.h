// The updater's globals, filled once at start-up (app/startup.cpp) and then
// only read, and the sizes and names every floor shares.
#pragma once

#include "platform/win16.h"

// Every path is built in a buffer of this many bytes.
const unsigned PATH_BUFFER_SIZE = 260;

// The driver's file name, in the system directory and on the diskette.
const char DRIVER_NAME[] = "KESTRELV.386";

// The running module's instance handle; every string is loaded from it.
extern win::HINSTANCE appInstance;
// The Windows system directory, as GetSystemDirectory gives it.
extern char systemDirectory[PATH_BUFFER_SIZE];
