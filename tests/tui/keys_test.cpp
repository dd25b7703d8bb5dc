#include "platform/host/ui/keys.h"

#include <gtest/gtest.h>

#include <curses.h>

namespace {

using host::Input;
using host::Key;
using host::tui::KeyMeaning;
using host::tui::MeaningOf;

TEST(KeyMeaning, TerminalKeysBecomeDialogInput) {
    const int none = -1;
    const struct {
        const char* name;
        int key, after;
        KeyMeaning::Kind kind;
        Input::Kind input;
        Key k;
        char letter;
        bool alt;
    } cases[] = {
        {"Tab", '\t', none, KeyMeaning::Give, Input::Keyboard, Key::Tab, 0, false},
        {"Shift+Tab", KEY_BTAB, none, KeyMeaning::Give, Input::Keyboard, Key::ShiftTab, 0, false},
        {"Enter (CR)", '\r', none, KeyMeaning::Give, Input::Keyboard, Key::Enter, 0, false},
        {"Enter (LF)", '\n', none, KeyMeaning::Give, Input::Keyboard, Key::Enter, 0, false},
        {"keypad Enter", KEY_ENTER, none, KeyMeaning::Give, Input::Keyboard, Key::Enter, 0, false},
        {"Space", ' ', none, KeyMeaning::Give, Input::Keyboard, Key::Space, 0, false},
        {"lone Escape", 27, none, KeyMeaning::Give, Input::Keyboard, Key::Escape, 0, false},
        {"Escape twice", 27, 27, KeyMeaning::Give, Input::Keyboard, Key::Escape, 0, false},
        {"Alt+m as a prefix", 27, 'm', KeyMeaning::Give, Input::Keyboard, Key::Letter, 'M', true},
        {"Alt+X as a prefix", 27, 'X', KeyMeaning::Give, Input::Keyboard, Key::Letter, 'X', true},
        {"Alt+i as Meta", 0x80 | 'i', none, KeyMeaning::Give, Input::Keyboard, Key::Letter, 'I', true},
        {"a letter alone", 'x', none, KeyMeaning::Give, Input::Keyboard, Key::Letter, 'X', false},
        {"Alt+Space as a prefix", 27, ' ', KeyMeaning::SystemMenu, Input::Quit, Key::None, 0, false},
        {"Alt+Space as Meta", 0x80 | ' ', none, KeyMeaning::SystemMenu, Input::Quit, Key::None, 0, false},
        {"Alt+F4 as a prefix", 27, KEY_F(4), KeyMeaning::Give, Input::Close, Key::None, 0, false},
        {"Alt+F4 as xterm reports it", KEY_F(52), none, KeyMeaning::Give, Input::Close, Key::None, 0, false},
        {"Down", KEY_DOWN, none, KeyMeaning::Give, Input::Keyboard, Key::Down, 0, false},
        {"Up", KEY_UP, none, KeyMeaning::Give, Input::Keyboard, Key::Up, 0, false},
        {"Left", KEY_LEFT, none, KeyMeaning::Give, Input::Keyboard, Key::Left, 0, false},
        {"Right", KEY_RIGHT, none, KeyMeaning::Give, Input::Keyboard, Key::Right, 0, false},
        {"Escape and an arrow", 27, KEY_UP, KeyMeaning::Ignore, Input::Quit, Key::None, 0, false},
        {"punctuation", '.', none, KeyMeaning::Ignore, Input::Quit, Key::None, 0, false},
        {"Alt+punctuation", 27, '[', KeyMeaning::Ignore, Input::Quit, Key::None, 0, false},
        {"a control key", 3, none, KeyMeaning::Ignore, Input::Quit, Key::None, 0, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyMeaning m = MeaningOf(c.key, c.after);
        EXPECT_EQ(m.kind, c.kind);
        if (m.kind != KeyMeaning::Give) continue;
        EXPECT_EQ(m.input.kind, c.input);
        EXPECT_EQ(m.input.key, c.k);
        EXPECT_EQ(m.input.letter, c.letter);
        EXPECT_EQ(m.input.alt, c.alt);
    }
}

}  // namespace
