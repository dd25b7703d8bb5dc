// USER's cursor and pointer calls.
#include "platform/host/transcript.h"
#include "platform/host/ui.h"
#include "platform/host/window.h"

namespace host {
namespace {

// The two system cursors, as handles.
win::HCURSOR const kArrow = reinterpret_cast<win::HCURSOR>(uintptr_t(32512));
win::HCURSOR const kWait = reinterpret_cast<win::HCURSOR>(uintptr_t(32514));

win::HCURSOR current = kArrow;
win::POINT pointer = {-1, -1};

}  // namespace

win::POINT PointerPosition() {
    if (pointer.x < 0) {
        int cx, cy;
        CurrentUi().ScreenSize(&cx, &cy);
        pointer.x = win::INT(cx / 2);
        pointer.y = win::INT(cy / 2);
    }
    return pointer;
}

bool CursorIsWait() { return current == kWait; }

void MovePointerByUser(int x, int y) {
    pointer.x = win::INT(x);
    pointer.y = win::INT(y);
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
    int cx, cy;
    host::CurrentUi().ScreenSize(&cx, &cy);
    // The pointer stays on the screen, as on a real display.
    int px = x < 0 ? 0 : x >= cx ? cx - 1 : x;
    int py = y < 0 ? 0 : y >= cy ? cy - 1 : y;
    host::pointer.x = INT(px);
    host::pointer.y = INT(py);
    host::TranscriptPointer(px, py);
    host::CurrentUi().Refresh();
}

BOOL PtInRect(const RECT* rect, POINT point) {
    return point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom;
}

}  // namespace win
