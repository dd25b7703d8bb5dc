// How USER meets its user: the input a dialog or a box waits for, from the
// user interface that is current (a terminal or a script, ui/).
#pragma once

#include <memory>
#include <string>

#include "platform/host/user/window.h"

namespace host {

enum class Key { None, Enter, Escape, Tab, ShiftTab, Space, Letter, Up, Down, Left, Right };

struct Input {
    enum Kind {
        Keyboard,  // key (and letter, alt) to the active window
        Click,     // the mouse clicks at x, y (screen pixels)
        Press,     // a button by id, as the keyboard presses it
        Close,     // the system menu's Close
        Answer,    // a box's OK (id 1) or Cancel (id 2)
        Quit,      // the user is gone: end the active window as Close does
    } kind = Quit;
    Key key = Key::None;
    char letter = 0;  // Key::Letter, upper case
    bool alt = false;
    int x = 0, y = 0;
    int id = 0;
    // The script's action this input comes from ("press:101"); empty for
    // a person's input. The transcript says what became of each action.
    std::string action;
};

// Tells the transcript what becomes of a script's action before it takes
// effect: why is null when it is applied, else why it is ignored
// ("disabled", "no such control", "a box is up", ...), which stops the
// script; nothing for a person's input.
void NoteAction(const Input& in, const char* why = nullptr);

class Ui {
public:
    virtual ~Ui() = default;
    // The screen in pixels (kCellX x kCellY a cell).
    virtual void ScreenSize(int* cx, int* cy) = 0;
    // Something the user sees has changed; draw it when it suits.
    virtual void Refresh() {}
    // Blocks until the user acts on the active window.
    virtual Input Wait(Window* active) = 0;
    // An action of the script was ignored (NoteAction).
    virtual void ActionIgnored() {}
    // The program ends: WinMain gave code; the process's exit code.
    virtual int Exit(int code) { return code; }
};

Ui& CurrentUi();
void SetUi(std::unique_ptr<Ui> ui);

// The headless screen of the script UI.
const int kScriptScreenX = 640;
const int kScriptScreenY = 480;

}  // namespace host
