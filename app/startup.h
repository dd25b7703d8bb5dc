// Start-up: the gates before the dialog, and the globals they fill.
#pragma once

#include "platform/win16.h"

const unsigned PATH_BUFFER_SIZE = 260;

extern win::HINSTANCE appInstance;
extern char systemDirectory[PATH_BUFFER_SIZE];
