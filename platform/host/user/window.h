// USER's windows on the simulated machine: the dialog, its controls and the
// message boxes, in screen pixels.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win16.h"

namespace host {

// A character cell of the terminal is 6 x 16 pixels; a dialog unit is a
// third of a cell across and an eighth down, so 2 x 2 pixels. Windows sets
// its dialog units by the font's average letter, and its proportional text
// takes less room than that; in the terminal every letter is a whole cell,
// so a cell is three units: a text then fits its template rectangle (a
// button's 120 units hold "Update Installed Version (1.01)" and its frame).
const int kCellX = 6;
const int kCellY = 16;
const int kDuX = 2;
const int kDuY = 2;
// Non-client area of a framed window: one cell each side, the caption row on
// top, one row below.
const int kFrameX = kCellX;
const int kCaptionY = kCellY;
const int kFrameBottom = kCellY;

enum class WindowKind { Dialog, Button, Static, Box };

// Button and static styles the dialog manager acts on.
const uint32_t kWsDisabled = 0x08000000;
const uint32_t kWsVisible = 0x10000000;
const uint32_t kWsTabStop = 0x00010000;
const uint32_t kWsGroup = 0x00020000;
const uint32_t kBsDefPushButton = 0x00000001;
const uint32_t kSsCenter = 0x00000001;

// A window is known by its handle from its construction to its destruction.
struct Window {
    Window();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    WindowKind kind = WindowKind::Static;
    int id = -1;
    uint32_t style = 0;
    std::string text;     // as given, "&" marks a mnemonic
    std::string caption;  // dialogs and boxes
    win::RECT rect = {};  // screen pixels, the whole window
    bool enabled = true;
    bool visible = true;
    Window* parent = nullptr;
    Window* owner = nullptr;  // top-level windows
    std::vector<std::unique_ptr<Window>> children;
    Window* focus = nullptr;  // the focused child of a top-level window

    // Dialogs
    win::DLGPROC proc = nullptr;
    bool ended = false;
    int result = 0;

    // Boxes
    win::UINT flags = 0;
    std::vector<std::string> lines;  // the text, wrapped
    int boxResult = 0;
};

// The top-level windows, bottom to top (the active one last): a dialog or
// a box joins them when it is shown and leaves when it closes.
const std::vector<Window*>& TopWindows();
void AddTopWindow(Window* window);
void RemoveTopWindow(Window* window);

// The window a handle stands for (one that exists now), or null.
Window* FromHandle(win::HWND hwnd);
inline win::HWND ToHandle(Window* w) { return reinterpret_cast<win::HWND>(w); }

// A button's mnemonic letter, upper case, or 0.
char Mnemonic(const std::string& text);
// The text without its "&" marks ("&&" stands for one "&").
std::string StripMnemonic(const std::string& text);

// Word wrap as Windows does it for static text and boxes: lines of at most
// width characters, broken at blanks (the blanks at a break dropped, others
// kept), a word longer than a line cut.
std::vector<std::string> WrapText(const std::string& text, size_t width);

// The screen changed size: each dialog is centred on it again as the
// program centred it, each box laid out again over its owner, and the
// pointer kept on the screen.
void ScreenResized();
}  // namespace host
