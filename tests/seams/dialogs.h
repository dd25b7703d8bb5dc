// Test seam: a dialog made from a template of the program's resources,
// without the modal loop or WM_INITDIALOG, for tests that call the dialog's
// operations in process; and how its controls stand.
#pragma once

#include <string>

#include "platform/win16.h"

namespace seams {

win::HWND CreateDialogForTest(const char* templateName, std::string* error);
void DestroyDialogForTest(win::HWND dialog);
bool IsWindowEnabled(win::HWND window);
// The id of the control with the focus, or 0.
int FocusedId(win::HWND dialog);

}  // namespace seams
