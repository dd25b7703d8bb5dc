// The script UI: a headless 640 x 480 screen whose user is a list of
// actions (script_ui.cpp says which).
#pragma once

#include <memory>
#include <string>

#include "platform/host/user/input.h"

namespace host {

// The script UI of ACTIONS; false with a reason, also when a press or a
// click names no control of the program's dialogs.
bool MakeScriptUi(const std::string& actions, std::unique_ptr<Ui>* ui, std::string* error);

}  // namespace host
