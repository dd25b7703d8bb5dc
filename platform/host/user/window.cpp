// USER's windows: which exist, by handle, and which are on the screen; the
// texts they show.
#include "platform/host/user/window.h"

#include <algorithm>
#include <cctype>

#include "platform/host/user/boxes.h"
#include "platform/host/user/cursor.h"
#include "platform/host/user/input.h"

namespace host {
namespace {

// Every window now alive, the dialog's controls and the boxes' buttons
// among them. Never destroyed: a window kept until the process ends (a
// static one) leaves it at exit, in whatever order.
std::vector<Window*>& Alive() {
    static std::vector<Window*>* alive = new std::vector<Window*>;
    return *alive;
}

std::vector<Window*> tops;

}  // namespace

const std::vector<Window*>& TopWindows() { return tops; }

void AddTopWindow(Window* window) { tops.push_back(window); }

void RemoveTopWindow(Window* window) { tops.erase(std::remove(tops.begin(), tops.end(), window), tops.end()); }

Window::Window() { Alive().push_back(this); }

Window::~Window() {
    std::vector<Window*>& alive = Alive();
    alive.erase(std::remove(alive.begin(), alive.end(), this), alive.end());
}

Window* FromHandle(win::HWND hwnd) {
    Window* w = reinterpret_cast<Window*>(hwnd);
    if (!w) return nullptr;
    for (Window* a : Alive())
        if (a == w) return w;
    return nullptr;
}

char Mnemonic(const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return char(std::toupper(static_cast<unsigned char>(text[i + 1])));
    }
    return 0;
}

std::string StripMnemonic(const std::string& text) {
    std::string r;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        r += text[i];
    }
    return r;
}

std::vector<std::string> WrapText(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    if (width == 0) width = 1;
    while (i <= text.size()) {
        if (i == text.size() || text[i] == '\n') {
            lines.push_back(line);
            line.clear();
            ++i;
            if (i > text.size()) break;
            continue;
        }
        size_t spaces = i;
        while (spaces < text.size() && text[spaces] == ' ') ++spaces;
        size_t end = spaces;
        while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
        std::string gap = text.substr(i, spaces - i), word = text.substr(spaces, end - spaces);
        if (!line.empty() && line.size() + gap.size() + word.size() > width) {
            lines.push_back(line);
            line.clear();
            gap.clear();
        }
        if (line.empty()) gap.clear();
        line += gap;
        while (word.size() > width - line.size() && line.empty()) {
            lines.push_back(word.substr(0, width));
            word.erase(0, width);
        }
        line += word;
        i = end;
    }
    while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    return lines;
}

void ScreenResized() {
    int cx, cy;
    CurrentUi().ScreenSize(&cx, &cy);
    // Bottom to top: an owner moves before the boxes over it.
    for (Window* w : TopWindows()) {
        if (w->kind == WindowKind::Dialog) {
            win::INT x = win::INT((cx + w->rect.left - w->rect.right) / 2),
                     y = win::INT((cy + w->rect.top - w->rect.bottom) / 2);
            win::SetWindowPos(ToHandle(w), nullptr, x, y, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER);
        } else if (w->kind == WindowKind::Box) {
            LayoutBox(w);
        }
    }
    KeepPointerOnScreen();
}

}  // namespace host
