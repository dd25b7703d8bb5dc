// The terminal UI.
#include "platform/host/ui.h"

namespace host {

std::unique_ptr<Ui> MakeTerminalUi(std::string* error) {
    *error = "the terminal UI is not available in this build; use --ui script";
    return nullptr;
}

}  // namespace host
