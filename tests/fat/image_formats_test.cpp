// Both updates by the real binary on a hard disk in each format that QEMU
// writes (through qemu-nbd), and on a differencing VHD (ours): C: its first
// partition, A: its second. Each is made by qemu-img from one raw disk, and
// the same updates run on a raw copy of it: the image then reads as that raw
// copy does (qemu-img compare), qemu-img check finds no errors, fsck.fat
// finds both volumes clean, and a base or parent image is never written.
#include <gtest/gtest.h>

#include <ostream>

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

const char kInsert[] =
    "Please insert the master diskette.  Make sure the write protect slider is in the closed position.";

// The disk of hard_disk_update_test: driver 1.01 installed on C:, the
// master diskette's files on partition 2, zeros beside them (which no
// format allocates, so the new files go where the image grows).
void MakeWindowsDisk(HardDisk* disk) {
    std::string why;
    ASSERT_TRUE(disk->Make({"WIN", "KESTREL_DSK"}, &why)) << why;
    ASSERT_TRUE(disk->Put(1, "WINDOWS/SYSTEM/KESTRELV.386", DemoFile("KESTRELV.101"), "1995-06-01 10:20"));
    ASSERT_TRUE(disk->Put(2, "KESTRELV.386", DemoFile("KESTRELV.100"), "1994-03-15 09:05"));
    ASSERT_TRUE(disk->Put(2, "SETUP.EXE", DemoFile("SETUP.OLD"), "1994-03-15 09:05"));
    ASSERT_TRUE(disk->Put(2, "ZEROS.BIN", std::string(1200000, '\0'), "1994-03-15 09:05"));
}

// Both updates, C: the first partition, A: the second.
void UpdateBoth(const std::string& path) {
    testing_support::ExpectBothUpdates({"--drive", "C=" + path, "--drive", "A=" + path + ":2"});
}

struct FormatRow {
    DiskForm form;
};
void PrintTo(const FormatRow& r, std::ostream* os) { *os << testing_support::DiskFormName(r.form); }

class ImageFormats : public ::testing::TestWithParam<FormatRow> {};

TEST_P(ImageFormats, BothUpdatesLeaveTheImageARawCopyIs) {
    fattest::TempDir tmp;
    HardDisk raw(tmp.Path("raw disk.img"), DiskForm::Raw, testing_support::kTwoPrimaries);
    MakeWindowsDisk(&raw);
    HardDisk disk(tmp.Path("win disk.img"), GetParam().form, testing_support::kTwoPrimaries);
    std::string why, report;
    ASSERT_TRUE(disk.MakeFrom(raw.Path(), &why)) << why;
    std::vector<std::string> files = disk.Files(), before;
    for (size_t i = 1; i < files.size(); ++i) before.push_back(testing_support::ReadFile(files[i]));

    UpdateBoth(disk.Path());
    UpdateBoth(raw.Path());

    EXPECT_TRUE(disk.Checked(&report)) << report;
    if (GetParam().form == DiskForm::DifferencingVhd) {
        // libvhdi sizes the disk by its footer's current size, past the raw disk's end.
        std::string ours = disk.Raw(), theirs = raw.Raw();
        ASSERT_GE(ours.size(), theirs.size());
        EXPECT_TRUE(ours.compare(0, theirs.size(), theirs) == 0);
        EXPECT_EQ(ours.find_first_not_of('\0', theirs.size()), std::string::npos);
    } else {
        std::string out;
        EXPECT_EQ(testing_support::Shell("qemu-img compare -f " + std::string(testing_support::QemuFormat(GetParam().form)) +
                                             " -F raw " + testing_support::ShellQuote(disk.Path()) + " " +
                                             testing_support::ShellQuote(raw.Path()),
                                         &out),
                  0)
            << out;
        EXPECT_NE(out.find("Images are identical."), std::string::npos) << out;
    }
    EXPECT_TRUE(raw.Clean(1, &report)) << report;
    EXPECT_TRUE(raw.Clean(2, &report)) << report;
    std::string got;
    EXPECT_TRUE(disk.Get(1, "WINDOWS/SYSTEM/KESTRELV.386", &got) && got == DemoFile("KESTRELV.103"));
    EXPECT_TRUE(disk.Get(2, "SETUP.EXE", &got) && got == DemoFile("SETUP.EXE"));
    // The base of an overlay, the parent of a differencing VHD: never written.
    for (size_t i = 1; i < files.size(); ++i) {
        if (files[i].size() > 5 && files[i].compare(files[i].size() - 5, 5, ".base") == 0) {
            EXPECT_TRUE(testing_support::ReadFile(files[i]) == before[i - 1]) << files[i];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ImageFormats,
    ::testing::Values(FormatRow{DiskForm::Qcow2}, FormatRow{DiskForm::Qcow2V2}, FormatRow{DiskForm::Qcow2SmallClusters},
                      FormatRow{DiskForm::Qcow2V2SmallClusters},
                      FormatRow{DiskForm::Qcow2Compressed}, FormatRow{DiskForm::Qcow2OverABase},
                      FormatRow{DiskForm::VdiDynamic}, FormatRow{DiskForm::VdiFixed}, FormatRow{DiskForm::VmdkSparse},
                      FormatRow{DiskForm::VmdkFlat}, FormatRow{DiskForm::Vhdx}, FormatRow{DiskForm::Qed},
                      FormatRow{DiskForm::DifferencingVhd}),
    [](const ::testing::TestParamInfo<FormatRow>& info) { return std::string(testing_support::DiskFormName(info.param.form)); });

// The master diskette as a qcow2 image, C: a folder: the update leaves the
// image what the same update leaves a raw copy.
TEST(ImageFormatsDiskette, TheMasterDisketteAsAQcow2Image) {
    fattest::TempDir tmp;
    const std::string raw = tmp.Path("a.img"), image = tmp.Path("a.qcow2"), c = tmp.Path("c");
    std::string why, out;
    ASSERT_TRUE(testing_support::MakeDiskette(testing_support::Diskette::Master, raw, &why)) << why;
    ASSERT_EQ(testing_support::Shell("qemu-img convert -f raw -O qcow2 " + raw + " " + image, &out), 0) << out;
    testing_support::MakeDirs(c + "/WINDOWS/SYSTEM");
    for (const std::string& a : {image, raw}) {
        testing_support::Run run = RunUpdater({"--drive", "A=" + a, "--drive", "C=" + c, "--script", "press:102,answer:ok"});
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.Events("box"),
                  (std::vector<std::string>{BoxLine("dialog", "Update Master Diskette", kInsert, 1, 1),
                                            BoxLine("dialog", "Update Successful", "Old KESTRELV.386 saved as A:\\KESTRELV.001", 0, 1)}));
    }
    EXPECT_EQ(testing_support::Shell("qemu-img check " + image, &out), 0) << out;
    EXPECT_EQ(testing_support::Shell("qemu-img compare -f qcow2 -F raw " + image + " " + raw, &out), 0) << out;
    fattest::Tools(raw).ExpectClean();
    std::vector<uint8_t> got;
    EXPECT_TRUE(fattest::Tools(raw).CopyOut("KESTRELV.386", &got));
    EXPECT_TRUE(std::string(got.begin(), got.end()) == DemoFile("KESTRELV.103"));
}

}  // namespace

namespace {

// Whatever way the updater ends (done, killed while qemu-nbd starts or
// mid-update, stopped by SIGTERM, or refused at start), its qemu-nbd is
// gone soon after, having closed the image, and no socket is left: the one
// it listens on has an abstract name, never a file.
TEST(ImageFormatsExit, NothingIsLeftBehind) {
    fattest::TempDir tmp;
    HardDisk disk(tmp.Path("disk.qcow2"), DiskForm::Qcow2, testing_support::kTwoPrimaries);
    MakeWindowsDisk(&disk);
    const std::string log = tmp.Path("strace.log"), bad = tmp.Path("short.qcow2");
    testing_support::WriteFile(bad, testing_support::ReadFile(disk.Path()).substr(0, 64));
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* inject;  // strace's
    } rows[] = {
        {"an update done", {"--drive", "C=" + disk.Path(), "--script", "press:101"}, 0, nullptr},
        // Its first read from qemu-nbd, the greeting, before qemu-nbd has started.
        {"killed while qemu-nbd starts", {"--drive", "C=" + disk.Path(), "--script", "press:101"}, -1,
         "recvfrom:signal=KILL:when=1"},
        {"killed mid-update", {"--drive", "C=" + disk.Path(), "--script", "press:101", "--crash-after", "12"}, -1, nullptr},
        {"stopped by SIGTERM mid-update",
         {"--drive", "C=" + disk.Path(), "--script", "press:101", "--crash-after", "12", "--crash-signal", "TERM"}, 143,
         nullptr},
        {"refused at start", {"--drive", "C=" + bad, "--script", ""}, 2, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> strace = {KESTREL_STRACE, "-f",  "-qq", "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0",
                                           "-e",           "trace=bind,recvfrom"};
        if (r.inject) strace.insert(strace.end(), {"-e", std::string("inject=") + r.inject});
        testing_support::Run run = RunUpdater(r.args, 60, strace);
        EXPECT_EQ(run.exitCode, r.exitCode) << run.errors;
        EXPECT_FALSE(testing_support::ServedStill(disk.Path()));
        EXPECT_FALSE(testing_support::ServedStill(bad));
        const std::string trace = testing_support::ReadFile(log);
        EXPECT_NE(trace.find("bind("), std::string::npos) << trace;
        EXPECT_EQ(trace.find("sun_path=\""), std::string::npos) << trace;  // abstract names print as @"..."
        std::string report;
        EXPECT_TRUE(disk.Checked(&report)) << report;
    }
}

}  // namespace
