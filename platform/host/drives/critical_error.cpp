// platform/host/drives/: the drives of the simulated machine, each a
// Drive (drive.h) that KERNEL's DOS calls reach by the components of a
// path: folders of the host (folder/), FAT volumes of disk images (fat/) on
// the block devices of disk/; and what every kind shares: DOS's dates and
// times (dos_time.h), the other processes that hold a file (holders.h) and
// the critical-error box (critical_error.h). The files here may include
// base/, platform/win16.h and formats/; each subfolder's first file says
// what it may include.
//
// The critical-error box.
#include "platform/host/drives/critical_error.h"

#include <string>

namespace host {
namespace {

const win::UINT kMbRetryCancel = 0x0005;

win::UINT errorMode = 0;

}  // namespace

void CriticalError(char letter) {
    if (errorMode & win::SEM_FAILCRITICALERRORS) return;
    std::string text = std::string("Cannot read from drive ") + letter + ":";
    win::MessageBox(nullptr, text.c_str(), "System Error", kMbRetryCancel);
}

win::UINT SwapErrorMode(win::UINT mode) {
    win::UINT previous = errorMode;
    errorMode = mode;
    return previous;
}

}  // namespace host
