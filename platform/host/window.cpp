// USER's windows: which exist, by handle.
#include "platform/host/window.h"

#include <algorithm>

namespace host {
namespace {

// Every window now alive, the dialog's controls and the boxes' buttons among them.
std::vector<Window*>& Alive() {
    static std::vector<Window*> alive;
    return alive;
}

}  // namespace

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
