// A hostile user changes the machine while an update runs: between any two
// platform calls, and between any two system calls of the folder drives, a
// folder becomes a symbolic link to a folder outside the machine, or hard
// links to a file outside are planted under the names the update will use.
// Whatever the update then does, nothing outside the machine is created,
// changed or renamed: a sentinel folder beside it, which holds what the
// links lead to, keeps every name, inode, modification time and byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/host/machine.h"
#include "tests/seams/faults.h"
#include "tests/update/update_fixture.h"
#include "update/procedures.h"

namespace {

namespace fs = std::filesystem;
using testing_support::WriteFile;

enum class Attack { SwapSystem, SwapWindows, SwapDiskette, PlantLinks, DriverLinked };

const char* Name(Attack a) {
    switch (a) {
        case Attack::SwapSystem: return "C:\\WINDOWS\\SYSTEM becomes a link outside";
        case Attack::SwapWindows: return "C:\\WINDOWS becomes a link outside";
        case Attack::SwapDiskette: return "the diskette's folder becomes a link outside";
        case Attack::PlantLinks: return "hard links outside under the names to come";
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
} plan;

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
            for (const char* base : {"KESTTEMP", "KESTRELV", "SETUP"})
                for (const char* n : {".001", ".002", ".003"}) {
                    std::string name = target + "/" + base + n;
                    if (!fs::exists(fs::symlink_status(name))) link((plan.sentinel + "/LINKED.BIN").c_str(), name.c_str());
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
}

// Every entry of the sentinel: name, kind, inode, modification time, bytes.
std::string Snapshot(const std::string& dir) {
    std::string out;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st;
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        out += e.path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) out += " " + testing_support::ReadFile(e.path());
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
        {false, Attack::SwapSystem},   {false, Attack::SwapWindows},  {false, Attack::PlantLinks},
        {false, Attack::DriverLinked}, {true, Attack::SwapDiskette},  {true, Attack::PlantLinks},
        {true, Attack::DriverLinked},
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

}  // namespace
