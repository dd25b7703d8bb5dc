// Paints the top-level windows, bottom to top, as a Windows 3.1 screen of
// character cells: a cell is kCellX x kCellY pixels, and a cell belongs to
// a window or control when its centre pixel lies inside the rectangle, the
// same rule that turns a click on a cell into a point.
#pragma once

#include <string>
#include <vector>

#include "platform/host/tui/canvas.h"
#include "platform/host/window.h"

namespace host {
namespace tui {

// The cells whose centres lie inside rect (screen pixels).
CellRect Cells(const win::RECT& rect);
// A cell's centre pixel.
win::POINT CellCentre(int col, int row);
// The client area of a dialog or box, in pixels.
win::RECT ClientRect(const Window& top);

// Where a push button is drawn: the row of its centre, the columns of its
// rect.
CellRect ButtonFace(const Window& button);
// The button that Enter presses, drawn with the heavier frame: the focused
// button, or the default push button; null when none.
const Window* EnterTarget(const Window& top);

// The system-menu box in a window's caption bar, its open menu, and the
// menu's Close item.
CellRect SystemMenuBox(const Window& top);
CellRect SystemMenuRect(const Window& top);
CellRect SystemMenuClose(const Window& top);

// What the screen shows besides the windows.
struct Scene {
    std::vector<Window*> tops;  // bottom to top
    int shiftCol = 0, shiftRow = 0;  // the view's shift, in cells
    win::POINT pointer = {-1, -1};   // x < 0: not shown
    bool busy = false;               // the program works: "Working..."
    const Window* menuOwner = nullptr;  // whose system menu is open
};

// One rule for the room the windows need: as many whole cells as the
// largest of them spans (a dialog centred on a terminal of that size covers
// no more). False when the terminal of cols x rows is smaller, with the size
// they need; otherwise the shift that brings them all into view (none while
// they are in it).
bool FitView(const std::vector<Window*>& tops, int cols, int rows, int* shiftCol, int* shiftRow, int* needCols,
             int* needRows);

void Paint(const Scene& scene, Canvas* canvas);
// The one-line request for a larger terminal.
void PaintTooSmall(int needCols, int needRows, Canvas* canvas);

// A click on terminal cell col, row, given to the active window: false when
// it is on the window's system-menu box; else *point is the cell's centre
// pixel (which a button's face holds in its rect).
bool ClickPoint(const Scene& scene, const Window& active, int col, int row, win::POINT* point);

}  // namespace tui
}  // namespace host
