// The cursor shape and the pointer position.
#include "platform/win32/api.h"

namespace win {

HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name) {
    return reinterpret_cast<HCURSOR>(::LoadCursorA(reinterpret_cast<::HINSTANCE>(instance), name));
}

HCURSOR SetCursor(HCURSOR cursor) {
    return reinterpret_cast<HCURSOR>(::SetCursor(reinterpret_cast<::HCURSOR>(cursor)));
}

void GetCursorPos(POINT* point) {
    ::POINT real = {};
    ::GetCursorPos(&real);
    point->x = static_cast<INT>(real.x);
    point->y = static_cast<INT>(real.y);
}

void SetCursorPos(INT x, INT y) {
    ::SetCursorPos(x, y);
}

BOOL PtInRect(const RECT* rect, POINT point) {
    ::RECT real = {rect->left, rect->top, rect->right, rect->bottom};
    return ::PtInRect(&real, ::POINT{point.x, point.y}) ? TRUE : FALSE;
}

}  // namespace win
