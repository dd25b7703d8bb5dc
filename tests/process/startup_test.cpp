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
    "{\"event\":\"dialog\",\"x\":134,\"y\":46,\"focus\":102,\"buttons\":["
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

// What a script's action became, as the transcript says it.
std::string Applied(const std::string& action) {
    return "{\"event\":\"action\",\"action\":\"" + action + "\",\"result\":\"applied\"}";
}
std::string Ignored(const std::string& action, const std::string& why) {
    return "{\"event\":\"action\",\"action\":\"" + action + "\",\"result\":\"ignored\",\"why\":\"" + why + "\"}";
}

// --windows-version takes a version as a person names it, or GetVersion's
// bytes exactly (MAJOR.MINOR, the minor in two or three digits).
TEST_F(StartupTest, WindowsVersionOption) {
    const struct {
        const char* version;
        const char* text;  // the version box; null: the gate passes
    } accepted[] = {
        {"3.1", nullptr},
        {"3.11", nullptr},  // Windows for Workgroups 3.11 reports 3.10 too
        {"3.10", nullptr},
        {"3.0", "Windows version is 3. 0, must be 3.1 or 3.11"},
        {"3.00", "Windows version is 3. 0, must be 3.1 or 3.11"},
        {"4.0", "Windows version is 3.95, must be 3.1 or 3.11"},  // Windows 95, to a 16-bit program
        {"95", "Windows version is 3.95, must be 3.1 or 3.11"},
        {"3.95", "Windows version is 3.95, must be 3.1 or 3.11"},
        {"4.00", "Windows version is 4. 0, must be 3.1 or 3.11"},
        {"3.100", "Windows version is 3.100, must be 3.1 or 3.11"},
        {"3.09", "Windows version is 3. 9, must be 3.1 or 3.11"},
    };
    for (auto& c : accepted) {
        SCOPED_TRACE(c.version);
        auto run = RunUpdater(Args({"--windows-version", c.version, "--script", "press:2"}));
        if (!c.text) {
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(run.transcript, (std::vector<std::string>{kFirstDialog, Applied("press:2"),
                                                                "{\"event\":\"exit\",\"code\":0}"}))
                << run.errors;
        } else {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.transcript, (std::vector<std::string>{Ignored("press:2", "a box is up"),
                                                                BoxLine("none", "Update failed", c.text, 16, 1),
                                                                "{\"event\":\"exit\",\"code\":1}"}))
                << run.errors;
        }
    }
    for (const char* refused : {"3.5", "3", "3.", ".10", "3.256", "256.10", "three", "3.1.1", "4", "98", "-3.10"}) {
        SCOPED_TRACE(refused);
        auto run = RunUpdater(Args({"--windows-version", refused}));
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.errors, std::string("kestrel-updater: --windows-version: bad value '") + refused +
                                  "' (3.0, 3.1, 3.11, 4.0 or 95, or MAJOR.MINOR as GetVersion reports it, e.g. "
                                  "3.10) (see kestrel-updater --help)\n");
        EXPECT_TRUE(run.transcript.empty());
    }
}

TEST_F(StartupTest, EveryWayOutOfTheDialogEndsWithZero) {
    const struct {
        const char* script;
        std::vector<std::string> actions;
    } ways[] = {
        {"press:2", {"press:2"}},
        {"key:escape", {"key:escape"}},
        {"close", {"close"}},
        {"key:alt+x", {"key:alt+x"}},
        {"click:2", {"click:2"}},
        {"key:tab,key:space", {"key:tab", "key:space"}},
        // The arrows move among the group's buttons, past the disabled one, round the end.
        {"key:down,key:enter", {"key:down", "key:enter"}},
        {"key:up,key:space", {"key:up", "key:space"}},
        {"", {}},
    };
    for (auto& way : ways) {
        SCOPED_TRACE(way.script);
        auto run = RunUpdater(Args({"--script", way.script}));
        EXPECT_EQ(run.exitCode, 0);
        std::vector<std::string> want = {kFirstDialog};
        for (const std::string& a : way.actions) want.push_back(Applied(a));
        want.push_back("{\"event\":\"exit\",\"code\":0}");
        EXPECT_EQ(run.transcript, want);
    }
}

TEST_F(StartupTest, MalformedPayloadsStopWithTheSupportBox) {
    const std::string support = BoxLine("none", "Update failed", "Please call Orvane technical support for assistance", 16, 1);
    // A digest whose count or lengths do not fit the header is malformed too.
    for (const char* variant : {"hdr15", "hdr17", "nochunk14", "digestcount", "digestlength"}) {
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

TEST_F(StartupTest, BadHostOptionsStopBeforeTheProgram) {
    testing_support::WriteFile(machine_.path() + "/c/file", "not a machine");
    // MACHINE stands for the test's machine folder; a usage error ends with where to look.
    const std::string see = " (see kestrel-updater --help)";
    const struct {
        std::vector<std::string> args;
        std::string error;  // after "kestrel-updater: "
    } cases[] = {
        {{}, "missing --machine DIR, --drive LETTER=PATH or --dosbox-conf FILE" + see},
        {{"--machine"}, "--machine: missing value" + see},
        {{"--dosbox-conf"}, "--dosbox-conf: missing value" + see},
        {{"--machine", "/nonexistent/machine"}, "no such machine folder: /nonexistent/machine"},
        {{"--machine", "MACHINE/c/WINDOWS/SYSTEM/none"}, "no such machine folder: MACHINE/c/WINDOWS/SYSTEM/none"},
        {{"--machine", "MACHINE/c/file"}, "the machine is not a folder: MACHINE/c/file"},
        {{"--machine", "MACHINE", "--ui", "gui"}, "--ui: bad value 'gui' (tui or script)" + see},
        {{"--machine", "MACHINE", "--script", "press:x"}, "--script: bad action 'press:x'" + see},
        {{"--machine", "MACHINE", "--script", "wave:hello"}, "--script: bad action 'wave:hello'" + see},
        {{"--machine", "MACHINE", "--script", "press:2,press:999"},
         "--script: bad action 'press:999': the dialog has no control 999 (its buttons are 101, 102 and 2)" + see},
        {{"--machine", "MACHINE", "--script", "click:1"},
         "--script: bad action 'click:1': the dialog has no control 1 (its buttons are 101, 102 and 2)" + see},
        {{"--machine", "MACHINE", "--frobnicate"}, "unknown option '--frobnicate'" + see},
        // A word the program does not take: no command line reaches it.
        {{"--machine", "MACHINE", "A:\\SETUP.EXE", "/q"}, "unexpected argument 'A:\\SETUP.EXE'" + see},
        {{"--machine", "MACHINE", "-q"}, "unknown option '-q'" + see},
        {{"--drive", "C=MACHINE/c", "A=MACHINE/a", "--script", "press:102"}, "unexpected argument 'A=MACHINE/a'" + see},
        {{"--machine", "MACHINE", "--system-dir", "WINDOWS"}, "not a DOS path of a directory: WINDOWS"},
        {{"--machine", "MACHINE", "--disk-free", "C=1,2"},
         "--disk-free: bad value 'C=1,2' (LETTER=TOTAL,AVAIL,SECTORS,BYTES)" + see},
        {{"--machine", "MACHINE", "--drive", "C:/nowhere"},
         "--drive: bad value 'C:/nowhere' (LETTER=PATH or LETTER=IMAGE:N)" + see},
        {{"--drive=1=MACHINE/c"}, "--drive: bad value '1=MACHINE/c' (LETTER=PATH or LETTER=IMAGE:N)" + see},
        {{"--drive", "C="}, "--drive: bad value 'C=' (LETTER=PATH or LETTER=IMAGE:N)" + see},
        {{"--drive", "C=MACHINE/none.img:2"}, "no such drive folder or image: MACHINE/none.img:2"},
        {{"--dosbox-conf", "MACHINE/none.conf"}, "MACHINE/none.conf: cannot read the DOSBox configuration"},
        {{"--dosbox-conf", "MACHINE"}, "MACHINE: cannot read the DOSBox configuration"},
        {{"--machine", "MACHINE", "--crash-after", "0"}, "--crash-after: bad value '0' (1 to 65535)" + see},
        {{"--machine", "MACHINE", "--ui", "script", "--transcript", "MACHINE/no/t"},
         "cannot write the transcript: MACHINE/no/t: No such file or directory"},
    };
    auto placed = [&](std::string s) {
        size_t at = s.find("MACHINE");
        return at == std::string::npos ? s : s.replace(at, 7, machine_.path());
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--transcript", machine_.path() + "/t"};
        for (const std::string& a : c.args) args.push_back(placed(a));
        auto run = RunProgram(testing_support::UpdaterPath(), args);
        EXPECT_EQ(run.exitCode, 2) << c.error;
        EXPECT_EQ(run.errors, "kestrel-updater: " + placed(c.error) + "\n");
        EXPECT_FALSE(testing_support::FileExists(machine_.path() + "/t")) << c.error;  // no program ran
    }
}

}  // namespace
