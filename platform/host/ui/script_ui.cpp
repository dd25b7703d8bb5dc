// The script UI: a headless 640 x 480 screen whose user is a list of actions,
// consumed one at a time whenever the program waits for the user:
//   press:ID           a button of the dialog, as the keyboard presses it
//   click:ID           the mouse clicks the centre of a button of the dialog
//   key:NAME           a key to the window that is up (the dialog or a box):
//                      enter escape tab shift+tab space up down left right
//                      alt+LETTER
//   close              the system menu's Close of the window that is up
//   answer:ok|cancel   the message box that is up
// When the list is used up, a box is answered OK and the dialog is closed.
// The dialog manager tells the transcript what became of each action. An
// action that is ignored stops the script: the rest are ignored too ("the
// script stopped"), a box is cancelled where it has Cancel (else answered
// OK) and the dialog closed; so are the actions left when the program ends.
// The exit code (results.h): WinMain's when not 0; else 5 for a script that
// stopped, then 3 for a failed update, 4 for a cancelled one, 0.
#include "platform/host/ui/script_ui.h"

#include <cctype>
#include <cstdlib>
#include <deque>
#include <set>

#include "platform/host/base/results.h"
#include "platform/host/base/transcript.h"
#include "platform/host/kernel/resources.h"
#include "platform/host/user/dialog_template.h"
#include "platform/host/user/input.h"

namespace host {
namespace {

struct Action {
    enum Kind { Press, Click, Key, Close, Answer } kind;
    int id = 0;
    host::Key key = host::Key::None;
    char letter = 0;
    bool alt = false;
    std::string text;  // as the script gives it
};

bool ParseId(const std::string& s, int* id) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    *id = std::atoi(s.c_str());
    return true;
}

bool ParseKey(const std::string& name, Action* out) {
    static const struct {
        const char* name;
        host::Key key;
    } keys[] = {{"enter", Key::Enter}, {"escape", Key::Escape}, {"tab", Key::Tab},   {"shift+tab", Key::ShiftTab},
                {"space", Key::Space}, {"up", Key::Up},         {"down", Key::Down}, {"left", Key::Left},
                {"right", Key::Right}};
    for (auto& k : keys)
        if (name == k.name) {
            out->key = k.key;
            return true;
        }
    if (name.size() == 5 && name.compare(0, 4, "alt+") == 0 && std::isalpha(static_cast<unsigned char>(name[4]))) {
        out->key = Key::Letter;
        out->alt = true;
        out->letter = char(std::toupper(static_cast<unsigned char>(name[4])));
        return true;
    }
    return false;
}

bool ParseAction(const std::string& a, Action* out) {
    out->text = a;
    size_t colon = a.find(':');
    std::string verb = a.substr(0, colon), arg = colon == std::string::npos ? "" : a.substr(colon + 1);
    if (verb == "close" && colon == std::string::npos) {
        out->kind = Action::Close;
        return true;
    }
    if (colon == std::string::npos) return false;
    if (verb == "press" || verb == "click") {
        out->kind = verb == "press" ? Action::Press : Action::Click;
        return ParseId(arg, &out->id);
    }
    if (verb == "answer") {
        out->kind = Action::Answer;
        if (arg == "ok") out->id = 1;
        else if (arg == "cancel") out->id = 2;
        else return false;
        return true;
    }
    if (verb == "key") {
        out->kind = Action::Key;
        return ParseKey(arg, out);
    }
    return false;
}

// The ids of the controls of the program's dialogs, and of their buttons.
void DialogIds(std::set<int>* controls, std::vector<int>* buttons) {
    for (const res::Entry* e : ResEntries(res::kTypeDialog)) {
        std::string error;
        std::unique_ptr<Window> dlg = CreateFromTemplate(e->data, e->size, &error);
        if (!dlg) continue;
        for (auto& c : dlg->children) {
            controls->insert(c->id);
            if (c->kind == WindowKind::Button) buttons->push_back(c->id);
        }
    }
}

class ScriptUi : public Ui {
public:
    explicit ScriptUi(std::deque<Action> actions) : actions_(std::move(actions)) {}

    void ScreenSize(int* cx, int* cy) override {
        *cx = kScriptScreenX;
        *cy = kScriptScreenY;
    }

    Input Wait(Window* active) override {
        Input in;
        if (actions_.empty()) {
            if (active->kind == WindowKind::Box && !active->children.empty()) {
                in.kind = Input::Answer;
                in.id = stopped_ ? 2 : active->children.front()->id;  // IDCANCEL: Cancel, or OK
                return in;
            }
            in.kind = Input::Close;
            if (++closes_ > 1) in.kind = Input::Quit;
            return in;
        }
        Action a = actions_.front();
        actions_.pop_front();
        in.action = a.text;
        switch (a.kind) {
            case Action::Press: in.kind = Input::Press; in.id = a.id; break;
            case Action::Answer: in.kind = Input::Answer; in.id = a.id; break;
            case Action::Close: in.kind = Input::Close; break;
            case Action::Key:
                in.kind = Input::Keyboard;
                in.key = a.key;
                in.letter = a.letter;
                in.alt = a.alt;
                break;
            case Action::Click:
                // The mouse goes to the centre of the dialog's button; x < 0
                // when the dialog is not what is up or has no such button.
                in.kind = Input::Click;
                in.id = a.id;
                in.x = in.y = -1;
                if (active->kind != WindowKind::Dialog) break;
                for (auto& c : active->children)
                    if (c->id == a.id) {
                        in.x = (c->rect.left + c->rect.right) / 2;
                        in.y = (c->rect.top + c->rect.bottom) / 2;
                    }
                break;
        }
        return in;
    }

    void ActionIgnored() override { Stop("the script stopped"); }

    int Exit(int code) override {
        if (!actions_.empty()) Stop("the program ended");
        if (code) return code;
        return stopped_ ? kExitScriptStopped : OutcomeExitCode();
    }

private:
    void Stop(const char* why) {
        if (stopped_) return;
        stopped_ = true;
        for (const Action& a : actions_) TranscriptAction(a.text, why);
        actions_.clear();
    }

    std::deque<Action> actions_;
    int closes_ = 0;
    bool stopped_ = false;
};

std::string List(const std::vector<int>& ids) {
    std::string s;
    for (size_t i = 0; i < ids.size(); ++i)
        s += (i == 0 ? "" : i + 1 == ids.size() ? " and " : ", ") + std::to_string(ids[i]);
    return s;
}

}  // namespace

bool MakeScriptUi(const std::string& actions, std::unique_ptr<Ui>* ui, std::string* error) {
    std::set<int> controls;
    std::vector<int> buttons;
    DialogIds(&controls, &buttons);
    std::deque<Action> list;
    size_t start = 0;
    while (start < actions.size()) {
        size_t comma = actions.find(',', start);
        if (comma == std::string::npos) comma = actions.size();
        std::string a = actions.substr(start, comma - start);
        Action act{};
        if (!ParseAction(a, &act)) {
            *error = "--script: bad action '" + a + "'";
            return false;
        }
        if ((act.kind == Action::Press || act.kind == Action::Click) && !controls.count(act.id)) {
            *error = "--script: bad action '" + a + "': the dialog has no control " + std::to_string(act.id) +
                     (buttons.empty() ? std::string() : " (its buttons are " + List(buttons) + ")");
            return false;
        }
        list.push_back(act);
        start = comma + 1;
    }
    ui->reset(new ScriptUi(std::move(list)));
    return true;
}

}  // namespace host
