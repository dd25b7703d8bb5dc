// base/: the ground floor of the updater, below the procedures: the globals
// and the shared sizes and names (globals.h), the formatter every message
// and path is built with (format.h), the message boxes (messages.h), the
// busy cursor (busy.h). Every floor of the updater may include it; it
// includes only platform/win16.h, formats/ and its own files.
//
// The busy cursor.
#include "base/busy.h"

using namespace win;

HCURSOR BeginBusy(HWND dialog, INT controlId) {
    HCURSOR previous = SetCursor(LoadCursor(0, IDC_WAIT));
    RECT rect;
    POINT pointer;
    GetWindowRect(GetDlgItem(dialog, controlId), &rect);
    GetCursorPos(&pointer);
    if (!PtInRect(&rect, pointer)) {
        INT x = INT(INT(rect.left + rect.right) / 2);
        INT y = INT(INT(rect.top + rect.bottom) / 2);
        SetCursorPos(x, y);
    }
    return previous;
}
