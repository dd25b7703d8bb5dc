// The dialog-template reader over arbitrary bytes: a template is refused
// with a reason or gives a dialog whose controls are buttons and statics.
#include <string>

#include "platform/host/user/dialog_template.h"
#include "tests/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    std::unique_ptr<host::Window> dialog = host::CreateFromTemplate(data, uint32_t(size), &error);
    if (!dialog) {
        fuzz_support::Check(!error.empty(), "a refused template without a reason");
        return 0;
    }
    fuzz_support::Check(dialog->kind == host::WindowKind::Dialog && !dialog->visible, "not a hidden dialog");
    for (const auto& c : dialog->children) {
        fuzz_support::Check(c->parent == dialog.get(), "a control of another parent");
        fuzz_support::Check(c->kind == host::WindowKind::Button || c->kind == host::WindowKind::Static,
                            "a control of another kind");
    }
    return 0;
}
