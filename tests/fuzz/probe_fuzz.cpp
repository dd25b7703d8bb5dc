// The installed-version probe over arbitrary driver bytes: the button text
// stays a bounded string, and the file is always closed.
#include <cstring>
#include <string>

#include "driver/probe.h"
#include "formats/resource_ids.h"
#include "platform/host/kernel/dos_files.h"
#include "platform/host/machine/setup.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tests/seams/dialogs.h"

namespace {

const char kButtonText[] = "Update &Installed Version (0.00)";

win::HWND Dialog() {
    static win::HWND dialog = [] {
        fuzz_support::SystemFolder();
        std::string error;
        win::HWND d = seams::CreateDialogForTest("UPDATE", &error);
        fuzz_support::Check(d != nullptr, "create the dialog UPDATE");
        return d;
    }();
    return dialog;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    win::HWND dialog = Dialog();
    fuzz_support::WriteHostFile(fuzz_support::SystemFolder() + "/KESTRELV.386", data, size);
    win::SetDlgItemText(dialog, IDC_UPDATE_INSTALLED, kButtonText);
    win::EnableWindow(win::GetDlgItem(dialog, IDC_UPDATE_INSTALLED), win::FALSE);
    ProbeInstalledVersion("C:\\WINDOWS\\SYSTEM", dialog, IDC_UPDATE_INSTALLED);
    fuzz_support::Check(host::OpenFileCount() == 0, "the driver file was left open");

    char text[128];
    win::INT n = win::GetDlgItemText(dialog, IDC_UPDATE_INSTALLED, text, sizeof text);
    bool enabled = seams::IsWindowEnabled(win::GetDlgItem(dialog, IDC_UPDATE_INSTALLED));
    if (!enabled) {
        fuzz_support::Check(std::strcmp(text, kButtonText) == 0, "a failed probe changed the button");
    } else {
        // The version in place of the last word: "(M.mm)", each byte up to 3 digits.
        std::string t(text, size_t(n));
        size_t space = t.rfind(' ');
        fuzz_support::Check(t.compare(0, space + 1, "Update &Installed Version ") == 0,
                            "the version is not after the last space");
        fuzz_support::Check(t.size() - space - 1 >= 6 && t.size() - space - 1 <= 9 && t[space + 1] == '(' &&
                                t.back() == ')',
                            "the version is not (MAJOR.MINOR)");
    }
    return 0;
}
