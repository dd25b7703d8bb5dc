// The real binary among other programs: two updaters at once on one folder
// machine, a drive folder another program has locked, an image another
// program holds. One updater writes a machine at a time; a second fails
// cleanly (its own box, one line naming the holder) and touches nothing of
// the first one's; the rest of the machine works.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "tests/support/demo_machine.h"
#include "tests/support/process.h"

namespace {

using testing_support::BoxLine;
using testing_support::DemoFile;
using testing_support::DemoMachine;
using testing_support::ListDir;
using testing_support::ReadFile;
using Outcome = testing_support::Run;
using testing_support::RunUpdater;
using testing_support::Shell;
using testing_support::ShellQuote;
using testing_support::Started;
using testing_support::StartUpdater;

const char kCallSupport[] = "Please call Orvane technical support for assistance";

// KESTREL_TWO_UPDATER_ROUNDS rounds (./go test-race runs 300), a sample of 30 unless it is set.
unsigned Rounds() {
    const char* n = std::getenv("KESTREL_TWO_UPDATER_ROUNDS");
    return n && std::atoi(n) > 0 ? unsigned(std::atoi(n)) : 30;
}

// Nothing, or strace delaying one system call of the update's by up to 3 ms each time.
std::vector<std::string> RandomDelays(std::mt19937& rng) {
    static const char* const calls[] = {"pwrite64", "openat", "fsync", "renameat2", "newfstatat", "unlinkat"};
    if (rng() % 3 == 0) return {};
    const std::string call = calls[rng() % 6];
    return {KESTREL_STRACE, "-f", "-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=" + call,
            "-e", "inject=" + call + ":delay_enter=" + std::to_string(100 + rng() % 2900)};
}

// Two updaters press "Update Installed Version" on one machine, the second
// started a random moment after the first, each slowed at random: one
// installs the new driver whole, the old one its backup, and nothing else is
// left; the other finds it current, or is refused by the first one's lock
// and says who holds it, or finds the driver between the first one's renames.
TEST(OtherPrograms, TwoUpdatersAtOnceInstallOneWholeDriver) {
    const std::string newDriver = DemoFile("KESTRELV.103"), oldDriver = DemoFile("KESTRELV.101");
    const unsigned rounds = Rounds();
    std::mt19937 rng(2027);
    unsigned refused = 0, current = 0, between = 0, wrong = 0;
    for (unsigned round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        DemoMachine m(false);
        const std::vector<std::string> args = {"--machine", m.dir.path(), "--script", "press:101"};
        std::unique_ptr<Started> first = StartUpdater(args, RandomDelays(rng));
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 60000));
        std::unique_ptr<Started> second = StartUpdater(args, RandomDelays(rng));
        const Outcome runs[2] = {first->Finish(), second->Finish()};
        bool whole = ListDir(m.Path("c/WINDOWS/SYSTEM")) == std::vector<std::string>{"KESTRELV.001", "KESTRELV.386"} &&
                     ReadFile(m.System("KESTRELV.386")) == newDriver && ReadFile(m.System("KESTRELV.001")) == oldDriver;
        wrong += !whole;
        EXPECT_TRUE(whole) << "left: " << testing::PrintToString(ListDir(m.Path("c/WINDOWS/SYSTEM")));
        int successes = 0;
        for (const Outcome& r : runs) {
            std::vector<std::string> boxes = r.Events("box");
            if (boxes.size() == 1 && boxes[0].find("\"caption\":\"Update Successful\"") != std::string::npos) {
                EXPECT_EQ(r.exitCode, 0) << r.errors;
                ++successes;
                continue;
            }
            // The other: current, refused (its one line names the holder), or
            // at the driver between the renames (a support box, or no driver to update).
            if (boxes.size() == 1 && boxes[0] == BoxLine("dialog", "Update failed", "Target version is already current", 16, 1)) {
                EXPECT_EQ(r.exitCode, 0) << r.errors;
                ++current;
                continue;
            }
            // 3: a failed update; 5: no driver to update at start, the press
            // not taken from the disabled button.
            const bool pressIgnored =
                r.Events("action") ==
                std::vector<std::string>{"{\"event\":\"action\",\"action\":\"press:101\",\"result\":\"ignored\",\"why\":\"disabled\"}"};
            EXPECT_EQ(r.exitCode, !boxes.empty() ? 3 : pressIgnored ? 5 : 0) << r.errors;
            if (r.errors.find(": in use by kestrel-updater (pid ") != std::string::npos) {
                ++refused;
                EXPECT_TRUE(boxes.empty() || boxes == std::vector<std::string>{BoxLine("dialog", "Update failed", kCallSupport, 16, 1)})
                    << r.errors;
            } else {
                ++between;
                EXPECT_TRUE(boxes.empty() || boxes == std::vector<std::string>{BoxLine("dialog", "Update failed", kCallSupport, 16, 1)})
                    << testing::PrintToString(boxes) << r.errors;
            }
        }
        EXPECT_EQ(successes, 1);
    }
    std::printf("two updaters at once: %u rounds; the second refused by the lock in %u, found it current in %u, met the "
                "first between its renames in %u; %u left anything but the new driver whole and the old one its backup\n",
                rounds, refused, current, between, wrong);
}

// While another program holds the lock on C:'s folder, an update fails with
// its box, one line names the holder, and nothing on C: changes; a second copy
// that only looks sees the installed version as ever.
TEST(OtherPrograms, AFolderAnotherProgramLocksIsNotWritten) {
    DemoMachine m(false);
    Started holder("/usr/bin/flock", {"-o", m.Path("c"), "sleep", "60"});
    for (int tries = 0; tries < 200 && Shell("flock -n " + ShellQuote(m.Path("c")) + " true") == 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Outcome look = RunUpdater({"--machine", m.dir.path(), "--script", "press:2"});
    EXPECT_EQ(look.exitCode, 0);
    EXPECT_NE(look.transcript.at(0).find("Update &Installed Version (1.01)"), std::string::npos) << look.transcript[0];
    EXPECT_EQ(look.errors, "");
    Outcome press = RunUpdater({"--machine", m.dir.path(), "--script", "press:101"});
    EXPECT_EQ(press.exitCode, 3);  // a failed update
    EXPECT_EQ(press.Events("box"), std::vector<std::string>{BoxLine("dialog", "Update failed", kCallSupport, 16, 1)});
    const std::string holderText = "in use by flock (pid " + std::to_string(holder.Pid()) + ")";
    EXPECT_EQ(press.errors, "kestrel-updater: drive C: " + m.Path("c") + ": " + holderText +
                                "; nothing is written to it meanwhile\n"
                                "kestrel-updater: C:\\WINDOWS\\SYSTEM\\KESTTEMP.001: " + holderText + "\n");
    EXPECT_EQ(ListDir(m.Path("c/WINDOWS/SYSTEM")), std::vector<std::string>{"KESTRELV.386"});
    EXPECT_EQ(ReadFile(m.System("KESTRELV.386")), DemoFile("KESTRELV.101"));
}

// An image another program holds is a drive that fails every call, said in
// one line at start; the rest of the machine works: the installed copy on
// C: is updated.
TEST(OtherPrograms, AnImageAnotherProgramHoldsFailsAloneAndTheRestWorks) {
    DemoMachine m(false);
    const std::string image = m.Path("a.img");
    ASSERT_EQ(Shell("PATH=$PATH:/usr/sbin:/sbin mkfs.fat -C -n KESTREL_DSK " + ShellQuote(image) + " 1440"), 0);
    Started holder("/usr/bin/flock", {"-o", image, "sleep", "60"});
    for (int tries = 0; tries < 200 && Shell("flock -n " + ShellQuote(image) + " true") == 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string before = ReadFile(image);
    Outcome press = RunUpdater({"--machine", m.dir.path(), "--script", "press:101"});
    EXPECT_EQ(press.exitCode, 0);
    EXPECT_EQ(press.errors, "kestrel-updater: drive A: " + image + ": in use by flock (pid " +
                                std::to_string(holder.Pid()) + "); every call on it fails\n");
    std::vector<std::string> boxes = press.Events("box");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("\"caption\":\"Update Successful\""), std::string::npos) << boxes[0];
    EXPECT_EQ(ReadFile(m.System("KESTRELV.386")), DemoFile("KESTRELV.103"));
    EXPECT_TRUE(ReadFile(image) == before);
}

}  // namespace
