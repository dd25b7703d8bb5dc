// Paints the top-level windows, bottom to top, as a Windows 3.1 screen of
// character cells: a cell is kCellX x kCellY pixels, and a cell belongs to
// a window or control when its centre pixel lies inside the rectangle, the
// same rule that turns a click on a cell into a point. Each top-level window
// is drawn moved by less than half a cell onto whole cells, so that it and
// its controls take the same cells wherever it stands (a dialog centred on
// 25 rows looks as on 24).
#pragma once

#include <string>
#include <vector>

#include "platform/host/ui/canvas.h"
#include "platform/host/user/window.h"

namespace host {
namespace tui {

// The cells whose centres lie inside rect (screen pixels).
CellRect Cells(const win::RECT& rect);
// A cell's centre pixel.
win::POINT CellCentre(int col, int row);
// The pixels that move a top-level window (a control: its parent) onto
// whole cells, and the cells of rect, a part of it, so moved.
win::POINT GridShift(const Window& w);
CellRect CellsOf(const Window& w, const win::RECT& rect);
// The client area of a dialog or box, in pixels.
win::RECT ClientRect(const Window& top);

// Where a push button is drawn: the row of its centre, the columns of its
// rect.
CellRect ButtonFace(const Window& button);
// The button that Enter presses, drawn with the heavier frame: the focused
// button, or the default push button; null when none.
const Window* EnterTarget(const Window& top);

// The system-menu box in a window's caption bar, its open menu, and the
// menu's items: Move (0) and Close (1).
CellRect SystemMenuBox(const Window& top);
CellRect SystemMenuRect(const Window& top);
CellRect SystemMenuItem(const Window& top, int item);

// What the screen shows besides the windows.
struct Scene {
    std::vector<Window*> tops;  // bottom to top
    int shiftCol = 0, shiftRow = 0;  // the view's shift, in cells
    win::POINT pointer = {-1, -1};   // x < 0: not shown
    bool busy = false;               // the program works: "Working..."
    const Window* menuOwner = nullptr;  // whose system menu is open
    int menuItem = 0;                   // its highlighted item
    const Window* moving = nullptr;     // the window that the arrow keys move
    const Window* pressed = nullptr;    // the button the mouse holds down
    // Where the terminal cannot grey text, a disabled button loses its frame.
    bool disabledFramed = true;
};

// One rule for the room the windows need: as many whole cells as the
// largest of them spans (a dialog centred on a terminal of that size covers
// no more). False when the terminal of cols x rows is smaller, with the size
// they need; otherwise the shift that brings them all into view (none while
// they are in it).
bool FitView(const std::vector<Window*>& tops, int cols, int rows, int* shiftCol, int* shiftRow, int* needCols,
             int* needRows);

void Paint(const Scene& scene, Canvas* canvas);
// The request for a larger terminal, on as many lines as it needs.
void PaintTooSmall(int needCols, int needRows, Canvas* canvas);

// A click on terminal cell col, row, given to the active window: false when
// it is on the window's system-menu box; else *point is the cell's centre
// pixel (which a button's face holds in its rect).
bool ClickPoint(const Scene& scene, const Window& active, int col, int row, win::POINT* point);

}  // namespace tui
}  // namespace host
