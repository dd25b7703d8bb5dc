// USER's cursor and pointer: what the user sees of them (cursor.cpp holds
// the calls of win16.h).
#pragma once

#include "platform/win16.h"

namespace host {

// The pointer and the cursor shape, as the user sees them.
win::POINT PointerPosition();
bool CursorIsWait();
// The mouse itself moved (a click).
void MovePointerByUser(int x, int y);
// Whether the user or the program has put the pointer anywhere yet; until
// then it is nowhere to be seen (GetCursorPos gives the screen's centre).
bool PointerPlaced();
// After a change of the screen's size.
void KeepPointerOnScreen();

}  // namespace host
