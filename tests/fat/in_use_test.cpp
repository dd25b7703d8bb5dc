// An image that another program has, against the real programs: QEMU
// (qemu-system-i386 -S, qemu-img, qemu-io), flock(1), a process that has it
// open for writing, VMware's lock folder. Each way round: the image another
// holds is a drive whose every call fails, named in one line, the rest of
// the machine as it was; one our drives hold, those programs refuse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/host/machine/setup.h"
#include "platform/win16.h"
#include "tests/fat/image_tools.h"
#include "tests/support/machine_dir.h"

using namespace fattest;

namespace {

// A program of the host started with its arguments; given a file, it has
// it open as descriptor 3, for reading and writing (or only for reading,
// when readOnly). Killed when it goes.
class Holder {
public:
    Holder(const std::vector<std::string>& argv, const std::string& file = "", bool readOnly = false) {
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (!file.empty()) ::dup2(::open(file.c_str(), readOnly ? O_RDONLY : O_RDWR), 3);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Holder() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t Pid() const { return pid_; }
    // Waits (up to 10 s) until it has the file open; false when it never does.
    bool HasOpen(const std::string& file) const {
        for (int tries = 0; tries < 200; ++tries) {
            std::string fds;
            fattest::Run("ls -l /proc/" + std::to_string(pid_) + "/fd 2>/dev/null", &fds);
            if (fds.find("-> " + file + "\n") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    pid_t pid_;
};

class InUse : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(fattest::Run("mkdir -p " + Quote(tmp.Path("c"))), 0);
        ASSERT_TRUE(MakeImage(ImageKind{"Fat12_1440K", 1440, 0}, image_));
        ASSERT_TRUE(Tools(image_).CopyIn(Pattern(3000, 1), "KESTRELV.386"));
    }
    void TearDown() override { host::CloseMachine(); }

    // A: the image, C: a folder.
    bool Open(std::string* error) {
        host::MachineOptions options;
        options.drives = testing_support::Drives({"A=" + image_, "C=" + tmp.Path("c")});
        return host::OpenMachine(options, error);
    }

    // Opens the machine until A: is in use (the holder may take a moment to
    // start); the machine's notices.
    std::vector<std::string> NoticesOnceHeld() {
        std::string error;
        for (int tries = 0; tries < 200; ++tries) {
            EXPECT_TRUE(Open(&error)) << error;
            if (!host::MachineNotices().empty()) break;
            host::CloseMachine();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return host::MachineNotices();
    }

    TempDir tmp;
    const std::string image_ = tmp.Path("a.img");
};

win::WORD OpenError(const char* path, win::UINT style) {
    win::OFSTRUCT of;
    return win::OpenFile(path, &of, style) == win::HFILE_ERROR ? of.nErrCode : 0;
}

// Whoever holds the image or has it open for writing is named; every call
// on A: fails as a sharing violation, nothing of the image changes, C: works.
TEST_F(InUse, AnImageAnotherProgramHoldsIsADriveThatFailsEveryCall) {
    const std::string img = image_;
    const struct {
        const char* what;
        std::vector<std::string> argv;
        bool opensFile;   // the holder gets the image as descriptor 3, for reading and writing
        const char* name;  // the holder as named, before " (pid N)"
    } rows[] = {
        {"flock(1)", {"flock", "-o", img, "sleep", "60"}, false, "flock"},
        {"open for writing", {"sleep", "60"}, true, "sleep"},
        {"qemu-system-i386 -S",
         {"qemu-system-i386", "-S", "-display", "none", "-nodefaults", "-drive",
          "file=" + img + ",format=raw,if=floppy"},
         false, "qemu-system-i386"},
        {"qemu-system-i386 -S, read-only",
         {"qemu-system-i386", "-S", "-display", "none", "-nodefaults", "-drive",
          "file=" + img + ",format=raw,if=floppy,readonly=on"},
         false, "qemu-system-i386"},
    };
    const std::vector<uint8_t> before = ReadHostFile(img);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        {
            Holder holder(r.argv, r.opensFile ? img : "");
            EXPECT_EQ(NoticesOnceHeld(),
                      (std::vector<std::string>{"drive A: " + img + ": in use by " + r.name + " (pid " +
                                                std::to_string(holder.Pid()) + "); every call on it fails"}));
            // fuser sees what we name.
            std::string pids;
            fattest::Run("(fuser " + Quote(img) + " 2>/dev/null)", &pids);
            EXPECT_NE((" " + pids + " ").find(" " + std::to_string(holder.Pid()) + " "), std::string::npos) << pids;
            EXPECT_EQ(OpenError("A:\\KESTRELV.386", win::OF_READ), win::DOSERR_SHARING_VIOLATION);
            EXPECT_EQ(OpenError("A:\\NEW.BIN", win::OF_CREATE | win::OF_WRITE), win::DOSERR_SHARING_VIOLATION);
            EXPECT_EQ(win::DosDeleteFile("A:\\KESTRELV.386"), win::DOSERR_SHARING_VIOLATION);
            win::FINDDATA found;
            EXPECT_NE(win::DosFindFirst("A:\\*.*", win::FA_LABEL, &found), 0);
            win::DISKFREE f;
            EXPECT_NE(win::DosGetDiskFree(1, &f), 0);
            EXPECT_EQ(OpenError("C:\\NEW.BIN", win::OF_CREATE | win::OF_WRITE), 0);
            host::CloseMachine();
        }
        EXPECT_TRUE(ReadHostFile(img) == before);
    }
    // VMware's lock folder beside the image.
    ASSERT_EQ(fattest::Run("mkdir " + Quote(img + ".lck")), 0);
    EXPECT_EQ(NoticesOnceHeld(), (std::vector<std::string>{"drive A: " + img + ": in use by VMware (" + img +
                                                           ".lck); every call on it fails"}));
    host::CloseMachine();
    ASSERT_EQ(fattest::Run("rmdir " + Quote(img + ".lck")), 0);

    // Programs that only read it, and QEMU's force-share, leave it ours.
    for (bool qemu : {false, true}) {
        Holder reader(qemu ? std::vector<std::string>{"qemu-io", "-r", "-U", "-f", "raw", "-c", "sleep 60000", img}
                           : std::vector<std::string>{"sleep", "60"},
                      qemu ? "" : img, true);
        ASSERT_TRUE(reader.HasOpen(image_));
        std::string error;
        ASSERT_TRUE(Open(&error)) << error;
        EXPECT_TRUE(host::MachineNotices().empty()) << host::MachineNotices()[0];
        EXPECT_EQ(OpenError("A:\\KESTRELV.386", win::OF_EXIST), 0);
        EXPECT_EQ(OpenError("A:\\NEW.BIN", win::OF_CREATE | win::OF_WRITE), 0);
        host::CloseMachine();
    }
}

// While our drive holds the image, QEMU will not start on it, qemu-img and
// qemu-io will not write it, flock(1) cannot lock it; QEMU's readers (which
// share writes) still read it. Once the machine closes, each works.
TEST_F(InUse, AnImageOurDriveHoldsOtherProgramsRefuse) {
    const std::string img = Quote(image_);
    const struct {
        const char* what;
        std::string command;
        const char* says;  // on standard error while we hold the image
    } rows[] = {
        {"qemu-system-i386", "timeout 20 qemu-system-i386 -S -display none -nodefaults -drive file=" + img +
                                 ",format=raw,if=floppy -monitor none </dev/null & sleep 3; kill $! 2>/dev/null && exit 0; wait $!",
         "Failed to get \"write\" lock"},
        {"qemu-io write", "qemu-io -f raw -c 'write -P 0x55 0 512' " + img, "Failed to get \"write\" lock"},
        {"qemu-img bench -w", "qemu-img bench -w -c 1 -f raw " + img, "Failed to get \"write\" lock"},
        {"flock(1)", "flock -n " + img + " true", ""},
    };
    std::string error;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(Open(&error)) << error;
        ASSERT_TRUE(host::MachineNotices().empty());
        std::string out;
        EXPECT_NE(fattest::Run("(" + r.command + ") 2>&1", &out), 0);
        EXPECT_NE(out.find(r.says), std::string::npos) << out;
        host::CloseMachine();
    }
    ASSERT_TRUE(Open(&error)) << error;
    EXPECT_EQ(fattest::Run("qemu-img info -f raw " + img), 0);
    EXPECT_EQ(fattest::Run("qemu-io -r -f raw -c 'read 0 512' " + img), 0);
    host::CloseMachine();
    // Once the machine lets the image go, each works (QEMU runs until it is stopped).
    for (const auto& r : rows) EXPECT_EQ(fattest::Run("(" + r.command + ") >/dev/null 2>&1"), 0) << r.what;
}

}  // namespace

namespace {

// A qcow2 image that a QEMU guest holds: qemu-nbd is refused QEMU's lock,
// and the drive fails every call, the holder and QEMU's reason named in one
// line. Once QEMU has gone, the drive is the image's; while it is, QEMU in
// turn will not start on it.
TEST_F(InUse, AQcow2ImageAQemuGuestHoldsIsADriveThatFailsEveryCall) {
    const std::string qcow2 = tmp.Path("a.qcow2");
    ASSERT_EQ(fattest::Run("qemu-img convert -f raw -O qcow2 " + Quote(image_) + " " + Quote(qcow2)), 0);
    const std::vector<uint8_t> before = ReadHostFile(qcow2);
    const std::vector<std::string> guest = {"qemu-system-i386", "-S", "-display", "none", "-nodefaults", "-drive",
                                            "file=" + qcow2 + ",format=qcow2,if=floppy"};
    host::MachineOptions options;
    options.drives = testing_support::Drives({"A=" + qcow2, "C=" + tmp.Path("c")});
    std::string error;
    {
        Holder holder(guest);
        ASSERT_TRUE(holder.HasOpen(qcow2));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its locks follow the open
        ASSERT_TRUE(host::OpenMachine(options, &error)) << error;
        EXPECT_EQ(host::MachineNotices(),
                  (std::vector<std::string>{"drive A: " + qcow2 + ": in use by qemu-system-i386 (pid " +
                                            std::to_string(holder.Pid()) +
                                            "): Failed to get \"write\" lock; every call on it fails"}));
        EXPECT_EQ(OpenError("A:\\KESTRELV.386", win::OF_READ), win::DOSERR_SHARING_VIOLATION);
        EXPECT_EQ(OpenError("A:\\NEW.BIN", win::OF_CREATE | win::OF_WRITE), win::DOSERR_SHARING_VIOLATION);
        EXPECT_EQ(OpenError("C:\\NEW.BIN", win::OF_CREATE | win::OF_WRITE), 0);
        host::CloseMachine();
    }
    EXPECT_TRUE(ReadHostFile(qcow2) == before);
    ASSERT_TRUE(host::OpenMachine(options, &error)) << error;
    EXPECT_TRUE(host::MachineNotices().empty());
    EXPECT_EQ(OpenError("A:\\NEW.BIN", win::OF_CREATE | win::OF_WRITE), 0);
    std::string out;
    EXPECT_NE(fattest::Run("timeout 20 qemu-system-i386 -S -display none -nodefaults -drive file=" + Quote(qcow2) +
                               ",format=qcow2,if=floppy -monitor none </dev/null 2>&1",
                           &out),
              0);
    EXPECT_NE(out.find("Failed to get \"write\" lock"), std::string::npos) << out;
    host::CloseMachine();
    EXPECT_EQ(fattest::Run("qemu-img check " + Quote(qcow2), &out), 0) << out;
}

}  // namespace
