#include "tests/update/update_fixture.h"

#include "base/globals.h"
#include "expand/window.h"
#include "payload/payload.h"
#include "platform/host/machine/setup.h"
#include "platform/x86/machine.h"
#include "tests/seams/dialogs.h"
#include "tests/support/demo_machine.h"
#include "tests/support/globals.h"

using namespace testing_support;

void UpdateFixture::SetUp() {
    InProcessMachine::SetUp();
    oldInstalled_ = DemoFile("KESTRELV.101");
    oldDiskette_ = DemoFile("KESTRELV.100");
    newDriver_ = DemoFile("KESTRELV.103");
    oldSetup_ = DemoFile("SETUP.OLD");
    newSetup_ = DemoFile("SETUP.EXE");
    ASSERT_FALSE(newDriver_.empty());
    FreshMachine();
}

void UpdateFixture::FreshMachine(const std::string& image) {
    if (dialog_) seams::DestroyDialogForTest(dialog_);
    host::CloseMachine();
    ASSERT_EQ(system(("rm -rf '" + dir_.path() + "'/*").c_str()), 0);
    MakeDirs(Host("c/WINDOWS/SYSTEM"));
    WriteFile(System("KESTRELV.386"), oldInstalled_);
    if (!image.empty()) {
        WriteFile(Host("a.img"), image);
    } else {
        MakeDirs(Host("a"));
        WriteFile(Host("a/.windows-label"), "KESTREL_DSK\n");
        WriteFile(Host("a/KESTRELV.386"), oldDiskette_);
        WriteFile(Host("a/SETUP.EXE"), oldSetup_);
    }
    Reopen();
    ResetUpdaterGlobals();
    x86::ResetMachine();
    ASSERT_EQ(LoadPayload(appInstance), 1);
    boxes_.clear();
    std::string error;
    dialog_ = seams::CreateDialogForTest("UPDATE", &error);
    ASSERT_NE(dialog_, nullptr) << error;
}

void UpdateFixture::TearDown() {
    seams::DestroyDialogForTest(dialog_);
    dialog_ = nullptr;
    EXPECT_EQ(codeSelector, 0u);
    EXPECT_EQ(dataSelector, 0u);
    InProcessMachine::TearDown();
}

std::string UpdateFixture::Read(const std::string& relative) const { return ReadFile(Host(relative)); }
bool UpdateFixture::Exists(const std::string& relative) const { return FileExists(Host(relative)); }

int UpdateFixture::FailureBoxes() const {
    int n = 0;
    for (auto& b : boxes_) n += b.caption == "Update failed";
    return n;
}

bool UpdateFixture::SuccessShown() const {
    for (auto& b : boxes_)
        if (b.caption == "Update Successful") return true;
    return false;
}
