// A fixture for in-process tests: a fresh machine folder with drive C: and
// the system directory, the program's resources, a recording UI and the
// updater's globals reset.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/win16.h"
#include "tests/support/machine_dir.h"
#include "tests/support/recording_ui.h"

namespace testing_support {

class InProcessMachine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Re-opens the machine with these options (folder and resources kept).
    void Reopen(const std::vector<std::string>& drives = {});
    // Answers for the boxes to come (1 OK, 2 Cancel); then OK.
    void Answer(std::deque<int> answers);
    // Host path of a DOS-side file, e.g. Host("c/WINDOWS/SYSTEM/KESTRELV.386").
    std::string Host(const std::string& relative) const { return dir_.path() + "/" + relative; }

    TempDir dir_;
    std::vector<BoxSeen> boxes_;
};

// The same, with the dialog "UPDATE" made from the program's template
// (no modal loop, no WM_INITDIALOG) in dialog_.
class InProcessDialog : public InProcessMachine {
protected:
    void SetUp() override;
    void TearDown() override;
    win::HWND dialog_ = nullptr;
};

}  // namespace testing_support
