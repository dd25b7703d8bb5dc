// Every platform call of both updates fails in turn: once alone, and from
// then on. After each run: at most one failure box, no file left open, the
// window released, the old driver's bytes under its name or its backup's,
// and the files as the outcome tables allow.
#include <gtest/gtest.h>

#include <cstdio>

#include "expand/window.h"
#include "platform/host/faults.h"
#include "platform/host/machine.h"
#include "platform/x86/machine.h"
#include "tests/support/file_system_kinds.h"
#include "tests/update/update_fixture.h"
#include "update/procedures.h"

namespace {

using host::FaultMode;

class FaultSweep : public UpdateFixture {
protected:
    // The one file of the folder named BASE.NNN, in out; false when there
    // are several.
    bool Numbered(const std::string& root, const std::string& base, std::string* name) {
        name->clear();
        for (const std::string& n : testing_support::ListDir(Host(root))) {
            if (n.size() == base.size() + 4 && n.compare(0, base.size() + 1, base + ".") == 0 && n != base + ".386" &&
                n != base + ".EXE") {
                if (!name->empty()) return false;
                *name = root + n;
            }
        }
        return true;
    }

    // The files of one target after a run are one of the outcome tables'
    // rows. A partial file may stay only where its delete failed too.
    ::testing::AssertionResult Consistent(const std::string& root, const std::string& oldDriver, bool master,
                                          bool laterCallsFail) {
        std::string backupName, tempName;
        if (!Numbered(root, "KESTRELV", &backupName) || !Numbered(root, "KESTTEMP", &tempName))
            return ::testing::AssertionFailure() << "several numbered files";
        std::string driver = Read(root + "KESTRELV.386");
        std::string backup = backupName.empty() ? "" : Read(backupName), temp = tempName.empty() ? "" : Read(tempName);
        bool hasDriver = Exists(root + "KESTRELV.386"), hasBackup = !backupName.empty(), hasTemp = !tempName.empty();
        if (!(hasDriver && driver == oldDriver) && !(hasBackup && backup == oldDriver))
            return ::testing::AssertionFailure() << "the old driver is lost";
        if (SuccessShown()) {
            if (FailureBoxes()) return ::testing::AssertionFailure() << "success and failure";
            if (driver != newDriver_ || backup != oldDriver || hasTemp)
                return ::testing::AssertionFailure() << "success without the new driver in place";
        } else if (hasDriver && driver == oldDriver) {
            if (hasBackup) return ::testing::AssertionFailure() << "a backup beside the old driver";
            if (hasTemp && temp != newDriver_ && !laterCallsFail)
                return ::testing::AssertionFailure() << "a partial temporary file";
        } else if (hasDriver || !hasTemp || temp != newDriver_) {
            return ::testing::AssertionFailure() << "driver moved away without the new one beside";
        }
        if (master) {
            std::string setupTempName;
            if (!Numbered(root, "SETUP", &setupTempName)) return ::testing::AssertionFailure() << "several SETUP.NNN";
            bool hasSetup = Exists(root + "SETUP.EXE"), hasSetupTemp = !setupTempName.empty();
            std::string setup = Read(root + "SETUP.EXE"), setupTemp = hasSetupTemp ? Read(setupTempName) : "";
            if (hasSetup && setup != oldSetup_ && setup != newSetup_)
                return ::testing::AssertionFailure() << "a damaged SETUP.EXE";
            if (hasSetupTemp && setupTemp != newSetup_ && !laterCallsFail)
                return ::testing::AssertionFailure() << "a partial SETUP.NNN";
            if (!hasSetup && setupTemp != newSetup_) return ::testing::AssertionFailure() << "the setup program is gone";
            if (!SuccessShown() && (hasSetupTemp || setup != oldSetup_))
                return ::testing::AssertionFailure() << "setup program touched by a failed update";
        }
        return ::testing::AssertionSuccess();
    }

    void Sweep(bool master, unsigned* tried, unsigned* held) {
        for (FaultMode mode : {FaultMode::Once, FaultMode::FromThenOn}) {
            for (unsigned n = 1;; ++n) {
                FreshMachine();
                host::ClearFaults();
                host::InjectFault("", n, mode);
                if (master)
                    UpdateMasterDiskette(dialog_);
                else
                    UpdateInstalledCopy(dialog_);
                bool reached = host::FaultableCalls() >= n;
                std::string failed = reached ? host::FaultableCallName(n - 1) : "";
                host::ClearFaults();
                if (!reached) break;
                ++*tried;
                std::string root = master ? "a/" : "c/WINDOWS/SYSTEM/";
                auto ok = Consistent(root, master ? oldDiskette_ : oldInstalled_, master, mode == FaultMode::FromThenOn);
                bool good = ok && FailureBoxes() <= 1 && host::OpenFileCount() == 0 && codeSelector == 0 &&
                            dataSelector == 0 && x86::SelectorsInUse() == 0;
                EXPECT_TRUE(good) << (master ? "master" : "installed") << " call " << n << " (" << failed << ", "
                                  << (mode == FaultMode::Once ? "once" : "from then on") << "): " << ok.message()
                                  << " boxes " << FailureBoxes() << " open " << host::OpenFileCount();
                *held += good;
            }
        }
    }
};

TEST_F(FaultSweep, EveryCallOfBothUpdates) {
    unsigned tried = 0, held = 0;
    Sweep(false, &tried, &held);
    Sweep(true, &tried, &held);
    std::printf("fault injection: %u points tried, %u held\n", tried, held);
    EXPECT_GT(tried, 100u);
    EXPECT_EQ(tried, held);
}

// The same on folders whose file systems lack RENAME_NOREPLACE (the renames
// go by hard links) or hard links too (they go over probe files).
TEST_F(FaultSweep, EveryCallOfBothUpdatesOnOtherFileSystems) {
    for (const testing_support::FileSystemKind* kind : {&testing_support::kNoNoReplace, &testing_support::kNoHardLinks}) {
        testing_support::AsFileSystem as(*kind);
        unsigned tried = 0, held = 0;
        Sweep(false, &tried, &held);
        Sweep(true, &tried, &held);
        std::printf("fault injection, %s: %u points tried, %u held\n", kind->name, tried, held);
        EXPECT_GT(tried, 100u);
        EXPECT_EQ(tried, held);
    }
}

}  // namespace
