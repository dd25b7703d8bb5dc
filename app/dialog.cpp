// app/: the top of the updater: start-up and its gates (startup.cpp), the
// main dialog's procedure (dialog.cpp) and the integrity self-check
// (selfcheck.cpp). It may include every floor below it (update/, expand/,
// driver/, payload/, base/), platform/win16.h and formats/; nothing
// includes it.
//
// The main dialog "UPDATE".
#include "app/dialog.h"

#include "base/globals.h"
#include "driver/probe.h"
#include "formats/resource_ids.h"
#include "update/procedures.h"

using namespace win;

INT CentredPosition(INT screen, INT low, INT high) { return INT(INT(screen + low - high) / 2); }

static void InitialiseDialog(HWND dialog) {
    RECT rect;
    GetWindowRect(dialog, &rect);
    INT cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    INT x = CentredPosition(cx, rect.left, rect.right);
    INT y = CentredPosition(cy, rect.top, rect.bottom);
    SetWindowPos(dialog, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    CompleteInstalledUpdate(dialog);
    ProbeInstalledVersion(systemDirectory, dialog, IDC_UPDATE_INSTALLED);
    SetFocus(GetDlgItem(dialog, IDC_UPDATE_MASTER));
}

BOOL UpdateDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            InitialiseDialog(dialog);
            return 0;
        case WM_CLOSE:
            EndDialog(dialog, 0);
            return 1;
        case WM_COMMAND:
            switch (wParam) {
                case IDCANCEL:
                    SendMessage(dialog, WM_CLOSE, 0, 0);
                    return 1;
                case IDC_UPDATE_INSTALLED:
                    UpdateInstalledCopy(dialog);
                    return 1;
                case IDC_UPDATE_MASTER:
                    UpdateMasterDiskette(dialog);
                    return 1;
            }
            return 0;
    }
    return 0;
}
