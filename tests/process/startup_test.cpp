// Start-up of the real binary: its gates, the dialog's first state, the ways
// out, and the host's options.
#include <gtest/gtest.h>

#include "tests/support/machine_dir.h"
#include "tests/support/process.h"

namespace {

using testing_support::BoxLine;
using testing_support::BuildFile;
using testing_support::MakeDirs;
using testing_support::RunProgram;
using testing_support::RunUpdater;
using testing_support::TempDir;

const char kFirstDialog[] =
    "{\"event\":\"dialog\",\"x\":132,\"y\":46,\"focus\":102,\"buttons\":["
    "{\"id\":101,\"text\":\"Update &Installed Version (0.00)\",\"enabled\":false},"
    "{\"id\":102,\"text\":\"Update &Master Diskette\",\"enabled\":true},"
    "{\"id\":2,\"text\":\"E&xit\",\"enabled\":true}]}";

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { MakeDirs(machine_.path() + "/c/WINDOWS/SYSTEM"); }
    std::vector<std::string> Args(std::vector<std::string> more = {}) {
        std::vector<std::string> a = {"--machine", machine_.path()};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    TempDir machine_;
};

TEST_F(StartupTest, WindowsVersionGate) {
    const struct {
        const char* version;
        const char* text;  // null: the gate passes
    } cases[] = {
        {"3.10", nullptr},
        {"3.0", "Windows version is 3. 0, must be 3.1 or 3.11"},
        {"3.95", "Windows version is 3.95, must be 3.1 or 3.11"},
        {"4.0", "Windows version is 4. 0, must be 3.1 or 3.11"},
        {"3.100", "Windows version is 3.100, must be 3.1 or 3.11"},
    };
    for (auto& c : cases) {
        auto run = RunUpdater(Args({"--windows-version", c.version, "--script", "press:2"}));
        if (!c.text) {
            EXPECT_EQ(run.exitCode, 0) << c.version;
            ASSERT_EQ(run.transcript.size(), 2u) << c.version << run.errors;
            EXPECT_EQ(run.transcript[0], kFirstDialog);
        } else {
            EXPECT_EQ(run.exitCode, 1) << c.version;
            ASSERT_EQ(run.transcript.size(), 2u) << c.version << run.errors;
            EXPECT_EQ(run.transcript[0], BoxLine("none", "Update failed", c.text, 16, 1));
        }
        EXPECT_EQ(run.transcript.back(), "{\"event\":\"exit\",\"code\":" + std::to_string(run.exitCode) + "}");
    }
}

TEST_F(StartupTest, EveryWayOutOfTheDialogEndsWithZero) {
    for (const char* script : {"press:2", "key:escape", "close", "key:alt+x", "click:2", "key:tab,key:space", ""}) {
        auto run = RunUpdater(Args({"--script", script}));
        EXPECT_EQ(run.exitCode, 0) << script;
        ASSERT_EQ(run.transcript.size(), 2u) << script;
        EXPECT_EQ(run.transcript[0], kFirstDialog) << script;
        EXPECT_EQ(run.transcript[1], "{\"event\":\"exit\",\"code\":0}");
    }
}

TEST_F(StartupTest, DisabledButtonTakesNoInput) {
    // Button 101 is disabled: pressing or clicking it does nothing, and Enter
    // presses the focused button 102, whose box is then cancelled.
    auto run = RunUpdater(Args({"--script", "press:101,click:101,key:alt+i,key:enter,answer:cancel,press:2"}));
    EXPECT_EQ(run.exitCode, 0);
    auto boxes = run.Events("box");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], BoxLine("dialog", "Update Master Diskette",
                                "Please insert the master diskette.  Make sure the write protect slider is in the "
                                "closed position.",
                                1, 2));
    EXPECT_TRUE(run.Events("cursor").empty());
}

TEST_F(StartupTest, MalformedPayloadsStopWithTheSupportBox) {
    const std::string support = BoxLine("none", "Update failed", "Please call Orvane technical support for assistance", 16, 1);
    for (const char* variant : {"hdr15", "hdr17", "nochunk14"}) {
        auto run = RunProgram(BuildFile(std::string("kestrel-updater-") + variant),
                              Args({"--ui", "script", "--transcript", machine_.path() + "/t"}));
        EXPECT_EQ(run.exitCode, 1) << variant << run.errors;
        std::string t = testing_support::ReadFile(machine_.path() + "/t");
        EXPECT_EQ(t, support + "\n{\"event\":\"exit\",\"code\":1}\n") << variant;
    }
    auto run = RunProgram(BuildFile("kestrel-updater-empty"),
                          Args({"--ui", "script", "--transcript", machine_.path() + "/t"}));
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(testing_support::ReadFile(machine_.path() + "/t"), std::string(kFirstDialog) + "\n{\"event\":\"exit\",\"code\":0}\n");
}

TEST_F(StartupTest, CommandLineIsIgnored) {
    auto run = RunUpdater(Args({"A:\\SETUP.EXE", "/q", "anything", "--script", "press:2"}));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.transcript[0], kFirstDialog);
}

TEST_F(StartupTest, BadHostOptionsStopBeforeTheProgram) {
    // MACHINE stands for the test's machine folder.
    const struct {
        std::vector<std::string> args;
        std::string error;  // after "kestrel-updater: "
    } cases[] = {
        {{}, "no machine folder: give --machine DIR"},
        {{"--machine", "/nonexistent/machine"}, "no such machine folder: /nonexistent/machine"},
        {{"--machine", "MACHINE/c/WINDOWS/SYSTEM/none"}, "no such machine folder: MACHINE/c/WINDOWS/SYSTEM/none"},
        {{"--machine", "MACHINE", "--windows-version", "three"}, "bad Windows version, want MAJOR.MINOR (0-255 each): three"},
        {{"--machine", "MACHINE", "--windows-version", "3.256"}, "bad Windows version, want MAJOR.MINOR (0-255 each): 3.256"},
        {{"--machine", "MACHINE", "--ui", "gui"}, "bad UI, want tui or script: gui"},
        {{"--machine", "MACHINE", "--script", "press:x"}, "bad script action: press:x"},
        {{"--machine", "MACHINE", "--script", "wave:hello"}, "bad script action: wave:hello"},
        {{"--machine", "MACHINE", "--frobnicate"}, "unknown option --frobnicate (see --help)"},
        {{"--machine", "MACHINE", "--system-dir", "WINDOWS"}, "not a DOS path of a directory: WINDOWS"},
        {{"--machine", "MACHINE", "--disk-free", "C=1,2"}, "bad disk figures, want LETTER=TOTAL,AVAIL,SECTORS,BYTES: C=1,2"},
        {{"--machine", "MACHINE", "--drive", "C:/nowhere"}, "bad drive, want LETTER=PATH: C:/nowhere"},
    };
    auto placed = [&](std::string s) {
        size_t at = s.find("MACHINE");
        return at == std::string::npos ? s : s.replace(at, 7, machine_.path());
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(placed(a));
        args.push_back("--transcript");
        args.push_back(machine_.path() + "/t");
        auto run = RunProgram(testing_support::UpdaterPath(), args);
        EXPECT_EQ(run.exitCode, 2) << c.error;
        EXPECT_EQ(run.errors, "kestrel-updater: " + placed(c.error) + "\n");
        EXPECT_FALSE(testing_support::FileExists(machine_.path() + "/t")) << c.error;  // no program ran
    }
    auto help = RunProgram(testing_support::UpdaterPath(), {"--help"});
    EXPECT_EQ(help.exitCode, 0);
}

}  // namespace
