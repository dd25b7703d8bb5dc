// The buttons of a dialog or a message box as the keyboard and the mouse
// reach them: the same for both, as in Windows 3.1.
#pragma once

#include "platform/host/user/window.h"

namespace host {

// A button Tab stops at: visible, enabled and WS_TABSTOP.
bool IsTabStop(const Window& control);
// The tab stop after the focused control (before it, going back), round the
// end; the first (the last) when the focus is on none; null without one.
Window* NextTabStop(const Window& parent, bool forward);
// The button the arrow keys move to from the focused control: the next
// visible, enabled button of its group (the previous one going back), round
// the group's end, as Windows 3.1 moves among push buttons. A group runs
// from a control with WS_GROUP to the next one; a box is one group. Null
// without one.
Window* NextInGroup(const Window& parent, bool forward);
// The visible button under the point (screen pixels), or null.
Window* ButtonAt(const Window& parent, win::POINT point);
// The control with that id, or null.
Window* ControlById(const Window& parent, int id);
// Why a control cannot be pressed ("no such control", "not a button",
// "hidden", "disabled"), or null when it can.
const char* WhyNotPressed(const Window* control);

}  // namespace host
