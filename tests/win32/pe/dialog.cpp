// A stand-in for the updater's shell, to drive the backend's dialog under
// Wine: the template "UPDATE" asked for as "Update", centred, the focus on
// button 102, which asks the confirmation question; Escape, Exit and Close
// end it with 0. Exit code 3 says the dialog could not be made.
#include "formats/resource_ids.h"
#include "platform/win16.h"

namespace {

win::HINSTANCE instance;
char text[254];
char caption[254];

win::BOOL Procedure(win::HWND dialog, win::UINT message, win::WPARAM wParam, win::LPARAM) {
    switch (message) {
        case win::WM_INITDIALOG: {
            win::RECT r;
            win::GetWindowRect(dialog, &r);
            win::INT x = static_cast<win::INT>((win::GetSystemMetrics(win::SM_CXSCREEN) + r.left - r.right) / 2);
            win::INT y = static_cast<win::INT>((win::GetSystemMetrics(win::SM_CYSCREEN) + r.top - r.bottom) / 2);
            win::SetWindowPos(dialog, nullptr, x, y, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER);
            win::SetDlgItemText(dialog, IDC_UPDATE_INSTALLED, "Update &Installed Version (1.01)");
            win::EnableWindow(win::GetDlgItem(dialog, IDC_UPDATE_INSTALLED), win::TRUE);
            win::SetFocus(win::GetDlgItem(dialog, IDC_UPDATE_MASTER));
            return 0;
        }
        case win::WM_CLOSE:
            win::EndDialog(dialog, 0);
            return 1;
        case win::WM_COMMAND:
            if (wParam == win::IDCANCEL) {
                win::SendMessage(dialog, win::WM_CLOSE, 0, 0);
                return 1;
            }
            if (wParam == IDC_UPDATE_MASTER) {
                win::HCURSOR previous = win::SetCursor(win::LoadCursor(nullptr, win::IDC_WAIT));
                win::LoadString(instance, IDS_INSERT_MASTER, text, sizeof text);
                win::LoadString(instance, IDS_UPDATE_MASTER, caption, sizeof caption);
                win::MessageBox(dialog, text, caption, win::MB_OKCANCEL);
                win::SetCursor(previous);
                return 1;
            }
            return 0;
    }
    return 0;
}

}  // namespace

namespace win {

INT WinMain(HINSTANCE self, HINSTANCE, LPSTR, INT) {
    instance = self;
    return DialogBox(self, "Update", nullptr, Procedure) == 0 ? 0 : 3;
}

}  // namespace win
