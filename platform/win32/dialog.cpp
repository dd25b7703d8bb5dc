// The modal dialog from the PE's template, message boxes and the dialog
// calls. The program's dialog procedure is a Win16 one: it sees wParam as 16
// bits (WM_COMMAND's control id) and lParam as 32.
#include "platform/win32/api.h"

namespace {

::HWND Real(win::HWND window) {
    return reinterpret_cast<::HWND>(window);
}

win::HWND Ours(::HWND window) {
    return reinterpret_cast<win::HWND>(window);
}

// Calls the program's procedure, which DialogBox hands over as the
// WM_INITDIALOG parameter and the dialog keeps in DWLP_USER.
INT_PTR CALLBACK DialogThunk(::HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    win::DLGPROC procedure;
    if (message == win::WM_INITDIALOG) {
        procedure = reinterpret_cast<win::DLGPROC>(lParam);
        ::SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(procedure));
        lParam = 0;  // DialogBox has no parameter of its own
    } else {
        procedure = reinterpret_cast<win::DLGPROC>(::GetWindowLongPtrA(dialog, DWLP_USER));
    }
    if (!procedure || message > 0xFFFF) return 0;
    return procedure(Ours(dialog), static_cast<win::UINT>(message), static_cast<win::WPARAM>(wParam & 0xFFFF),
                     static_cast<win::LPARAM>(lParam));
}

}  // namespace

namespace win {

INT DialogBox(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure) {
    INT_PTR result = ::DialogBoxParamA(reinterpret_cast<::HINSTANCE>(instance), templateName, Real(owner), DialogThunk,
                                       reinterpret_cast<::LPARAM>(procedure));
    return static_cast<INT>(result);
}

void EndDialog(HWND dialog, INT result) {
    ::EndDialog(Real(dialog), result);
}

LONG SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return static_cast<LONG>(::SendMessageA(Real(window), message, wParam, lParam));
}

HWND GetDlgItem(HWND dialog, INT id) {
    return Ours(::GetDlgItem(Real(dialog), id));
}

HWND SetFocus(HWND window) {
    return Ours(::SetFocus(Real(window)));
}

BOOL EnableWindow(HWND window, BOOL enable) {
    return ::EnableWindow(Real(window), enable) ? TRUE : FALSE;
}

INT GetDlgItemText(HWND dialog, INT id, LPSTR buffer, INT capacity) {
    return static_cast<INT>(::GetDlgItemTextA(Real(dialog), id, buffer, capacity));
}

void SetDlgItemText(HWND dialog, INT id, LPCSTR text) {
    ::SetDlgItemTextA(Real(dialog), id, text);
}

INT MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT flags) {
    return static_cast<INT>(::MessageBoxA(Real(owner), text, caption, flags));
}

}  // namespace win
