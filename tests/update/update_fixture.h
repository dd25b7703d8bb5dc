// In-process updates on the demo machine's files with the real payload.
#pragma once

#include <string>

#include "platform/win16.h"
#include "tests/support/in_process.h"

class UpdateFixture : public testing_support::InProcessMachine {
protected:
    void SetUp() override;
    void TearDown() override;
    // Makes the demo machine's drives afresh in a new folder; with image
    // given, drive A: is a.img of those bytes rather than the folder a/.
    void FreshMachine(const std::string& image = "");
    std::string System(const std::string& name) const { return Host("c/WINDOWS/SYSTEM/" + name); }
    std::string Read(const std::string& relative) const;
    bool Exists(const std::string& relative) const;
    int FailureBoxes() const;
    bool SuccessShown() const;

    std::string oldInstalled_, oldDiskette_, newDriver_, oldSetup_, newSetup_;
    win::HWND dialog_ = nullptr;
};
