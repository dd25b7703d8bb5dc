// Block devices as drives, the real binary over loop devices that losetup
// attaches to images (as root; where the kernel gives none, the tests say
// so and skip): a diskette's as A:, a hard disk's as C: (its partition 1)
// and A: (partition 2). Both updates work and fsck.fat -n finds the volumes
// clean; the disk is the device's size, not its file's; a mounted device is
// a drive every call of which fails, its mount point named.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/fat/image_tools.h"
#include "tests/support/both_updates.h"
#include "tests/support/demo_machine.h"
#include "tests/support/diskette.h"
#include "tests/support/hard_disk.h"
#include "tests/support/machine_dir.h"
#include "tests/support/process.h"

using testing_support::BoxLine;
using testing_support::DemoFile;
using testing_support::DiskForm;
using testing_support::HardDisk;
using testing_support::RunUpdater;

namespace {

// A loop device over a file, detached when it goes.
class Loop {
public:
    explicit Loop(const std::string& file, const std::string& options = "") {
        std::string out;
        if (fattest::Run("losetup -f --show " + options + " " + fattest::Quote(file) + " 2>&1", &out) == 0 &&
            out.compare(0, 9, "/dev/loop") == 0)
            device_ = out.substr(0, out.find('\n'));
        else
            why_ = out;
    }
    ~Loop() {
        if (!device_.empty()) fattest::Run("losetup -d " + device_);
    }
    const std::string& Device() const { return device_; }
    const std::string& Why() const { return why_; }

private:
    std::string device_, why_;
};

#define NEED_LOOP(loop)                                                                                   \
    if ((loop).Device().empty()) GTEST_SKIP() << "losetup attaches no loop device here: " << (loop).Why()

TEST(LoopDevices, ADisketteAsAAndAHardDiskAsCBothUpdatesWork) {
    fattest::TempDir tmp;
    HardDisk disk(tmp.Path("disk.img"), DiskForm::Raw, testing_support::kTwoPrimaries);
    std::string why;
    ASSERT_TRUE(disk.Make({"WIN", "DATA"}, &why)) << why;
    ASSERT_TRUE(disk.Put(1, "WINDOWS/SYSTEM/KESTRELV.386", DemoFile("KESTRELV.101")));
    const std::string diskette = tmp.Path("a.img");
    ASSERT_TRUE(testing_support::MakeDiskette(testing_support::Diskette::Master, diskette, &why)) << why;
    {
        Loop c(disk.Path()), a(diskette);
        NEED_LOOP(c);
        NEED_LOOP(a);
        testing_support::ExpectBothUpdates({"--drive", "C=" + c.Device() + ":1", "--drive", "A=" + a.Device()});
        std::string out;
        EXPECT_EQ(fattest::Run(KESTREL_FSCK_FAT " -n " + a.Device() + " 2>&1", &out), 0) << out;
    }
    std::string report, got;
    EXPECT_TRUE(disk.Clean(1, &report)) << report;
    EXPECT_TRUE(disk.Get(1, "WINDOWS/SYSTEM/KESTRELV.386", &got) && got == DemoFile("KESTRELV.103"));
    fattest::Tools(diskette).ExpectClean();
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(fattest::Tools(diskette).CopyOut("SETUP.EXE", &bytes));
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == DemoFile("SETUP.EXE"));

    // Partition 2 as A:, the master diskette's update on it.
    ASSERT_TRUE(disk.Put(2, "KESTRELV.386", DemoFile("KESTRELV.100")));
    ASSERT_EQ(fattest::Run("mlabel -i " + fattest::Quote(disk.Path() + "@@" + std::to_string(34816 * 512)) +
                           " ::KESTREL_DSK"),
              0);
    {
        Loop c(disk.Path());
        NEED_LOOP(c);
        testing_support::Run run =
            RunUpdater({"--drive", "C=" + c.Device(), "--drive", "A=" + c.Device() + ":2", "--script", "press:102,answer:ok"});
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.Events("box").back(), BoxLine("dialog", "Update Successful", "Old KESTRELV.386 saved as A:\\KESTRELV.001", 0, 1));
    }
    EXPECT_TRUE(disk.Clean(2, &report)) << report;
    EXPECT_TRUE(disk.Get(2, "KESTRELV.386", &got) && got == DemoFile("KESTRELV.103"));
}

// The disk is what the device holds: a loop device cut short of its file
// holds no partition 2 whole, which is refused as a table DOS could not
// use; a device that is mounted fails every call, its mount named, and
// nothing reaches it.
TEST(LoopDevices, TheDevicesSizeAndAMountedDeviceRefused) {
    fattest::TempDir tmp;
    HardDisk disk(tmp.Path("disk.img"), DiskForm::Raw, testing_support::kTwoPrimaries);
    std::string why, out;
    ASSERT_TRUE(disk.Make({"WIN", "DATA"}, &why)) << why;
    {
        Loop cut(disk.Path(), "--sizelimit " + std::to_string(20u << 20));
        NEED_LOOP(cut);
        testing_support::Run run = RunUpdater({"--drive", "C=" + cut.Device(), "--script", ""});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.errors, "kestrel-updater: " + cut.Device() +
                                  ": a partition table DOS could not use: partition 2 (sectors 34816 to 49151) runs past "
                                  "the end of the disk (40960 sectors)\n");
    }
    // The kernel here may read no FAT: an ext2 volume mounts all the same.
    const std::string ext2 = tmp.Path("ext2.img"), mnt = tmp.Path("mnt");
    ASSERT_EQ(fattest::Run("truncate -s 4M " + ext2 + " && mkfs.ext2 -q " + ext2 + " && mkdir " + mnt), 0);
    Loop mounted(ext2);
    NEED_LOOP(mounted);
    if (fattest::Run("mount -t ext2 " + mounted.Device() + " " + mnt + " 2>&1", &out) != 0)
        GTEST_SKIP() << "cannot mount a loop device here: " << out;
    testing_support::MakeDirs(tmp.Path("c/WINDOWS/SYSTEM"));
    testing_support::Run run =
        RunUpdater({"--drive", "A=" + mounted.Device(), "--drive", "C=" + tmp.Path("c"), "--script", "press:102,answer:ok"});
    fattest::Run("umount " + mnt);
    EXPECT_EQ(run.exitCode, 3) << run.errors;
    EXPECT_NE(run.errors.find("kestrel-updater: drive A: " + mounted.Device() + ": mounted at " + mnt +
                              "; every call on it fails\n"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(run.Events("box").back(),
              BoxLine("dialog", "Update failed", "Diskette labeled KESTREL_DSK was not found", 16, 1));
}

}  // namespace
