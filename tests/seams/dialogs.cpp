#include "tests/seams/dialogs.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/host/kernel/resources.h"
#include "platform/host/user/dialog_template.h"
#include "platform/host/user/window.h"

namespace seams {
namespace {

std::vector<std::unique_ptr<host::Window>> dialogs;

}  // namespace

win::HWND CreateDialogForTest(const char* templateName, std::string* error) {
    const res::Entry* e = host::FindResEntry(res::kTypeDialog, templateName);
    if (!e) {
        *error = "no dialog template";
        return nullptr;
    }
    std::unique_ptr<host::Window> dlg = host::CreateFromTemplate(e->data, e->size, error);
    if (!dlg) return nullptr;
    dialogs.push_back(std::move(dlg));
    return host::ToHandle(dialogs.back().get());
}

void DestroyDialogForTest(win::HWND dialog) {
    host::Window* w = reinterpret_cast<host::Window*>(dialog);
    dialogs.erase(std::remove_if(dialogs.begin(), dialogs.end(),
                                 [w](const std::unique_ptr<host::Window>& d) { return d.get() == w; }),
                  dialogs.end());
}

bool IsWindowEnabled(win::HWND window) {
    host::Window* w = host::FromHandle(window);
    return w && w->enabled;
}

int FocusedId(win::HWND dialog) {
    host::Window* w = host::FromHandle(dialog);
    return w && w->focus ? w->focus->id : 0;
}

}  // namespace seams
