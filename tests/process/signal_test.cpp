// Signals delivered during an update, right after each platform call in
// turn (--crash-after's count with --crash-signal). SIGTERM and SIGINT end
// the program with 143 and 130 once the call under way is done, leaving no
// unfinished file: the target holds the old driver; or the new one in
// place; or, cut between the renames, the old one as its backup and the new
// one whole beside it, which the next start completes. Every other signal
// ends it as the signal does, the files as a crash leaves them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>

#include "tests/support/demo_machine.h"
#include "tests/support/process.h"

namespace {

using testing_support::DemoFile;
using testing_support::ListDir;
using testing_support::ReadFile;
using testing_support::RunUpdater;

struct Target {
    const char* name;
    const char* root;    // below the machine folder
    const char* script;  // the update
    const char* old;     // its driver before
};
const Target kInstalled = {"installed copy", "c/WINDOWS/SYSTEM", "press:101", "KESTRELV.101"};
const Target kMaster = {"master diskette", "a", "press:102,answer:ok", "KESTRELV.100"};

testing_support::Run Deliver(const testing_support::DemoMachine& m, const Target& t, unsigned n, const char* sig) {
    return RunUpdater({"--machine", m.dir.path(), "--script", t.script, "--crash-after", std::to_string(n),
                       "--crash-signal", sig});
}

// The files a stopped update may leave: each file of the target is the old
// driver, the new one, or a setup program, whole; KESTRELV.386 is there, or
// the new driver waits whole beside the backup.
::testing::AssertionResult Finished(const std::string& dir, const Target& t) {
    const std::string old = DemoFile(t.old), fresh = DemoFile("KESTRELV.103");
    const std::string oldSetup = DemoFile("SETUP.OLD"), newSetup = DemoFile("SETUP.EXE");
    bool driver = false, waiting = false;
    for (const std::string& n : ListDir(dir)) {
        if (n == ".windows-label") continue;
        std::string bytes = ReadFile(dir + "/" + n);
        bool isDriver = n.compare(0, 9, "KESTRELV.") == 0 || n.compare(0, 9, "KESTTEMP.") == 0;
        if (isDriver ? bytes != old && bytes != fresh : bytes != oldSetup && bytes != newSetup)
            return ::testing::AssertionFailure() << n << " is unfinished";
        driver = driver || n == "KESTRELV.386";
        waiting = waiting || (n.compare(0, 9, "KESTTEMP.") == 0 && bytes == fresh);
    }
    if (!driver && !waiting) return ::testing::AssertionFailure() << "no driver";
    return ::testing::AssertionSuccess();
}

TEST(Signals, TermAndIntAtEveryCallLeaveNothingUnfinished) {
    const struct {
        const char* sig;
        int code;
    } signals[] = {{"TERM", 143}, {"INT", 130}};
    const std::string fresh = DemoFile("KESTRELV.103");
    unsigned tried = 0, held = 0;
    for (const Target& t : {kInstalled, kMaster}) {
        for (const auto& s : signals) {
            SCOPED_TRACE(std::string(t.name) + ", SIG" + s.sig);
            unsigned points = 0;
            for (unsigned n = 1; n < 1000; ++n) {
                testing_support::DemoMachine m;
                std::string dir = m.Path(t.root);
                testing_support::Run run = Deliver(m, t, n, s.sig);
                if (run.exitCode == 0) break;  // the update made fewer calls
                ++points;
                ::testing::AssertionResult files = Finished(dir, t);
                bool ends = run.exitCode == s.code && !run.transcript.empty() &&
                            run.transcript.back() == "{\"event\":\"exit\",\"code\":" + std::to_string(s.code) + "}";
                // The next start (for the diskette, the next press) leaves a working driver.
                testing_support::Run next = RunUpdater(
                    {"--machine", m.dir.path(), "--script", std::string(t.root) == kInstalled.root ? "" : "press:102,answer:ok"});
                std::string driver = ReadFile(dir + "/KESTRELV.386");
                bool heals = next.exitCode == 0 && (driver == DemoFile(t.old) || driver == fresh);
                EXPECT_TRUE(files && ends && heals) << "after call " << n << ": exit " << run.exitCode << ", "
                                                    << files.message()
                                                    << (heals ? "" : ", no driver after the next start (exit " +
                                                                         std::to_string(next.exitCode) + ")");
                held += files && ends && heals;
            }
            EXPECT_GT(points, 20u);
            tried += points;
        }
    }
    std::printf("signal points: %u tried, %u held\n", tried, held);
    EXPECT_EQ(tried, held);
}

// SIGQUIT, SIGUSR1, SIGPIPE and SIGALRM while the new driver is being
// written: the program dies by the signal and its partial temporary file
// stays, as after a crash; SIGTERM at the same point deletes it.
TEST(Signals, OtherSignalsEndTheProgramAsTheyWould) {
    struct rlimit none = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &none), 0);  // no core files from SIGQUIT
    const std::string dir = "c/WINDOWS/SYSTEM";
    // The first call after which the temporary file exists.
    unsigned writing = 0;
    for (unsigned n = 1; n < 200 && !writing; ++n) {
        testing_support::DemoMachine m(false);
        Deliver(m, kInstalled, n, "KILL");
        if (testing_support::FileExists(m.System("KESTTEMP.001"))) writing = n + 3;
    }
    ASSERT_GT(writing, 0u);
    const struct {
        const char* name;
        int number;
    } signals[] = {{"QUIT", SIGQUIT}, {"USR1", SIGUSR1}, {"PIPE", SIGPIPE}, {"ALRM", SIGALRM}, {"TERM", SIGTERM}};
    for (const auto& s : signals) {
        SCOPED_TRACE(s.name);
        testing_support::DemoMachine m(false);
        testing_support::Run run = Deliver(m, kInstalled, writing, s.name);
        std::string temp = ReadFile(m.System("KESTTEMP.001"));
        EXPECT_EQ(ReadFile(m.System("KESTRELV.386")), DemoFile("KESTRELV.101"));
        if (s.number == SIGTERM) {
            EXPECT_EQ(run.exitCode, 143);
            EXPECT_EQ(ListDir(m.Path(dir)), std::vector<std::string>{"KESTRELV.386"});
        } else {
            EXPECT_EQ(run.signal, s.number);
            EXPECT_GT(temp.size(), 0u);
            EXPECT_LT(temp.size(), DemoFile("KESTRELV.103").size());
        }
    }
}

}  // namespace
