// The main dialog "UPDATE".
#pragma once

#include "platform/win16.h"

win::BOOL UpdateDialogProc(win::HWND dialog, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);

// Where the dialog goes to stand centred: (screen + left - right) / 2 in
// signed 16-bit arithmetic, truncated toward zero.
win::INT CentredPosition(win::INT screen, win::INT low, win::INT high);
