// The script UI: a headless 640 x 480 screen whose user is a list of actions,
// consumed one at a time whenever the program waits for the user.
//   press:ID  click:ID  key:enter|escape|tab|shift+tab|space|alt+LETTER
//   close  answer:ok|cancel
// When the list is used up, a box is answered OK and the dialog is closed.
#include <cctype>
#include <cstdlib>
#include <deque>

#include "platform/host/ui.h"

namespace host {
namespace {

struct Action {
    enum Kind { Press, Click, Key, Close, Answer } kind;
    int id = 0;
    host::Key key = host::Key::None;
    char letter = 0;
    bool alt = false;
};

bool ParseId(const std::string& s, int* id) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    *id = std::atoi(s.c_str());
    return true;
}

bool ParseAction(const std::string& a, Action* out) {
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
        if (arg == "enter") out->key = Key::Enter;
        else if (arg == "escape") out->key = Key::Escape;
        else if (arg == "tab") out->key = Key::Tab;
        else if (arg == "shift+tab") out->key = Key::ShiftTab;
        else if (arg == "space") out->key = Key::Space;
        else if (arg.size() == 5 && arg.compare(0, 4, "alt+") == 0 && std::isalpha(static_cast<unsigned char>(arg[4]))) {
            out->key = Key::Letter;
            out->alt = true;
            out->letter = char(std::toupper(static_cast<unsigned char>(arg[4])));
        } else {
            return false;
        }
        return true;
    }
    return false;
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
                in.id = active->children.front()->id;
                return in;
            }
            in.kind = Input::Close;
            if (++closes_ > 1) in.kind = Input::Quit;
            return in;
        }
        Action a = actions_.front();
        actions_.pop_front();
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
            case Action::Click: {
                // The mouse goes to the button's centre; no such button: a click on nothing.
                in.kind = Input::Click;
                in.x = in.y = -1;
                for (auto& c : active->children)
                    if (c->id == a.id) {
                        in.x = (c->rect.left + c->rect.right) / 2;
                        in.y = (c->rect.top + c->rect.bottom) / 2;
                    }
                if (in.x < 0) {
                    in.x = active->rect.left;
                    in.y = active->rect.top;
                }
                break;
            }
        }
        return in;
    }

private:
    std::deque<Action> actions_;
    int closes_ = 0;
};

}  // namespace

bool MakeScriptUi(const std::string& actions, std::unique_ptr<Ui>* ui, std::string* error) {
    std::deque<Action> list;
    size_t start = 0;
    while (start < actions.size()) {
        size_t comma = actions.find(',', start);
        if (comma == std::string::npos) comma = actions.size();
        std::string a = actions.substr(start, comma - start);
        Action act{};
        if (!ParseAction(a, &act)) {
            *error = "bad script action: " + a;
            return false;
        }
        list.push_back(act);
        start = comma + 1;
    }
    ui->reset(new ScriptUi(std::move(list)));
    return true;
}

}  // namespace host
