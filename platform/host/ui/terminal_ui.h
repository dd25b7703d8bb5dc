// The terminal UI: the window tree painted with curses, the keyboard and
// the mouse turned into a dialog's input.
#pragma once

#include <memory>
#include <string>

#include "platform/host/user/input.h"

namespace host {

// The terminal UI (ncurses); null with a reason when there is no terminal.
std::unique_ptr<Ui> MakeTerminalUi(std::string* error);
// Whether the terminal UI has a terminal: standard input and output, or
// else /dev/tty; false with the reason.
bool HaveTerminal(std::string* why);

}  // namespace host
