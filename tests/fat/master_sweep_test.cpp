// The master-diskette update on an image drive with each of the updater's
// platform calls failing in turn, once and from then on: whatever failed,
// fsck.fat finds nothing to mend, no file is left open, and the diskette
// holds the old driver or the new one (or, after a failed second rename,
// the old one under its backup name and the new one under its temporary
// name).
#include <gtest/gtest.h>

#include <functional>

#include "base/globals.h"
#include "payload/payload.h"
#include "platform/host/machine.h"
#include "platform/host/ui.h"
#include "tests/fat/image_tools.h"
#include "tests/seams/faults.h"
#include "tests/support/globals.h"
#include "tests/support/machine_dir.h"
#include "tests/support/recording_ui.h"
#include "tests/support/res_builder.h"
#include "update/procedures.h"

using namespace fattest;

namespace {

class MasterSweep : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::MakeDirs(tmp.Path("m/c/WINDOWS/SYSTEM"));
        WriteHostFile(tmp.Path("m/c/WINDOWS/SYSTEM/KESTRELV.386"), Demo("KESTRELV.101"));
        ASSERT_TRUE(MakeImage(ImageKind{"Fat12_1440K", 1440, 0}, image));
        ASSERT_TRUE(tools.CopyIn(Demo("KESTRELV.100"), "KESTRELV.386"));
        ASSERT_TRUE(tools.CopyIn(Demo("SETUP.OLD"), "SETUP.EXE"));
        master = ReadHostFile(image);
    }
    void TearDown() override {
        seams::ClearFaults();
        host::CloseMachine();
        host::SetUi(nullptr);
    }
    static std::vector<uint8_t> Demo(const std::string& name) {
        return ReadHostFile(testing_support::BuildFile("demo/" + name));
    }
    // One press of the master-diskette button on a fresh copy of the
    // diskette, the fault armed after start-up.
    void Press(const std::function<void()>& arm) {
        WriteHostFile(image, master);
        host::MachineOptions options;
        options.folder = tmp.Path("m");
        std::string error;
        ASSERT_TRUE(host::OpenMachine(options, &error)) << error;
        ASSERT_TRUE(testing_support::UseResourceFile(KESTREL_RES_FILE, &error)) << error;
        testing_support::ResetUpdaterGlobals();
        boxes.clear();
        host::SetUi(std::unique_ptr<host::Ui>(new testing_support::RecordingUi(&boxes)));
        ASSERT_EQ(LoadPayload(appInstance), 1);
        seams::ClearFaults();
        arm();
        UpdateMasterDiskette(nullptr);
        EXPECT_EQ(host::OpenFileCount(), 0);
        calls = seams::PlatformCalls();
        fired = seams::FaultFired();
        seams::ClearFaults();
        host::CloseMachine();
    }
    // The diskette afterwards: clean, and the driver old, new, or both under
    // their backup and temporary names.
    void ExpectSoundDiskette() {
        std::string report;
        EXPECT_TRUE(tools.Clean(&report)) << report;
        bool updated = Holds("KESTRELV.386", newDriver);
        bool untouched = Holds("KESTRELV.386", oldDriver);
        bool halfway = Holds("KESTRELV.001", oldDriver) && Holds("KESTTEMP.001", newDriver);
        EXPECT_TRUE(updated || untouched || halfway);
        if (untouched) {
            EXPECT_FALSE(Holds("KESTRELV.001", oldDriver));
        }
        if (boxes.size() == 2 && boxes[1].caption == "Update Successful") {
            EXPECT_TRUE(updated);
        }
    }
    bool Holds(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> got;
        return tools.CopyOut(name, &got) && got == bytes;
    }

    TempDir tmp;
    std::string image = tmp.Path("m/a.img");
    Tools tools{image};
    std::vector<uint8_t> master, oldDriver = Demo("KESTRELV.100"), newDriver = Demo("KESTRELV.103");
    std::vector<testing_support::BoxSeen> boxes;
    unsigned calls = 0;
    bool fired = false;
};



TEST_F(MasterSweep, EveryFailureLeavesACleanDiskette) {
    Press([] {});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].caption, "Update Successful");
    ASSERT_TRUE(Holds("KESTRELV.386", Demo("KESTRELV.103")));
    unsigned total = calls;
    ASSERT_GT(total, 10u);
    for (seams::FaultMode mode : {seams::FaultMode::Once, seams::FaultMode::FromThenOn}) {
        for (unsigned n = 1; n <= total; ++n) {
            SCOPED_TRACE(std::string(mode == seams::FaultMode::Once ? "once" : "from then on") + ", call " +
                         std::to_string(n));
            Press([&] { seams::InjectFault("", n, mode); });
            ExpectSoundDiskette();
        }
    }
}

TEST_F(MasterSweep, EveryImageIoFailureLeavesACleanDiskette) {
    for (const char* op : {"image read", "image write", "image sync"}) {
        for (unsigned n = 1;; ++n) {
            SCOPED_TRACE(std::string(op) + " " + std::to_string(n));
            Press([&] { seams::InjectFault(op, n, seams::FaultMode::Once); });
            if (!fired) break;
            ExpectSoundDiskette();
            ASSERT_LT(n, 2000u);
        }
    }
}

}  // namespace
