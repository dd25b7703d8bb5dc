// Keys as curses reads them, turned into what the user means.
#pragma once

#include "platform/host/user/input.h"

namespace host {
namespace tui {

struct KeyMeaning {
    enum Kind {
        Ignore,
        Give,        // input to the active window
        SystemMenu,  // Alt+Space: open the active window's system menu
    } kind = Ignore;
    Input input;
};

// The code curses gave (a character, a KEY_ value, or a Meta character
// 0x80 | c), and after an Escape the key that came right behind it (-1 when
// none came in time: a lone Escape). Alt arrives as Meta or as that prefix.
KeyMeaning MeaningOf(int key, int after);

}  // namespace tui
}  // namespace host
