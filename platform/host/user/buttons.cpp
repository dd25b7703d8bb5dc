#include "platform/host/user/buttons.h"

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

Window* NextInGroup(const Window& parent, bool forward) {
    const auto& c = parent.children;
    auto at = std::find_if(c.begin(), c.end(), [&](const std::unique_ptr<Window>& w) { return w.get() == parent.focus; });
    if (at == c.end()) return NextTabStop(parent, forward);
    size_t focus = size_t(at - c.begin()), first = focus, end = focus + 1;
    while (first > 0 && !(c[first]->style & kWsGroup)) --first;
    while (end < c.size() && !(c[end]->style & kWsGroup)) ++end;
    size_t n = end - first;
    for (size_t step = 1; step < n; ++step) {
        size_t i = first + (forward ? (focus - first + step) % n : (focus - first + n - step) % n);
        if (c[i]->kind == WindowKind::Button && c[i]->visible && c[i]->enabled) return c[i].get();
    }
    return nullptr;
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

const char* WhyNotPressed(const Window* c) {
    if (!c) return "no such control";
    if (c->kind != WindowKind::Button) return "not a button";
    if (!c->visible) return "hidden";
    if (!c->enabled) return "disabled";
    return nullptr;
}

}  // namespace host
