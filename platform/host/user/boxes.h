// USER's message boxes (MessageBox is win16.h's): how a box is laid out.
#pragma once

#include "platform/host/user/window.h"

namespace host {

// A message box's place and its buttons', over its owner or the screen.
void LayoutBox(Window* box);

}  // namespace host
