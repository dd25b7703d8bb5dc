// Images in QEMU's formats, in process: qemu-nbd serves each, started for
// it and gone with it; the terminal's signals do not reach it; when it
// dies, every call fails and nothing hangs; the test seam fails its reads,
// writes and flushes as a file's; and what cannot be a drive (malformed,
// encrypted, read-only in QEMU, no qemu-nbd installed) is refused in one
// line with nothing written.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "platform/host/drives/disk/image.h"
#include "platform/host/machine/setup.h"
#include "platform/host/machine/simulated.h"
#include "platform/win16.h"
#include "tests/fat/image_tools.h"
#include "tests/seams/faults.h"
#include "tests/support/hard_disk.h"
#include "tests/support/machine_dir.h"

using namespace fattest;
using testing_support::DiskForm;
using testing_support::HardDisk;

namespace {

// The qemu-nbd processes this one started, by pid.
std::vector<pid_t> OurQemuNbds() {
    std::vector<pid_t> pids;
    std::string out;
    fattest::Run("for s in /proc/[0-9]*/stat; do cat \"$s\" 2>/dev/null; echo; done", &out);
    for (size_t at = 0; at < out.size();) {
        size_t nl = out.find('\n', at);
        std::string line = out.substr(at, nl - at);
        at = nl == std::string::npos ? out.size() : nl + 1;
        int pid = 0, ppid = 0;
        char comm[64] = "", state;
        if (std::sscanf(line.c_str(), "%d (%63[^)]) %c %d", &pid, comm, &state, &ppid) == 4 && ppid == ::getpid() &&
            std::string(comm) == "qemu-nbd" && state != 'Z')
            pids.push_back(pid);
    }
    return pids;
}

bool Gone(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        std::string stat = testing_support::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        if (stat.empty() || stat.find(") Z ") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class QemuImages : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(disk.Make({"FIRST", "SECOND"}, &why)) << why;
        ASSERT_TRUE(disk.Put(1, "OLD.BIN", Str(Pattern(9000, 1))));
    }
    void TearDown() override {
        seams::ClearFaults();
        host::CloseMachine();
    }
    bool Open(const std::vector<std::string>& drives, std::string* error) {
        host::MachineOptions options;
        options.drives = testing_support::Drives(drives);
        return host::OpenMachine(options, error);
    }
    bool Checked() {
        std::string report;
        bool ok = disk.Checked(&report);
        EXPECT_TRUE(ok) << report;
        return ok;
    }

    TempDir tmp;
    HardDisk disk{tmp.Path("disk.qcow2"), DiskForm::Qcow2, testing_support::kTwoPrimaries};
};

// One qemu-nbd for the image, however many drives take it; SIGINT, SIGQUIT
// and SIGHUP sent to it (as a terminal sends them to the whole process
// group) leave it serving, so that the program can finish first; it ends,
// the image closed, with the machine.
TEST_F(QemuImages, OneServerPerImageDeafToTheTerminalsSignals) {
    std::string error;
    ASSERT_TRUE(Open({"C=" + disk.Path(), "D=" + disk.Path() + ":2"}, &error)) << error;
    std::vector<pid_t> servers = OurQemuNbds();
    ASSERT_EQ(servers.size(), 1u);
    for (int s : {SIGINT, SIGQUIT, SIGHUP}) ASSERT_EQ(::kill(servers[0], s), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(OurQemuNbds(), servers);
    std::vector<uint8_t> got;
    EXPECT_EQ(fattest::ReadFile(*host::DriveFor('C'), "OLD.BIN", &got), 0);
    EXPECT_TRUE(Str(got) == Str(Pattern(9000, 1)));
    EXPECT_EQ(fattest::WriteFile(*host::DriveFor('D'), "NEW.BIN", Pattern(70000, 2)), 0);
    host::CloseMachine();
    EXPECT_TRUE(Gone(servers[0]));
    EXPECT_TRUE(OurQemuNbds().empty());
    Checked();
    std::string bytes;
    EXPECT_TRUE(disk.Get(2, "NEW.BIN", &bytes) && bytes == Str(Pattern(70000, 2)));
}

// qemu-nbd killed under a drive: every read and write fails as a failing
// disk does, at once (no signal for the broken connection, no wait), and
// the machine closes.
TEST_F(QemuImages, AServerThatDiesFailsEveryCall) {
    std::string error;
    ASSERT_TRUE(Open({"C=" + disk.Path()}, &error)) << error;
    std::vector<pid_t> servers = OurQemuNbds();
    ASSERT_EQ(servers.size(), 1u);
    ASSERT_EQ(::kill(servers[0], SIGKILL), 0);
    ASSERT_TRUE(Gone(servers[0]));
    std::vector<uint8_t> got;
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(fattest::ReadFile(*host::DriveFor('C'), "OLD.BIN", &got), 0);
    EXPECT_NE(fattest::WriteFile(*host::DriveFor('C'), "NEW.BIN", Pattern(5000, 3)), 0);
    host::CloseMachine();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// An image without write permission is a write-protected disk, served
// read-only: it reads, every write fails so, and not a byte of it changes.
TEST_F(QemuImages, AnImageWithoutWritePermissionIsWriteProtected) {
    ASSERT_EQ(::chmod(disk.Path().c_str(), 0444), 0);
    const std::string before = disk.Bytes();
    std::string error;
    ASSERT_TRUE(Open({"C=" + disk.Path()}, &error)) << error;
    std::vector<pid_t> servers = OurQemuNbds();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_NE(testing_support::ReadFile("/proc/" + std::to_string(servers[0]) + "/cmdline").find("--read-only"),
              std::string::npos);
    std::vector<uint8_t> got;
    EXPECT_EQ(fattest::ReadFile(*host::DriveFor('C'), "OLD.BIN", &got), 0);
    EXPECT_TRUE(Str(got) == Str(Pattern(9000, 1)));
    win::OFSTRUCT of;
    EXPECT_EQ(win::OpenFile("C:\\NEW.BIN", &of, win::OF_CREATE | win::OF_WRITE), win::HFILE_ERROR);
    EXPECT_EQ(of.nErrCode, win::DOSERR_WRITE_PROTECT);
    host::CloseMachine();
    EXPECT_TRUE(disk.Bytes() == before);
}

// Every write, and every flush, failing once in turn while a file is
// written over blocks the image does not hold yet: qemu-img check finds
// the image sound, and fsck.fat the volume clean, after each.
TEST_F(QemuImages, EachWriteAndFlushFailingOnceLeavesASoundImage) {
    const std::vector<std::string> files = disk.Files();
    const std::string fresh = disk.Bytes(), data = Str(Pattern(300000, 6));
    for (const char* operation : {"image write", "image sync"}) {
        unsigned tried = 0;
        for (unsigned n = 1; n < 400; ++n) {
            SCOPED_TRACE(std::string(operation) + " " + std::to_string(n) + " failing");
            testing_support::WriteFile(disk.Path(), fresh);
            std::string error;
            ASSERT_TRUE(Open({"C=" + disk.Path()}, &error)) << error;
            seams::InjectFault(operation, n, seams::FaultMode::Once);
            win::WORD e = fattest::WriteFile(*host::DriveFor('C'), "NEW.BIN", Pattern(300000, 6));
            bool fired = seams::FaultFired();
            seams::ClearFaults();
            host::CloseMachine();
            if (!fired) {
                EXPECT_EQ(e, 0);
                break;
            }
            ++tried;
            Checked();
            std::string report, got;
            EXPECT_TRUE(disk.Clean(1, &report)) << report;
            EXPECT_TRUE(!disk.Get(1, "NEW.BIN", &got) || data.compare(0, got.size(), got) == 0);
        }
        EXPECT_GT(tried, 3u) << operation;
        std::printf("qcow2, %s failing once: %u points tried\n", operation, tried);
    }
}

// Images that cannot be drives, each made by qemu-img (or, for formats it
// cannot make, their header written here): one line naming the file and
// why, and not a byte of it written.
TEST_F(QemuImages, MalformedAndUnsupportedImagesAreRefusedUntouched) {
    const std::string dir = tmp.Path("");
    auto qemuImg = [&](const std::string& args) {
        std::string out;
        EXPECT_EQ(fattest::Run("cd " + Quote(dir) + " && qemu-img " + args, &out), 0) << out;
    };
    auto patch = [](const std::string& path, size_t at, const std::string& bytes) {
        std::string b = testing_support::ReadFile(path);
        b.replace(at, bytes.size(), bytes);
        testing_support::WriteFile(path, b);
    };
    const std::string q = disk.Path();
    const struct {
        const char* name;
        std::string file;
        std::function<void()> make;
        std::string error;  // after "FILE: "
        const char* path = nullptr;  // PATH while it opens
    } rows[] = {
        {"a stream-optimized VMDK", dir + "stream.vmdk",
         [&] { qemuImg("convert -O vmdk -o subformat=streamOptimized " + Quote(q) + " stream.vmdk"); },
         "a stream-optimized VMDK, which QEMU writes only from start to end: convert it to a raw image: qemu-img "
         "convert -O raw " + dir + "stream.vmdk " + dir + "stream.img"},
        {"a Bochs image, read-only in QEMU", dir + "bochs.img",
         [&] { testing_support::WriteFile(dir + "bochs.img", std::string("Bochs Virtual HD Image") + std::string(490, '\0')); },
         "a Bochs image, which QEMU opens read-only: convert it to a raw image: qemu-img convert -O raw " + dir +
             "bochs.img " + dir + "bochs-raw.img"},
        // Encrypted images, their headers as QEMU writes them (its key
        // derivation takes seconds, and fails on a busy machine).
        {"an encrypted qcow2", dir + "secret.qcow2",
         [&] {
             qemuImg("convert -O qcow2 " + Quote(q) + " secret.qcow2");
             patch(dir + "secret.qcow2", 32, std::string("\0\0\0\x02", 4));  // crypt_method: LUKS
         },
         "an encrypted qcow image: its key is not known here"},
        {"a LUKS image", dir + "disk.luks",
         [&] { testing_support::WriteFile(dir + "disk.luks", std::string("LUKS\xBA\xBE\0\x01", 8) + std::string(4088, '\0')); },
         "a LUKS-encrypted image: its key is not known here"},
        {"a qcow2 header cut short", dir + "short.qcow2",
         [&] { testing_support::WriteFile(dir + "short.qcow2", testing_support::ReadFile(q).substr(0, 64)); },
         "qcow2 header too short"},
        {"a qcow2 of an unknown version", dir + "v9.qcow2",
         [&] {
             qemuImg("convert -O qcow2 " + Quote(q) + " v9.qcow2");
             patch(dir + "v9.qcow2", 4, std::string("\0\0\0\x09", 4));
         },
         "Unsupported qcow2 version 9"},
        {"a qcow2 marked corrupt, which QEMU opens read-only", dir + "corrupt.qcow2",
         [&] {
             qemuImg("convert -O qcow2 " + Quote(q) + " corrupt.qcow2");
             patch(dir + "corrupt.qcow2", 72 + 7, std::string("\x02", 1));  // incompatible feature 1: corrupt
         },
         "qcow2: Image is corrupt; cannot be opened read/write"},
        {"a qcow2 over a backing file that is gone", dir + "orphan.qcow2",
         [&] { qemuImg("create -q -u -f qcow2 -b gone.qcow2 -F qcow2 orphan.qcow2 24M"); },
         "Could not open backing file: Could not open '" + dir + "gone.qcow2': No such file or directory"},
        {"a VMDK whose extent is gone", dir + "flat.vmdk",
         [&] {
             qemuImg("convert -O vmdk -o subformat=monolithicFlat " + Quote(q) + " flat.vmdk");
             std::remove((dir + "flat-flat.vmdk").c_str());
         },
         "Could not open '" + dir + "flat-flat.vmdk': No such file or directory"},
        {"qemu-nbd not installed", dir + "nowhere.qcow2", [&] { qemuImg("convert -O qcow2 " + Quote(q) + " nowhere.qcow2"); },
         "a qcow2 image, which needs qemu-nbd: it is not installed (Debian's package qemu-utils)", "/nonexistent"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        r.make();
        const std::string before = testing_support::ReadFile(r.file);
        ASSERT_FALSE(before.empty());
        std::string error, path = getenv("PATH");
        if (r.path) ::setenv("PATH", r.path, 1);
        EXPECT_FALSE(Open({"C=" + r.file}, &error));
        ::setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(error, r.file + ": " + r.error);
        host::CloseMachine();
        EXPECT_TRUE(testing_support::ReadFile(r.file) == before);
        EXPECT_TRUE(OurQemuNbds().empty());
    }
}

}  // namespace
