#include "platform/host/buttons.h"

#include <algorithm>

namespace host {

bool IsTabStop(const Window& c) {
    return c.kind == WindowKind::Button && c.visible && c.enabled && (c.style & kWsTabStop);
}

Window* NextTabStop(const Window& parent, bool forward) {
    std::vector<Window*> stops;
    for (auto& c : parent.children)
        if (IsTabStop(*c)) stops.push_back(c.get());
    if (stops.empty()) return nullptr;
    auto it = std::find(stops.begin(), stops.end(), parent.focus);
    size_t i;
    if (it == stops.end())
        i = forward ? 0 : stops.size() - 1;
    else if (forward)
        i = (size_t(it - stops.begin()) + 1) % stops.size();
    else
        i = (size_t(it - stops.begin()) + stops.size() - 1) % stops.size();
    return stops[i];
}

Window* ButtonAt(const Window& parent, win::POINT point) {
    for (auto& c : parent.children)
        if (c->kind == WindowKind::Button && c->visible && win::PtInRect(&c->rect, point)) return c.get();
    return nullptr;
}

Window* ControlById(const Window& parent, int id) {
    for (auto& c : parent.children)
        if (c->id == id) return c.get();
    return nullptr;
}

}  // namespace host
