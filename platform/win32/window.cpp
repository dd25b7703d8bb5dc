// Window placement: rectangles, screen size, moving a window.
#include "platform/win32/api.h"

namespace win {

void GetWindowRect(HWND window, RECT* rect) {
    ::RECT real = {};
    ::GetWindowRect(reinterpret_cast<::HWND>(window), &real);
    rect->left = static_cast<INT>(real.left);
    rect->top = static_cast<INT>(real.top);
    rect->right = static_cast<INT>(real.right);
    rect->bottom = static_cast<INT>(real.bottom);
}

INT GetSystemMetrics(INT index) {
    return static_cast<INT>(::GetSystemMetrics(index));
}

BOOL SetWindowPos(HWND window, HWND insertAfter, INT x, INT y, INT cx, INT cy, UINT flags) {
    return ::SetWindowPos(reinterpret_cast<::HWND>(window), reinterpret_cast<::HWND>(insertAfter), x, y, cx, cy, flags)
               ? TRUE
               : FALSE;
}

}  // namespace win
