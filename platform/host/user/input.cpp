// The current user interface (without one, every wait is answered as if the
// user had gone: boxes OK, dialogs closed), and the note of what became of a
// script's action.
#include "platform/host/user/input.h"

#include "platform/host/base/transcript.h"

namespace host {
namespace {

class AbsentUi : public Ui {
public:
    void ScreenSize(int* cx, int* cy) override {
        *cx = kScriptScreenX;
        *cy = kScriptScreenY;
    }
    Input Wait(Window*) override { return Input{}; }
};

std::unique_ptr<Ui>& Slot() {
    static std::unique_ptr<Ui> ui(new AbsentUi);
    return ui;
}

}  // namespace

void NoteAction(const Input& in, const char* why) {
    if (in.action.empty()) return;
    TranscriptAction(in.action, why);
    if (why) CurrentUi().ActionIgnored();
}

Ui& CurrentUi() { return *Slot(); }

void SetUi(std::unique_ptr<Ui> ui) { Slot() = ui ? std::move(ui) : std::unique_ptr<Ui>(new AbsentUi); }

}  // namespace host
