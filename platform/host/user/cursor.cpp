// USER's cursor and pointer calls.
#include "platform/host/user/cursor.h"

#include "platform/host/base/transcript.h"
#include "platform/host/user/input.h"
#include "platform/host/user/window.h"

namespace host {
namespace {

// The two system cursors, as handles.
win::HCURSOR const kArrow = reinterpret_cast<win::HCURSOR>(uintptr_t(32512));
win::HCURSOR const kWait = reinterpret_cast<win::HCURSOR>(uintptr_t(32514));

win::HCURSOR current = kArrow;
win::POINT pointer = {-1, -1};  // not placed yet

// A point kept on a screen of cx x cy pixels, as a real display keeps it.
win::POINT OnScreen(int x, int y) {
    int cx, cy;
    CurrentUi().ScreenSize(&cx, &cy);
    return win::POINT{win::INT(x < 0 ? 0 : x >= cx ? cx - 1 : x), win::INT(y < 0 ? 0 : y >= cy ? cy - 1 : y)};
}

}  // namespace

bool PointerPlaced() { return pointer.x >= 0; }

win::POINT PointerPosition() {
    if (PointerPlaced()) return pointer;
    int cx, cy;
    CurrentUi().ScreenSize(&cx, &cy);
    return win::POINT{win::INT(cx / 2), win::INT(cy / 2)};
}

bool CursorIsWait() { return current == kWait; }

void MovePointerByUser(int x, int y) {
    pointer.x = win::INT(x);
    pointer.y = win::INT(y);
}

void KeepPointerOnScreen() {
    if (PointerPlaced()) pointer = OnScreen(pointer.x, pointer.y);
}

}  // namespace host

namespace win {

// Only the system's cursors exist: no instance, IDC_ARROW or IDC_WAIT.
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name) {
    if (instance) return nullptr;
    if (name == IDC_WAIT) return host::kWait;
    if (name == IDC_ARROW) return host::kArrow;
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR previous = host::current;
    if (cursor != host::current) {
        host::current = cursor;
        host::TranscriptCursor(cursor == host::kWait);
        host::CurrentUi().Refresh();
    }
    return previous;
}

void GetCursorPos(POINT* point) { *point = host::PointerPosition(); }

void SetCursorPos(INT x, INT y) {
    host::pointer = host::OnScreen(x, y);
    host::TranscriptPointer(host::pointer.x, host::pointer.y);
    host::CurrentUi().Refresh();
}

BOOL PtInRect(const RECT* rect, POINT point) {
    return point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom;
}

}  // namespace win
