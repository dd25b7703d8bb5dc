// Start-up: the gates WinMain passes before it runs the dialog.
#include "app/dialog.h"
#include "app/selfcheck.h"
#include "base/globals.h"
#include "base/messages.h"
#include "formats/resource_ids.h"
#include "payload/payload.h"

using namespace win;

namespace win {

// Exit code 1 after a failed gate, else 0 once the dialog has closed.
INT WinMain(HINSTANCE instance, HINSTANCE, LPSTR, INT) {
    appInstance = instance;
    if (!RunSelfCheck(instance)) return 1;

    WORD version = WORD(GetVersion());
    UINT major = UINT(version & 0xFF), minor = UINT(version >> 8);
    if (major != 3 || minor != 10) {
        ShowFormattedBox(0, IDS_WRONG_WINDOWS, IDS_UPDATE_FAILED, MB_ICONHAND, unsigned(major), unsigned(minor));
        return 1;
    }

    GetSystemDirectory(systemDirectory, PATH_BUFFER_SIZE);

    if (!LoadPayload(instance)) return 1;

    DialogBox(instance, "Update", 0, UpdateDialogProc);
    return 0;
}

}  // namespace win
