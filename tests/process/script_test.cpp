// Script runs of the real binary: where a script stops (its first ignored
// action: the rest are not taken, a box is cancelled where it has Cancel,
// the dialog closed, exit code 5), and what it learns of each update: a
// result event (target, outcome, drive, backup; on failure the box's text
// and the platform's cause, also on standard error) and the exit code.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/demo_machine.h"
#include "tests/support/diskette.h"
#include "tests/support/process.h"

namespace {

using testing_support::BoxLine;
using testing_support::DemoFile;
using testing_support::DemoMachine;
using testing_support::ReadFile;
using testing_support::RunUpdater;
using testing_support::WriteFile;

const char kConfirm[] =
    "Please insert the master diskette.  Make sure the write protect slider is in the closed position.";
const char kSupport[] = "Please call Orvane technical support for assistance";

std::string Applied(const std::string& action) {
    return "{\"event\":\"action\",\"action\":\"" + action + "\",\"result\":\"applied\"}";
}
std::string Ignored(const std::string& action, const std::string& why) {
    return "{\"event\":\"action\",\"action\":\"" + action + "\",\"result\":\"ignored\",\"why\":\"" + why + "\"}";
}
std::string Stopped(const std::string& action) { return Ignored(action, "the script stopped"); }
std::string Confirmation(int result) { return BoxLine("dialog", "Update Master Diskette", kConfirm, 1, result); }
std::string Failure(const std::string& text) { return BoxLine("dialog", "Update failed", text, 16, 1); }
std::string Saved(const std::string& backup) {
    return BoxLine("dialog", "Update Successful", "Old KESTRELV.386 saved as " + backup, 0, 1);
}
std::string Json(const std::string& s) {
    if (s.empty()) return "null";
    std::string r = "\"";
    for (char c : s) r += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return r + "\"";
}
// The result event; text and cause only for a failure ("-" for none).
std::string Result(const std::string& target, const std::string& outcome, const std::string& drive,
                   const std::string& backup, const char* text = nullptr, const std::string& cause = "") {
    std::string s = "{\"event\":\"result\",\"target\":\"" + target + "\",\"outcome\":\"" + outcome +
                    "\",\"drive\":" + Json(drive) + ",\"backup\":" + Json(backup);
    if (text) s += ",\"text\":" + Json(text) + ",\"cause\":" + Json(cause);
    return s + "}";
}
std::string Exit(int code) { return "{\"event\":\"exit\",\"code\":" + std::to_string(code) + "}"; }

// The transcript's actions, boxes, results and exit, in order.
std::vector<std::string> Story(const testing_support::Run& run) {
    std::vector<std::string> lines;
    for (const std::string& l : run.transcript)
        for (const char* kind : {"action", "box", "result", "exit"})
            if (l.find(std::string("{\"event\":\"") + kind + "\"") == 0) lines.push_back(l);
    return lines;
}

// The machines the cases start from: the demo machine, changed.
using Change = std::function<void(DemoMachine&)>;
const Change kDemo = [](DemoMachine&) {};
const Change kNoInstalledDriver = [](DemoMachine& m) { std::remove(m.System("KESTRELV.386").c_str()); };

TEST(ScriptTest, AScriptStopsAtItsFirstIgnoredAction) {
    const struct {
        const char* name;
        Change machine;
        std::vector<std::string> args;
        std::vector<std::string> story;
        bool diskettePressed;  // the master diskette was updated
    } cases[] = {
        {"a disabled button, pressed", kNoInstalledDriver, {"--script", "press:101,press:102"},
         {Ignored("press:101", "disabled"), Stopped("press:102"), Exit(5)}, false},
        {"a disabled button, clicked", kNoInstalledDriver, {"--script", "click:101,press:102"},
         {Ignored("click:101", "disabled"), Stopped("press:102"), Exit(5)}, false},
        {"a disabled button, by its letter", kNoInstalledDriver, {"--script", "key:alt+i"},
         {Ignored("key:alt+i", "disabled"), Exit(5)}, false},
        {"a letter no button has", kDemo, {"--script", "key:alt+q,press:102"},
         {Ignored("key:alt+q", "no such control"), Stopped("press:102"), Exit(5)}, false},
        // Not the dialog's Exit, whose id is Cancel's.
        {"an answer with no box up", kDemo, {"--script", "answer:cancel,press:102"},
         {Ignored("answer:cancel", "no box is up"), Stopped("press:102"), Exit(5)}, false},
        // The box that is up is cancelled: the diskette is not updated.
        {"a press while the confirmation is up", kDemo, {"--script", "press:102,press:2"},
         {Applied("press:102"), Ignored("press:2", "a box is up"), Confirmation(2),
          Result("master", "cancelled", "", ""), Exit(5)},
         false},
        {"a click while the confirmation is up", kDemo, {"--script", "press:102,click:2,answer:ok"},
         {Applied("press:102"), Ignored("click:2", "a box is up"), Stopped("answer:ok"), Confirmation(2),
          Result("master", "cancelled", "", ""), Exit(5)},
         false},
        {"a letter while the confirmation is up", kDemo, {"--script", "key:enter,key:alt+x"},
         {Applied("key:enter"), Ignored("key:alt+x", "a box is up"), Confirmation(2),
          Result("master", "cancelled", "", ""), Exit(5)},
         false},
        // A box with OK alone is answered OK; the update has run.
        {"a press while the success box is up", kDemo, {"--script", "press:101,press:2"},
         {Applied("press:101"), Ignored("press:2", "a box is up"), Saved("C:\\WINDOWS\\SYSTEM\\KESTRELV.001"),
          Result("installed", "updated", "C:", "C:\\WINDOWS\\SYSTEM\\KESTRELV.001"), Exit(5)},
         false},
        {"actions left when the program ends", kDemo, {"--script", "press:101,answer:ok,press:102"},
         {Applied("press:101"), Applied("answer:ok"), Saved("C:\\WINDOWS\\SYSTEM\\KESTRELV.001"),
          Result("installed", "updated", "C:", "C:\\WINDOWS\\SYSTEM\\KESTRELV.001"),
          Ignored("press:102", "the program ended"), Exit(5)},
         false},
        // A start-up gate's exit code stands.
        {"a press while a gate's box is up", kDemo, {"--windows-version", "4.0", "--script", "press:102"},
         {Ignored("press:102", "a box is up"),
          BoxLine("none", "Update failed", "Windows version is 3.95, must be 3.1 or 3.11", 16, 1), Exit(1)},
         false},
        // Used up, a script gets the defaults: press:102 is "update the diskette".
        {"press:102 alone", kDemo, {"--script", "press:102"},
         {Applied("press:102"), Confirmation(1), Saved("A:\\KESTRELV.001"),
          Result("master", "updated", "A:", "A:\\KESTRELV.001"), Exit(0)},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DemoMachine m;
        c.machine(m);
        std::vector<std::string> args = {"--machine", m.dir.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = RunUpdater(args);
        EXPECT_EQ(Story(run), c.story) << run.errors;
        EXPECT_EQ(ReadFile(m.Path("a/KESTRELV.386")) == DemoFile("KESTRELV.103"), c.diskettePressed);
    }
}

TEST(ScriptTest, EachOutcomeHasItsResultAndExitCode) {
    const Change current = [](DemoMachine& m) { WriteFile(m.System("KESTRELV.386"), DemoFile("KESTRELV.103")); };
    const Change cut = [](DemoMachine& m) {  // the installed copy's update cut between its renames
        std::rename(m.System("KESTRELV.386").c_str(), m.System("KESTRELV.001").c_str());
        WriteFile(m.System("KESTTEMP.001"), DemoFile("KESTRELV.103"));
    };
    const Change cutMaster = [](DemoMachine& m) {
        std::rename(m.Path("a/KESTRELV.386").c_str(), m.Path("a/KESTRELV.001").c_str());
        WriteFile(m.Path("a/KESTTEMP.001"), DemoFile("KESTRELV.103"));
    };
    const Change noLabel = [](DemoMachine& m) { std::remove(m.Path("a/.windows-label").c_str()); };
    const Change full = [](DemoMachine&) {};  // with --disk-free below
    const std::string installedBackup = "C:\\WINDOWS\\SYSTEM\\KESTRELV.001";
    const std::string completed = "The interrupted update was completed.  Old KESTRELV.386 was kept as ";
    const struct {
        const char* name;
        Change machine;
        std::vector<std::string> args;
        std::vector<std::string> story;
    } cases[] = {
        {"updated", kDemo, {"--script", "press:101"},
         {Applied("press:101"), Saved(installedBackup), Result("installed", "updated", "C:", installedBackup), Exit(0)}},
        {"current", current, {"--script", "press:101,answer:ok,press:2"},
         {Applied("press:101"), Applied("answer:ok"), Failure("Target version is already current"),
          Result("installed", "current", "C:", ""), Applied("press:2"), Exit(0)}},
        {"completed at the start, then current", cut, {"--script", "answer:ok,press:101,answer:ok,press:2"},
         {Applied("answer:ok"),
          BoxLine("dialog", "Update Successful", completed + installedBackup + ".", 0, 1),
          Result("installed", "completed", "C:", installedBackup), Applied("press:101"), Applied("answer:ok"),
          Failure("Target version is already current"), Result("installed", "current", "C:", ""), Applied("press:2"),
          Exit(0)}},
        {"completed on the diskette", cutMaster, {"--script", "press:102,answer:ok,answer:ok"},
         {Applied("press:102"), Applied("answer:ok"), Confirmation(1), Applied("answer:ok"),
          BoxLine("dialog", "Update Successful", completed + "A:\\KESTRELV.001.", 0, 1),
          Result("master", "completed", "A:", "A:\\KESTRELV.001"), Exit(0)}},
        {"failed, no label", noLabel, {"--script", "press:102,answer:ok,answer:ok,press:2"},
         {Applied("press:102"), Applied("answer:ok"), Confirmation(1), Applied("answer:ok"),
          Failure("Diskette labeled KESTREL_DSK was not found"),
          Result("master", "failed", "", "", "Diskette labeled KESTREL_DSK was not found"), Applied("press:2"),
          Exit(3)}},
        {"failed, the disk full", full, {"--disk-free", "C=9999,10,8,512", "--script", "press:101"},
         {Applied("press:101"), Failure("Target disk is full"),
          Result("installed", "failed", "C:", "", "Target disk is full"), Exit(3)}},
        {"cancelled", kDemo, {"--script", "press:102,answer:cancel,press:2"},
         {Applied("press:102"), Applied("answer:cancel"), Confirmation(2), Result("master", "cancelled", "", ""),
          Applied("press:2"), Exit(4)}},
        // A failure counts before a cancel.
        {"failed, then cancelled", noLabel, {"--script", "press:102,answer:ok,answer:ok,press:102,answer:cancel,press:2"},
         {Applied("press:102"), Applied("answer:ok"), Confirmation(1), Applied("answer:ok"),
          Failure("Diskette labeled KESTREL_DSK was not found"),
          Result("master", "failed", "", "", "Diskette labeled KESTREL_DSK was not found"), Applied("press:102"),
          Applied("answer:cancel"), Confirmation(2), Result("master", "cancelled", "", ""), Applied("press:2"),
          Exit(3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DemoMachine m;
        c.machine(m);
        std::vector<std::string> args = {"--machine", m.dir.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = RunUpdater(args);
        EXPECT_EQ(Story(run), c.story);
        EXPECT_EQ(run.errors, "");
    }
}

// A failure whose cause the platform knows: the result event carries it,
// and standard error says it in one line.
TEST(ScriptTest, AFailureCarriesThePlatformsCause) {
    // The master diskette as an image whose FAT is cross-linked: never written.
    {
        DemoMachine m(false);
        std::string why;
        ASSERT_TRUE(testing_support::MakeDiskette(testing_support::Diskette::CrossLinked, m.Path("a.img"), &why)) << why;
        auto run = RunUpdater({"--machine", m.dir.path(), "--script", "press:102"});
        EXPECT_EQ(run.exitCode, 3);
        std::vector<std::string> disk = run.Events("disk");
        ASSERT_EQ(disk.size(), 1u);
        const std::string prefix = "\"text\":\"damaged, nothing is written to it: ";
        size_t at = disk[0].find(prefix);
        ASSERT_NE(at, std::string::npos) << disk[0];
        std::string problem = disk[0].substr(at + prefix.size(), disk[0].size() - at - prefix.size() - 2);
        std::string cause = "the FAT of A: is damaged: " + problem;
        std::vector<std::string> results = run.Events("result");
        EXPECT_EQ(results, std::vector<std::string>{Result("master", "failed", "A:", "", kSupport, cause)});
        EXPECT_EQ(run.errors, "kestrel-updater: " + cause + "\n");
    }
    // A folder drive the system refuses to rename in (strace makes renameat2 fail).
    {
        DemoMachine m;
        auto run = RunUpdater({"--machine", m.dir.path(), "--script", "press:101"}, 60,
                              {KESTREL_STRACE, "-f", "-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                               "trace=renameat2", "-e", "inject=renameat2:error=EACCES"});
        EXPECT_EQ(run.exitCode, 3);
        const std::string cause = "C:\\WINDOWS\\SYSTEM\\KESTRELV.386: permission denied";
        const char text[] = "Rename failed.  Please call Orvane technical support for assistance.";
        EXPECT_EQ(run.Events("result"), std::vector<std::string>{Result("installed", "failed", "C:", "", text, cause)});
        EXPECT_EQ(run.errors, "kestrel-updater: " + cause + "\n");
        EXPECT_EQ(testing_support::ListDir(m.Path("c/WINDOWS/SYSTEM")), std::vector<std::string>{"KESTRELV.386"});
    }
}

}  // namespace
