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
