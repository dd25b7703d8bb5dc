// Both updates end to end on the demo machine: the transcript, the exit
// code and the files afterwards (bytes, names, DOS date and time).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/support/demo_machine.h"
#include "tests/support/machine_dir.h"
#include "tests/support/process.h"

namespace {

using testing_support::BoxLine;
using testing_support::BuildFile;
using testing_support::DemoFile;
using testing_support::DemoMachine;
using testing_support::FileExists;
using testing_support::ListDir;
using testing_support::ReadFile;
using RunResult = testing_support::Run;
using testing_support::RunProgram;
using testing_support::RunUpdater;
using testing_support::WriteFile;

const char kSupport[] = "Please call Orvane technical support for assistance";
const char kConfirm[] =
    "Please insert the master diskette.  Make sure the write protect slider is in the closed position.";

std::string Failure(const std::string& text) { return BoxLine("dialog", "Update failed", text, 16, 1); }
std::string Success(const std::string& backup) {
    return BoxLine("dialog", "Update Successful", "Old KESTRELV.386 saved as " + backup, 0, 1);
}
std::string Confirmation(int result = 1) { return BoxLine("dialog", "Update Master Diskette", kConfirm, 1, result); }

void ExpectNewFile(const std::string& path, const std::string& bytes) {
    EXPECT_EQ(ReadFile(path), bytes) << path;
    unsigned date, time;
    testing_support::FileDosDateTime(path, &date, &time);
    EXPECT_EQ(date, 0x2023u) << path;  // 1996-01-03
    EXPECT_EQ(time, 0x3800u) << path;  // 07:00:00
}

class UpdateTest : public ::testing::Test {
protected:
    RunResult Updater(const std::string& script, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--machine", m_.dir.path(), "--script", script};
        args.insert(args.end(), more.begin(), more.end());
        return RunUpdater(args);
    }
    RunResult Variant(const std::string& name, const std::string& script) {
        std::string t = m_.Path("transcript");
        RunResult run = RunProgram(BuildFile("kestrel-updater-" + name),
                             {"--machine", m_.dir.path(), "--ui", "script", "--script", script, "--transcript", t});
        std::string all = ReadFile(t), line;
        for (char c : all) {
            if (c == '\n') {
                run.transcript.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        std::remove(t.c_str());
        return run;
    }
    std::vector<std::string> System() { return ListDir(m_.Path("c/WINDOWS/SYSTEM")); }
    DemoMachine m_;
};

TEST_F(UpdateTest, InstalledCopy) {
    RunResult run = Updater("press:101");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    ASSERT_FALSE(run.transcript.empty());
    EXPECT_EQ(run.transcript[0],
              "{\"event\":\"dialog\",\"x\":132,\"y\":46,\"focus\":102,\"buttons\":["
              "{\"id\":101,\"text\":\"Update &Installed Version (1.01)\",\"enabled\":true},"
              "{\"id\":102,\"text\":\"Update &Master Diskette\",\"enabled\":true},"
              "{\"id\":2,\"text\":\"E&xit\",\"enabled\":true}]}");
    // Pressed from the keyboard with the pointer elsewhere: it moves onto the button.
    EXPECT_EQ(run.Events("pointer"), std::vector<std::string>{"{\"event\":\"pointer\",\"x\":320,\"y\":292}"});
    EXPECT_EQ(run.Events("box"), std::vector<std::string>{Success("C:\\WINDOWS\\SYSTEM\\KESTRELV.001")});
    EXPECT_EQ(run.Events("cursor"),
              (std::vector<std::string>{"{\"event\":\"cursor\",\"shape\":\"wait\"}", "{\"event\":\"cursor\",\"shape\":\"arrow\"}"}));
    EXPECT_EQ(run.transcript.back(), "{\"event\":\"exit\",\"code\":0}");
    ExpectNewFile(m_.System("KESTRELV.386"), DemoFile("KESTRELV.103"));
    EXPECT_EQ(ReadFile(m_.System("KESTRELV.001")), DemoFile("KESTRELV.101"));
    EXPECT_EQ(System(), (std::vector<std::string>{"KESTRELV.001", "KESTRELV.386"}));

    // Again: the driver is current now.
    run = Updater("press:101");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.Events("box"), std::vector<std::string>{Failure("Target version is already current")});
    EXPECT_EQ(System(), (std::vector<std::string>{"KESTRELV.001", "KESTRELV.386"}));
}

TEST_F(UpdateTest, InstalledCopyTakesTheNextBackupNumber) {
    WriteFile(m_.System("KESTRELV.001"), "an earlier backup");
    WriteFile(m_.System("KESTTEMP.001"), "left by an earlier failure");
    RunResult run = Updater("click:101");
    EXPECT_EQ(run.Events("box"), std::vector<std::string>{Success("C:\\WINDOWS\\SYSTEM\\KESTRELV.002")});
    EXPECT_EQ(ReadFile(m_.System("KESTRELV.002")), DemoFile("KESTRELV.101"));
    EXPECT_EQ(ReadFile(m_.System("KESTRELV.001")), "an earlier backup");
    EXPECT_EQ(ReadFile(m_.System("KESTTEMP.001")), "left by an earlier failure");
    EXPECT_EQ(System(), (std::vector<std::string>{"KESTRELV.001", "KESTRELV.002", "KESTRELV.386", "KESTTEMP.001"}));
    // A click leaves the pointer where the mouse put it.
    EXPECT_TRUE(run.Events("pointer").empty());
}

TEST_F(UpdateTest, MasterDisketteInA) {
    RunResult run = Updater("press:102,answer:ok");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.Events("box"), (std::vector<std::string>{Confirmation(), Success("A:\\KESTRELV.001")}));
    ExpectNewFile(m_.Path("a/KESTRELV.386"), DemoFile("KESTRELV.103"));
    ExpectNewFile(m_.Path("a/SETUP.EXE"), DemoFile("SETUP.EXE"));
    EXPECT_EQ(ReadFile(m_.Path("a/KESTRELV.001")), DemoFile("KESTRELV.100"));
    EXPECT_EQ(ListDir(m_.Path("a")), (std::vector<std::string>{".windows-label", "KESTRELV.001", "KESTRELV.386", "SETUP.EXE"}));
    EXPECT_EQ(ReadFile(m_.System("KESTRELV.386")), DemoFile("KESTRELV.101"));  // the other target untouched
}

TEST_F(UpdateTest, CancelDoesNothingElse) {
    RunResult run = Updater("key:enter,answer:cancel");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.Events("box"), std::vector<std::string>{Confirmation(2)});
    EXPECT_TRUE(run.Events("cursor").empty());
    EXPECT_TRUE(run.Events("pointer").empty());
    EXPECT_EQ(ReadFile(m_.Path("a/KESTRELV.386")), DemoFile("KESTRELV.100"));
    EXPECT_EQ(ListDir(m_.Path("a")), (std::vector<std::string>{".windows-label", "KESTRELV.386", "SETUP.EXE"}));
}

TEST_F(UpdateTest, DriveBWhenAIsEmpty) {
    // No diskette in A: (no folder), the master in B:, labelled KESTRELDSK.
    std::string b = m_.Path("b");
    WriteFile(b + "/.windows-label", "KESTRELDSK\n");
    WriteFile(b + "/KESTRELV.386", ReadFile(m_.Path("a/KESTRELV.386")));
    WriteFile(b + "/SETUP.EXE", ReadFile(m_.Path("a/SETUP.EXE")));
    ASSERT_EQ(system(("rm -rf '" + m_.Path("a") + "'").c_str()), 0);
    RunResult run = Updater("press:102");
    EXPECT_EQ(run.Events("box"), (std::vector<std::string>{Confirmation(), Success("B:\\KESTRELV.001")}));
    ExpectNewFile(b + "/KESTRELV.386", DemoFile("KESTRELV.103"));
    ExpectNewFile(b + "/SETUP.EXE", DemoFile("SETUP.EXE"));
}

TEST_F(UpdateTest, LabelsInBothDrivesPreferA) {
    WriteFile(m_.Path("b/.windows-label"), "KESTREL_DSK\n");
    WriteFile(m_.Path("a/.windows-label"), "kestreldsk\n");  // found by the first test, as KESTRELD.SK
    RunResult run = Updater("press:102");
    EXPECT_EQ(run.Events("box"), (std::vector<std::string>{Confirmation(), Success("A:\\KESTRELV.001")}));
}

TEST_F(UpdateTest, NoLabelledDiskette) {
    std::remove(m_.Path("a/.windows-label").c_str());
    RunResult run = Updater("press:102");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.Events("box"),
              (std::vector<std::string>{Confirmation(), Failure("Diskette labeled KESTREL_DSK was not found")}));
    EXPECT_EQ(run.Events("cursor").size(), 2u);  // the cursor is restored
    EXPECT_EQ(ReadFile(m_.Path("a/KESTRELV.386")), DemoFile("KESTRELV.100"));
}

TEST_F(UpdateTest, DisketteWithoutTheRoutine) {
    WriteFile(m_.Path("a/KESTRELV.386"), DemoFile("SETUP.OLD"));
    RunResult run = Updater("press:102");
    EXPECT_EQ(run.Events("box"), (std::vector<std::string>{Confirmation(), Failure("Unknown version of Kestrel")}));
    std::remove(m_.Path("a/KESTRELV.386").c_str());
    run = Updater("press:102");
    EXPECT_EQ(run.Events("box"), (std::vector<std::string>{Confirmation(), Failure("Unknown version of Kestrel")}));
    EXPECT_EQ(ListDir(m_.Path("a")), (std::vector<std::string>{".windows-label", "SETUP.EXE"}));
}

TEST_F(UpdateTest, IdenticalSetupProgramIsLeftAlone) {
    WriteFile(m_.Path("a/SETUP.EXE"), DemoFile("SETUP.EXE"));
    RunResult run = Updater("press:102");
    EXPECT_EQ(run.Events("box"), (std::vector<std::string>{Confirmation(), Success("A:\\KESTRELV.001")}));
    unsigned date, time;
    testing_support::FileDosDateTime(m_.Path("a/SETUP.EXE"), &date, &time);
    EXPECT_NE(date, 0x2023u);  // not rewritten
    EXPECT_EQ(ListDir(m_.Path("a")), (std::vector<std::string>{".windows-label", "KESTRELV.001", "KESTRELV.386", "SETUP.EXE"}));
}

TEST_F(UpdateTest, DisketteTooFullForTheSetupProgram) {
    // 90,112 bytes free: the driver fits, the setup program no longer does.
    RunResult run = Updater("press:102", {"--disk-free", "A=2847,44,4,512"});
    EXPECT_EQ(run.Events("box"), (std::vector<std::string>{Confirmation(), Success("A:\\KESTRELV.001")}));
    ExpectNewFile(m_.Path("a/KESTRELV.386"), DemoFile("KESTRELV.103"));
    EXPECT_EQ(ReadFile(m_.Path("a/SETUP.EXE")), DemoFile("SETUP.OLD"));
    EXPECT_EQ(ListDir(m_.Path("a")), (std::vector<std::string>{".windows-label", "KESTRELV.001", "KESTRELV.386", "SETUP.EXE"}));
}

TEST_F(UpdateTest, DiskFullAtExactlyTheDriversLength) {
    // 80,351 bytes free is not more than the driver's length.
    RunResult run = Updater("press:101", {"--disk-free", "C=9999,4229,19,1"});
    EXPECT_EQ(run.Events("box"), std::vector<std::string>{Failure("Target disk is full")});
    EXPECT_EQ(System(), std::vector<std::string>{"KESTRELV.386"});
    run = Updater("press:101", {"--disk-free", "C=9999,4230,19,1"});
    EXPECT_EQ(run.Events("box"), std::vector<std::string>{Success("C:\\WINDOWS\\SYSTEM\\KESTRELV.001")});
}

TEST_F(UpdateTest, SpoiledChunksAndDigestsNeverInstall) {
    for (const char* variant : {"zerochunk", "bigchunk", "baddigest"}) {
        RunResult run = Variant(variant, "press:101");
        EXPECT_EQ(run.exitCode, 0) << variant << run.errors;
        EXPECT_EQ(run.Events("box"), std::vector<std::string>{Failure(kSupport)}) << variant;
        EXPECT_EQ(System(), std::vector<std::string>{"KESTRELV.386"}) << variant;
        EXPECT_EQ(ReadFile(m_.System("KESTRELV.386")), DemoFile("KESTRELV.101")) << variant;
    }
}

}  // namespace
