#include "platform/host/ui/keys.h"

#include <curses.h>

#include <cctype>

namespace host {
namespace tui {
namespace {

const int kEscape = 27;
// xterm and its kind report Alt+F4 as the 52nd function key.
const int kAltF4 = KEY_F(52);

KeyMeaning Keyboard(Key key, char letter = 0, bool alt = false) {
    KeyMeaning m;
    m.kind = KeyMeaning::Give;
    m.input.kind = Input::Keyboard;
    m.input.key = key;
    m.input.letter = letter;
    m.input.alt = alt;
    return m;
}

KeyMeaning Close() {
    KeyMeaning m;
    m.kind = KeyMeaning::Give;
    m.input.kind = Input::Close;
    return m;
}

KeyMeaning Alt(int c) {
    if (c == ' ') {
        KeyMeaning m;
        m.kind = KeyMeaning::SystemMenu;
        return m;
    }
    if (c >= 0 && c < 128 && std::isalnum(c)) return Keyboard(Key::Letter, char(std::toupper(c)), true);
    return KeyMeaning{};
}

}  // namespace

KeyMeaning MeaningOf(int key, int after) {
    if (key == kEscape) {
        if (after < 0 || after == kEscape) return Keyboard(Key::Escape);
        if (after == KEY_F(4)) return Close();
        return Alt(after);
    }
    switch (key) {
        case '\t': return Keyboard(Key::Tab);
        case KEY_BTAB: return Keyboard(Key::ShiftTab);
        case '\r':
        case '\n':
        case KEY_ENTER: return Keyboard(Key::Enter);
        case ' ': return Keyboard(Key::Space);
        case KEY_UP: return Keyboard(Key::Up);
        case KEY_DOWN: return Keyboard(Key::Down);
        case KEY_LEFT: return Keyboard(Key::Left);
        case KEY_RIGHT: return Keyboard(Key::Right);
        case kAltF4: return Close();
    }
    if (key >= 0x80 && key < 0x100) return Alt(key & 0x7F);
    if (key >= 0 && key < 128 && std::isalnum(key)) return Keyboard(Key::Letter, char(std::toupper(key)));
    return KeyMeaning{};
}

}  // namespace tui
}  // namespace host
