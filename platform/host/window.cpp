// USER's windows: which exist, by handle, and which are on the screen.
#include "platform/host/window.h"

#include <algorithm>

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

}  // namespace host
