// How the simulated machine meets its user: a terminal, or a script.
#pragma once

#include <memory>
#include <string>

#include "platform/host/window.h"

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

// The script UI: ACTIONS as script_ui.cpp gives them; false with a reason,
// also when a press or a click names no control of the program's dialogs.
bool MakeScriptUi(const std::string& actions, std::unique_ptr<Ui>* ui, std::string* error);
// The terminal UI (ncurses); null with a reason when there is no terminal.
std::unique_ptr<Ui> MakeTerminalUi(std::string* error);
// Whether the terminal UI has a terminal: standard input and output, or
// else /dev/tty; false with the reason.
bool HaveTerminal(std::string* why);

}  // namespace host
