// Dialog templates (DLGTEMPLATE) read from the program's resources.
#pragma once

#include <memory>
#include <string>

#include "platform/host/user/window.h"

namespace host {

// The windows of a dialog template as the dialog manager creates them: the
// dialog at the template's place (dialog units from the screen's corner),
// hidden, with its controls. Null with a reason when the template is bad.
std::unique_ptr<Window> CreateFromTemplate(const uint8_t* data, uint32_t size, std::string* error);

}  // namespace host
