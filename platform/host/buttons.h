// The buttons of a dialog or a message box as the keyboard and the mouse
// reach them: the same for both, as in Windows 3.1.
#pragma once

#include "platform/host/window.h"

namespace host {

// A button Tab stops at: visible, enabled and WS_TABSTOP.
bool IsTabStop(const Window& control);
// The tab stop after the focused control (before it, going back), round the
// end; the first (the last) when the focus is on none; null without one.
Window* NextTabStop(const Window& parent, bool forward);
// The visible button under the point (screen pixels), or null.
Window* ButtonAt(const Window& parent, win::POINT point);
// The control with that id, or null.
Window* ControlById(const Window& parent, int id);

}  // namespace host
