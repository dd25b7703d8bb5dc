// A user interface for in-process tests: it records every box and answers
// from a list (then OK), and closes dialogs.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/host/user/input.h"

namespace testing_support {

struct BoxSeen {
    bool owned;
    std::string caption, text;
    unsigned flags;
};

class RecordingUi : public host::Ui {
public:
    explicit RecordingUi(std::vector<BoxSeen>* boxes, std::deque<int> answers = {})
        : boxes_(boxes), answers_(std::move(answers)) {}
    void ScreenSize(int* cx, int* cy) override {
        *cx = host::kScriptScreenX;
        *cy = host::kScriptScreenY;
    }
    host::Input Wait(host::Window* active) override {
        host::Input in;
        if (active->kind == host::WindowKind::Box) {
            boxes_->push_back({active->owner != nullptr, active->caption, active->text, active->flags});
            in.kind = host::Input::Answer;
            in.id = 1;
            if (!answers_.empty()) {
                in.id = answers_.front();
                answers_.pop_front();
            }
            return in;
        }
        in.kind = host::Input::Close;
        return in;
    }

private:
    std::vector<BoxSeen>* boxes_;
    std::deque<int> answers_;
};

}  // namespace testing_support
