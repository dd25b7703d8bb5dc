// A hostile user changes the machine while an update runs: between any two
// platform calls, and between any two system calls of the folder drives, a
// folder becomes a symbolic link to a folder outside the machine, or hard
// links to a file outside are planted under the names the update will use
// (and stay, or go again at the next call); and at random moments, from a
// thread of its own, over and over while the update runs, a folder on the
// update's way is swapped for a link outside and back, or the file outside
// is linked under every name the update creates and unlinked a moment
// later. Whatever the update then does, nothing outside the machine is
// created, changed or renamed: a sentinel folder beside it, which holds what
// the links lead to, keeps every name, inode, modification time and byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "platform/host/kernel/dos_files.h"
#include "platform/host/machine/setup.h"
#include "tests/seams/faults.h"
#include "tests/update/update_fixture.h"
#include "update/procedures.h"

namespace {

namespace fs = std::filesystem;
using testing_support::WriteFile;

enum class Attack { SwapSystem, SwapWindows, SwapDiskette, PlantLinks, LinksAMoment, DriverLinked };

// Every name the update creates, in the folder it writes in.
const char* const kCreatedNames[] = {"KESTTEMP.001", "KESTTEMP.002", "KESTTEMP.003", "KESTRELV.001", "KESTRELV.002",
                                     "KESTRELV.003", "KESTRELV.386", "SETUP.001",    "SETUP.002",    "SETUP.003",
                                     "SETUP.EXE"};

const char* Name(Attack a) {
    switch (a) {
        case Attack::SwapSystem: return "C:\\WINDOWS\\SYSTEM becomes a link outside";
        case Attack::SwapWindows: return "C:\\WINDOWS becomes a link outside";
        case Attack::SwapDiskette: return "the diskette's folder becomes a link outside";
        case Attack::PlantLinks: return "hard links outside under the names to come";
        case Attack::LinksAMoment: return "hard links outside under the names to come, until the next call";
        case Attack::DriverLinked: return "KESTRELV.386 becomes a hard link outside";
    }
    return "";
}

// What a run does, for the hooks (plain functions).
struct Plan {
    Attack attack = Attack::PlantLinks;
    unsigned at = 0;  // the call before which the attack comes; 0: none
    bool done = false;
    std::string machine, sentinel, target;  // target: the folder the update writes in, relative
    std::vector<std::string> planted;       // the links made
} plan;

// The links planted that still lead to the file outside go.
void Unplant(const std::string& outside, std::vector<std::string>* planted) {
    struct stat o, st;
    if (::stat(outside.c_str(), &o) != 0) return;
    for (const std::string& name : *planted)
        if (::lstat(name.c_str(), &st) == 0 && st.st_ino == o.st_ino) ::unlink(name.c_str());
    planted->clear();
}

void Rename(const std::string& from, const std::string& to) { ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0); }
void Symlink(const std::string& to, const std::string& at) { ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0); }

void Strike() {
    plan.done = true;
    const std::string& m = plan.machine;
    const std::string target = m + "/" + plan.target;
    switch (plan.attack) {
        case Attack::SwapSystem:
            Rename(m + "/c/WINDOWS/SYSTEM", m + "/moved-system");
            Symlink(plan.sentinel + "/WINDOWS/SYSTEM", m + "/c/WINDOWS/SYSTEM");
            break;
        case Attack::SwapWindows:
            Rename(m + "/c/WINDOWS", m + "/moved-windows");
            Symlink(plan.sentinel + "/WINDOWS", m + "/c/WINDOWS");
            break;
        case Attack::SwapDiskette:
            Rename(m + "/a", m + "/moved-a");
            Symlink(plan.sentinel, m + "/a");
            break;
        case Attack::PlantLinks:
        case Attack::LinksAMoment:
            for (const char* n : kCreatedNames) {
                std::string name = target + "/" + n;
                if (link((plan.sentinel + "/LINKED.BIN").c_str(), name.c_str()) == 0) plan.planted.push_back(name);
            }
            break;
        case Attack::DriverLinked:
            std::remove((target + "/KESTRELV.386").c_str());
            link((plan.sentinel + "/KESTRELV.386").c_str(), (target + "/KESTRELV.386").c_str());
            break;
    }
}

// Before the chosen platform call or system call of a folder drive.
void AtCall(unsigned n, const char*) {
    if (n == plan.at && !plan.done) Strike();
    if (n == plan.at + 1 && plan.attack == Attack::LinksAMoment) Unplant(plan.sentinel + "/LINKED.BIN", &plan.planted);
}

// Every entry of the sentinel: name, kind, inode, modification time, bytes
// (their count and hash).
std::string Snapshot(const std::string& dir) {
    std::string out;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st;
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        out += e.path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) {
            std::string bytes = testing_support::ReadFile(e.path());
            out += " " + std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(bytes));
        }
        out += "\n";
    }
    return out;
}

class Race : public UpdateFixture {
protected:
    void TearDown() override {
        seams::SetCallHook(host::SeamCall::Platform, nullptr);
        seams::SetCallHook(host::SeamCall::System, nullptr);
        UpdateFixture::TearDown();
    }

    // The sentinel: what the links lead to, a valid old driver among it.
    void FreshSentinel() {
        ASSERT_EQ(system(("rm -rf '" + sentinel_.path() + "'/*").c_str()), 0);
        testing_support::MakeDirs(sentinel_.path() + "/WINDOWS/SYSTEM");
        WriteFile(sentinel_.path() + "/WINDOWS/SYSTEM/KESTRELV.386", oldInstalled_);
        WriteFile(sentinel_.path() + "/KESTRELV.386", oldDiskette_);
        WriteFile(sentinel_.path() + "/SETUP.EXE", oldSetup_);
        WriteFile(sentinel_.path() + "/LINKED.BIN", "a file outside the machine");
    }

    // Attacks before each call in turn until the update makes no more.
    void Sweep(bool master, Attack attack, bool systemCalls, unsigned* tried, unsigned* held) {
        for (unsigned n = 1;; ++n) {
            FreshMachine();
            FreshSentinel();
            std::string before = Snapshot(sentinel_.path());
            plan = Plan();
            plan.attack = attack;
            plan.at = n;
            plan.machine = dir_.path();
            plan.sentinel = sentinel_.path();
            plan.target = master ? "a" : "c/WINDOWS/SYSTEM";
            seams::ClearFaults();
            host::SeamCall kind = systemCalls ? host::SeamCall::System : host::SeamCall::Platform;
            seams::SetCallHook(kind, AtCall);
            if (master)
                UpdateMasterDiskette(dialog_);
            else
                UpdateInstalledCopy(dialog_);
            seams::SetCallHook(kind, nullptr);
            if (!plan.done) break;
            ++*tried;
            std::string after = Snapshot(sentinel_.path());
            bool ok = after == before && host::OpenFileCount() == 0;
            EXPECT_TRUE(ok) << (master ? "master" : "installed") << ", " << Name(attack) << " before "
                            << (systemCalls ? "system" : "platform") << " call " << n << ":\nbefore\n"
                            << before << "after\n"
                            << after;
            *held += ok;
        }
    }

    testing_support::TempDir sentinel_;
};

TEST_F(Race, NothingOutsideTheMachineIsTouched) {
    struct Row {
        bool master;
        Attack attack;
    } rows[] = {
        {false, Attack::SwapSystem},   {false, Attack::SwapWindows},   {false, Attack::PlantLinks},
        {false, Attack::LinksAMoment}, {false, Attack::DriverLinked},  {true, Attack::SwapDiskette},
        {true, Attack::PlantLinks},    {true, Attack::LinksAMoment},   {true, Attack::DriverLinked},
    };
    unsigned tried[2] = {0, 0}, held[2] = {0, 0};
    for (const Row& r : rows)
        for (int systemCalls = 0; systemCalls < 2; ++systemCalls)
            Sweep(r.master, r.attack, systemCalls != 0, &tried[systemCalls], &held[systemCalls]);
    std::printf("race points: %u between platform calls, %u between system calls tried, %u held\n", tried[0],
                tried[1], held[0] + held[1]);
    EXPECT_GT(tried[0], 100u);
    EXPECT_GT(tried[1], 50u);
    EXPECT_EQ(tried[0] + tried[1], held[0] + held[1]);
}

// The attacker of the runs at random moments, on a thread of its own until
// stop: plain system calls, and every change it makes undone before it ends.
class RandomAttacker {
public:
    RandomAttacker(bool swap, bool master, const std::string& machine, const std::string& sentinel, unsigned seed)
        : rng_(seed), thread_([=] { swap ? Swap(master, machine, sentinel) : Link(master, machine, sentinel); }) {}
    ~RandomAttacker() {
        stop_ = true;
        thread_.join();
    }
    unsigned Strikes() const { return strikes_; }

private:
    // Now at once, a moment, or a little while (up to 200 microseconds).
    void Pause() {
        switch (rng_() % 3) {
            case 0: break;
            case 1: std::this_thread::yield(); break;
            default: std::this_thread::sleep_for(std::chrono::microseconds(rng_() % 200)); break;
        }
    }
    // The file outside under some of the names the update creates, or one
    // of them over and over, then gone again.
    void Link(bool master, const std::string& machine, const std::string& sentinel) {
        const std::string folder = machine + (master ? "/a/" : "/c/WINDOWS/SYSTEM/"), outside = sentinel + "/LINKED.BIN";
        std::vector<std::string> planted;
        while (!stop_) {
            if (rng_() % 4 == 0) {
                for (const char* n : kCreatedNames)
                    if (rng_() % 2 && ::link(outside.c_str(), (folder + n).c_str()) == 0) planted.push_back(folder + n);
                Pause();
            } else {
                const std::string name = folder + kCreatedNames[rng_() % 3 + (master && rng_() % 2 ? 7 : 0)];
                for (unsigned i = 0, n = rng_() % 64; i < n && !stop_; ++i)
                    if (::link(outside.c_str(), name.c_str()) == 0) {
                        planted.push_back(name);
                        Unplant(outside, &planted);
                    }
            }
            strikes_ += 1;
            Unplant(outside, &planted);
            Pause();
        }
    }
    // A folder on the update's way becomes a link to its likeness outside, then itself again.
    void Swap(bool master, const std::string& machine, const std::string& sentinel) {
        while (!stop_) {
            bool windows = !master && rng_() % 2;
            const std::string folder = machine + (master ? "/a" : windows ? "/c/WINDOWS" : "/c/WINDOWS/SYSTEM");
            const std::string to = sentinel + (master ? "" : windows ? "/WINDOWS" : "/WINDOWS/SYSTEM");
            const std::string moved = machine + "/moved";
            if (::rename(folder.c_str(), moved.c_str()) != 0) continue;
            if (::symlink(to.c_str(), folder.c_str()) == 0) ++strikes_;
            Pause();
            ::unlink(folder.c_str());
            if (::rename(moved.c_str(), folder.c_str()) != 0) std::abort();
            Pause();
        }
    }

    std::mt19937 rng_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> strikes_{0};
    std::thread thread_;
};

// Runs of each kind, swap and hard link: KESTREL_RACE_RUNS of them (./go
// test-race runs 2,000), a sample of 150 unless it is set.
unsigned RandomRuns() {
    const char* n = std::getenv("KESTREL_RACE_RUNS");
    return n && std::atoi(n) > 0 ? unsigned(std::atoi(n)) : 150;
}

TEST_F(Race, NothingOutsideTheMachineIsTouchedAtRandomMoments) {
    const unsigned runs = RandomRuns();
    unsigned done[2] = {0, 0}, struck[2] = {0, 0}, escapes = 0, updated = 0, failed = 0;
    for (unsigned run = 0; run < 2 * runs; ++run) {
        const bool swap = run % 2 != 0, master = (run / 2) % 2 != 0;
        FreshMachine();
        FreshSentinel();
        const std::string before = Snapshot(sentinel_.path());
        unsigned strikes;
        {
            RandomAttacker attacker(swap, master, dir_.path(), sentinel_.path(), run);
            if (master)
                UpdateMasterDiskette(dialog_);
            else
                UpdateInstalledCopy(dialog_);
            strikes = attacker.Strikes();
        }
        ++done[swap];
        struck[swap] += strikes > 0;
        SuccessShown() ? ++updated : ++failed;
        const std::string after = Snapshot(sentinel_.path());
        bool held = after == before && host::OpenFileCount() == 0;
        escapes += !held;
        EXPECT_TRUE(held) << (master ? "master" : "installed") << ", " << (swap ? "swaps" : "hard links") << ", run "
                          << run << ":\nbefore\n"
                          << before << "after\n"
                          << after;
    }
    std::printf("race at random moments: %u runs with swaps, %u with hard links linked and unlinked (%u and %u struck "
                "while the update ran; %u updated, %u failed), %u escapes\n",
                done[1], done[0], struck[1], struck[0], updated, failed, escapes);
    EXPECT_EQ(escapes, 0u);
}

}  // namespace
