#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "base/globals.h"
#include "expand/window.h"
#include "platform/host/machine/setup.h"
#include "platform/x86/machine.h"
#include "tests/seams/faults.h"
#include "tests/update/update_fixture.h"
#include "update/procedures.h"

namespace {

using seams::FaultMode;
using seams::InjectFault;

class ProceduresTest : public UpdateFixture {};

TEST_F(ProceduresTest, InstalledCopyInProcess) {
    UpdateInstalledCopy(dialog_);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Old KESTRELV.386 saved as C:\\WINDOWS\\SYSTEM\\KESTRELV.001");
    EXPECT_TRUE(Read("c/WINDOWS/SYSTEM/KESTRELV.386") == newDriver_) << "bytes differ";
}

// A failed rename, the first or the second (the old driver then put back),
// leaves the target as it was: no new driver beside the old one that a later
// start would install once the user has removed KESTRELV.386.
TEST_F(ProceduresTest, FailedRenameLeavesTheTargetAsItWas) {
    for (unsigned n : {1u, 2u}) {
        SCOPED_TRACE(n);
        FreshMachine();
        InjectFault("DosRenameFile", n, FaultMode::Once);
        UpdateInstalledCopy(dialog_);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, "Rename failed.  Please call Orvane technical support for assistance.");
        EXPECT_TRUE(Read("c/WINDOWS/SYSTEM/KESTRELV.386") == oldInstalled_) << "bytes differ";
        EXPECT_EQ(testing_support::ListDir(Host("c/WINDOWS/SYSTEM")), std::vector<std::string>{"KESTRELV.386"});
        // The user removes the driver: the next start installs nothing.
        seams::ClearFaults();
        std::remove(System("KESTRELV.386").c_str());
        boxes_.clear();
        CompleteInstalledUpdate(dialog_);
        EXPECT_TRUE(boxes_.empty());
        EXPECT_TRUE(testing_support::ListDir(Host("c/WINDOWS/SYSTEM")).empty());
    }
}

TEST_F(ProceduresTest, FailedUndoLeavesTheBackup) {
    InjectFault("DosRenameFile", 2, FaultMode::FromThenOn);
    UpdateInstalledCopy(dialog_);
    EXPECT_EQ(FailureBoxes(), 1);
    EXPECT_FALSE(Exists("c/WINDOWS/SYSTEM/KESTRELV.386"));
    EXPECT_TRUE(Read("c/WINDOWS/SYSTEM/KESTRELV.001") == oldInstalled_) << "bytes differ";
    EXPECT_TRUE(Read("c/WINDOWS/SYSTEM/KESTTEMP.001") == newDriver_) << "bytes differ";
    // The next press then fails at the extraction, and the one after the
    // files are put right works again.
    seams::ClearFaults();
    boxes_.clear();
    UpdateInstalledCopy(dialog_);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Please call Orvane technical support for assistance");
}

TEST_F(ProceduresTest, InstalledDriverWithoutTheRoutineGetsTheSupportText) {
    testing_support::WriteFile(System("KESTRELV.386"), oldSetup_);
    UpdateInstalledCopy(dialog_);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Please call Orvane technical support for assistance");
    EXPECT_EQ(testing_support::ListDir(Host("c/WINDOWS/SYSTEM")), std::vector<std::string>{"KESTRELV.386"});
}

TEST_F(ProceduresTest, SystemDirectoryTooLongIsRefusedBeforeAnyFile) {
    std::string deep = "C:\\" + std::string(250, 'D');
    std::strncpy(systemDirectory, deep.c_str(), sizeof systemDirectory - 1);
    seams::ClearFaults();
    UpdateInstalledCopy(dialog_);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Please call Orvane technical support for assistance");
    for (unsigned i = 0; i < seams::PlatformCalls(); ++i) EXPECT_NE(seams::PlatformCallName(i), "OpenFile");
}

TEST_F(ProceduresTest, SecondAttemptAfterAFailureGetsNewDescriptorsAndWorks) {
    InjectFault("_lwrite", 3, FaultMode::Once);
    UpdateInstalledCopy(dialog_);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Please call Orvane technical support for assistance");
    EXPECT_EQ(testing_support::ListDir(Host("c/WINDOWS/SYSTEM")), std::vector<std::string>{"KESTRELV.386"});
    EXPECT_EQ(x86::SelectorsInUse(), 0u);
    boxes_.clear();
    UpdateInstalledCopy(dialog_);
    EXPECT_TRUE(SuccessShown());
    EXPECT_TRUE(Read("c/WINDOWS/SYSTEM/KESTRELV.386") == newDriver_) << "bytes differ";
}

TEST_F(ProceduresTest, SelectorAllocationFailureIsReportedOnce) {
    for (unsigned n : {1u, 2u}) {
        FreshMachine();
        InjectFault("AllocSelector", n, FaultMode::Once);
        UpdateInstalledCopy(dialog_);
        ASSERT_EQ(boxes_.size(), 1u) << n;
        EXPECT_EQ(boxes_[0].text, "Please call Orvane technical support for assistance");
        EXPECT_EQ(x86::SelectorsInUse(), 0u);
        EXPECT_TRUE(Read("c/WINDOWS/SYSTEM/KESTRELV.386") == oldInstalled_) << "bytes differ";
    }
}

TEST_F(ProceduresTest, SetupProgramThatCannotBeDeletedStaysWithTheNewBeside) {
    // The driver's renames work; the setup program's delete fails.
    InjectFault("DosDeleteFile", 1, FaultMode::Once);
    UpdateMasterDiskette(dialog_);
    EXPECT_TRUE(SuccessShown());
    EXPECT_EQ(FailureBoxes(), 0);
    EXPECT_TRUE(Read("a/SETUP.EXE") == oldSetup_) << "bytes differ";
    EXPECT_TRUE(Read("a/SETUP.001") == newSetup_) << "bytes differ";
    EXPECT_TRUE(Read("a/KESTRELV.386") == newDriver_) << "bytes differ";
}

TEST_F(ProceduresTest, SetupProgramThatCannotBeTestedIsLeftAndTheNewDeleted) {
    // The exist test of SETUP.EXE is the fourth OF_EXIST-style open on A:
    // after the two numbered names of the driver and the one of the setup
    // program; make a share violation of it instead: hold SETUP.EXE open.
    win::OFSTRUCT of;
    win::HFILE held = win::OpenFile("A:\\SETUP.EXE", &of, win::OF_READ | win::OF_SHARE_EXCLUSIVE);
    ASSERT_NE(held, win::HFILE_ERROR);
    UpdateMasterDiskette(dialog_);
    win::_lclose(held);
    EXPECT_TRUE(SuccessShown());
    EXPECT_TRUE(Read("a/SETUP.EXE") == oldSetup_) << "bytes differ";
    EXPECT_FALSE(Exists("a/SETUP.001"));
}

}  // namespace
