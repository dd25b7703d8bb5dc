// Both updates run by the real binary on a hard-disk image of two
// partitions, raw and as a dynamic VHD: C: its first partition (Windows),
// A: its second (the master diskette's files, labelled KESTREL_DSK), the
// drives given by --drive and by a DOSBox configuration. The tools read the
// result back: mtools the files and their dates, fsck.fat each partition,
// qemu-img the VHD.
#include <gtest/gtest.h>

#include <cstdlib>

#include <ostream>

#include "tests/fat/image_tools.h"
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

// Dates and times as mdir shows them: the payload's, and those of the old drivers.
const char kPayloadStamp[] = "1996-01-03   7:00";
const char kInstalledStamp[] = "1995-06-01  10:20", kMasterStamp[] = "1994-03-15   9:05";
const char kInsert[] =
    "Please insert the master diskette.  Make sure the write protect slider is in the closed position.";

struct Way {
    const char* name;
    DiskForm form;
    bool conf;  // the drives from a DOSBox configuration
};
void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

class HardDiskUpdate : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override {
        testing_support::MakeDirs(tmp.Path("dos"));
        testing_support::MakeDirs(tmp.Path("a folder"));
        std::string why;
        ASSERT_TRUE(disk.Make({"WIN", "KESTREL_DSK"}, &why)) << why;
        ASSERT_TRUE(disk.Put(1, "WINDOWS/SYSTEM/KESTRELV.386", DemoFile("KESTRELV.101"), "1995-06-01 10:20"));
        ASSERT_TRUE(disk.Put(2, "KESTRELV.386", DemoFile("KESTRELV.100"), "1994-03-15 09:05"));
        ASSERT_TRUE(disk.Put(2, "SETUP.EXE", DemoFile("SETUP.OLD")));
        // Zeros take the clusters next to the old files: qemu-img allocates no
        // block for them, so the new files go into blocks of the VHD not there yet.
        ASSERT_TRUE(disk.Put(2, "ZEROS.BIN", std::string(1200000, '\0')));
    }
    std::vector<std::string> Args(const std::string& script) {
        std::vector<std::string> args;
        if (GetParam().conf) {
            testing_support::WriteFile(conf, "[sdl]\nfullscreen=false\n\n[autoexec]\n# Windows 3.1\n@echo off\n"
                                             "mount d \"../a folder\"\n"
                                             "imgmount c \"../win disk.img\" -t hdd -size 512,63,16,48\n"
                                             "IMGMOUNT A \"../win disk.img:2\" -t floppy\n"
                                             "imgmount e game.iso -t iso\nc:\ncd windows\nwin\n");
            args = {"--dosbox-conf", conf};
        } else {
            args = {"--drive", "C=" + disk.Path(), "--drive", "A=" + disk.Path() + ":2"};
        }
        args.insert(args.end(), {"--script", script});
        return args;
    }
    bool Holds(unsigned n, const std::string& path, const std::string& bytes) {
        std::string got;
        return disk.Get(n, path, &got) && got == bytes;
    }
    bool Dated(unsigned n, const std::string& path, const char* stamp) {
        return disk.Dir(n, path).find(stamp) != std::string::npos;
    }

    fattest::TempDir tmp;
    std::string conf = tmp.Path("dos/dosbox.conf");
    HardDisk disk{tmp.Path("win disk.img"), GetParam().form, testing_support::kTwoPrimaries};
};

TEST_P(HardDiskUpdate, BothButtonsWork) {
    size_t before = disk.Bytes().size();
    testing_support::Run run = RunUpdater(Args("press:101"));
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    // Every mount left out says so on standard error.
    EXPECT_EQ(run.errors, GetParam().conf ? "kestrel-updater: drive E: left out: a CD-ROM image (" + conf + " line 10)\n" : "");
    EXPECT_EQ(run.Events("box"), std::vector<std::string>{BoxLine("dialog", "Update Successful",
                                                                  "Old KESTRELV.386 saved as C:\\WINDOWS\\SYSTEM\\KESTRELV.001", 0, 1)});
    if (GetParam().conf) {
        EXPECT_EQ(run.Events("disk"),
                  std::vector<std::string>{"{\"event\":\"disk\",\"drive\":\"E:\",\"text\":\"left out: a CD-ROM image (" +
                                           conf + " line 10)\"}"});
    }
    run = RunUpdater(Args("press:102,answer:ok"));
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.Events("box"),
              (std::vector<std::string>{BoxLine("dialog", "Update Master Diskette", kInsert, 1, 1),
                                        BoxLine("dialog", "Update Successful", "Old KESTRELV.386 saved as A:\\KESTRELV.001", 0, 1)}));

    EXPECT_TRUE(Holds(1, "WINDOWS/SYSTEM/KESTRELV.386", DemoFile("KESTRELV.103")));
    EXPECT_TRUE(Holds(1, "WINDOWS/SYSTEM/KESTRELV.001", DemoFile("KESTRELV.101")));
    EXPECT_TRUE(Holds(2, "KESTRELV.386", DemoFile("KESTRELV.103")));
    EXPECT_TRUE(Holds(2, "KESTRELV.001", DemoFile("KESTRELV.100")));
    EXPECT_TRUE(Holds(2, "SETUP.EXE", DemoFile("SETUP.EXE")));
    // The new files carry the payload's date, the backups their old drivers'.
    EXPECT_TRUE(Dated(1, "WINDOWS/SYSTEM/KESTRELV.386", kPayloadStamp)) << disk.Dir(1, "WINDOWS/SYSTEM");
    EXPECT_TRUE(Dated(1, "WINDOWS/SYSTEM/KESTRELV.001", kInstalledStamp)) << disk.Dir(1, "WINDOWS/SYSTEM");
    EXPECT_TRUE(Dated(2, "KESTRELV.386", kPayloadStamp)) << disk.Dir(2, "");
    EXPECT_TRUE(Dated(2, "SETUP.EXE", kPayloadStamp)) << disk.Dir(2, "");
    EXPECT_TRUE(Dated(2, "KESTRELV.001", kMasterStamp)) << disk.Dir(2, "");
    EXPECT_EQ(disk.Names(1, "WINDOWS/SYSTEM"), (std::vector<std::string>{"KESTRELV.001", "KESTRELV.386"}));
    EXPECT_EQ(disk.Names(2, ""), (std::vector<std::string>{"KESTRELV.001", "KESTRELV.386", "SETUP.EXE", "ZEROS.BIN"}));
    std::string report;
    EXPECT_TRUE(disk.Clean(1, &report)) << report;
    EXPECT_TRUE(disk.Clean(2, &report)) << report;
    // The dynamic VHD grew by blocks for the new files.
    if (GetParam().form == DiskForm::DynamicVhd) {
        EXPECT_GT(disk.Bytes().size(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, HardDiskUpdate,
                         ::testing::Values(Way{"RawByDrive", DiskForm::Raw, false},
                                           Way{"RawByDosboxConf", DiskForm::Raw, true},
                                           Way{"DynamicVhdByDrive", DiskForm::DynamicVhd, false},
                                           Way{"DynamicVhdByDosboxConf", DiskForm::DynamicVhd, true}),
                         [](const ::testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

// A drive given on the command line wins over the configuration's, whose
// image then is never opened; a configuration that mounts nothing, or a
// line that names no drive, stops the program with one line.
TEST(HardDiskConf, CommandLineDrivesWinAndBadFilesStop) {
    fattest::TempDir tmp;
    HardDisk disk(tmp.Path("disk.img"), DiskForm::Raw, testing_support::kTwoPrimaries);
    std::string why, conf = tmp.Path("dosbox.conf");
    ASSERT_TRUE(disk.Make({"WIN", "KESTREL_DSK"}, &why)) << why;
    ASSERT_TRUE(disk.Put(1, "WINDOWS/SYSTEM/KESTRELV.386", DemoFile("KESTRELV.101")));
    testing_support::WriteFile(conf, "[autoexec]\nimgmount c missing.img -t hdd\nimgmount a disk.img:2\n");
    testing_support::Run run =
        RunUpdater({"--dosbox-conf", conf, "--drive", "C=" + disk.Path(), "--script", "press:101"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.Events("box").size(), 1u);
    EXPECT_NE(run.transcript[0].find("Update &Installed Version (1.01)"), std::string::npos) << run.transcript[0];

    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"[autoexec]\nimgmount e game.iso -t iso\n",
         "drive E: left out: a CD-ROM image (" + conf + " line 2)\nkestrel-updater: " + conf + ": mounts no drive"},
        {"[autoexec]\nimgmount 2 disk.img -t hdd\nboot -l c\n",
         "left out: a disk by BIOS number without -fs none, which DOSBox does not mount (" + conf +
             " line 2)\nkestrel-updater: " + conf + ": mounts no drive"},
        {"[autoexec]\nmount c\n", conf + " line 2: mount needs a drive letter and a folder"},
        {"[autoexec]\nimgmount c disk.img:7\n", disk.Path() + ": no partition 7"},
    };
    for (const auto& c : cases) {
        testing_support::WriteFile(conf, c.text);
        run = RunUpdater({"--dosbox-conf", conf, "--script", "press:101"});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.errors, "kestrel-updater: " + c.error + "\n");
    }
}

// A folder mounted with -label is a drive of that label, as in DOSBox: the
// master diskette without a .windows-label. The same folder given by
// --drive has no label, and the diskette is not found.
TEST(HardDiskConf, AFolderMountedWithALabelIsTheMasterDiskette) {
    fattest::TempDir tmp;
    HardDisk disk(tmp.Path("disk.img"), DiskForm::Raw, testing_support::kTwoPrimaries);
    std::string why, conf = tmp.Path("dosbox.conf"), floppy = tmp.Path("floppy");
    ASSERT_TRUE(disk.Make({"WIN", "DATA"}, &why)) << why;
    ASSERT_TRUE(disk.Put(1, "WINDOWS/SYSTEM/KESTRELV.386", DemoFile("KESTRELV.101")));
    testing_support::MakeDirs(floppy);
    testing_support::WriteFile(floppy + "/KESTRELV.386", DemoFile("KESTRELV.100"));
    testing_support::WriteFile(floppy + "/SETUP.EXE", DemoFile("SETUP.OLD"));
    testing_support::WriteFile(conf, "[autoexec]\nimgmount c disk.img -t hdd\nmount a floppy -t floppy -label KESTREL_DSK\n");

    testing_support::Run run = RunUpdater({"--dosbox-conf", conf, "--drive", "A=" + floppy, "--script", "press:102,answer:ok"});
    EXPECT_EQ(run.exitCode, 3) << run.errors;  // the update failed
    EXPECT_EQ(run.Events("box"),
              (std::vector<std::string>{BoxLine("dialog", "Update Master Diskette", kInsert, 1, 1),
                                        BoxLine("dialog", "Update failed", "Diskette labeled KESTREL_DSK was not found", 16, 1)}));
    EXPECT_EQ(testing_support::ReadFile(floppy + "/KESTRELV.386"), DemoFile("KESTRELV.100"));

    run = RunUpdater({"--dosbox-conf", conf, "--script", "press:102,answer:ok"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.Events("box"),
              (std::vector<std::string>{BoxLine("dialog", "Update Master Diskette", kInsert, 1, 1),
                                        BoxLine("dialog", "Update Successful", "Old KESTRELV.386 saved as A:\\KESTRELV.001", 0, 1)}));
    EXPECT_EQ(testing_support::ReadFile(floppy + "/KESTRELV.386"), DemoFile("KESTRELV.103"));
    EXPECT_EQ(testing_support::ReadFile(floppy + "/KESTRELV.001"), DemoFile("KESTRELV.100"));
    EXPECT_EQ(testing_support::ReadFile(floppy + "/SETUP.EXE"), DemoFile("SETUP.EXE"));
}

// MOUNT takes a folder and IMGMOUNT image files, as in DOSBox: the master
// diskette's image mounted as a folder, or its folder as an image, is no
// drive (the transcript says why), and neither is written.
TEST(HardDiskConf, AMountOfTheOtherKindIsNoDriveAndNothingIsWritten) {
    fattest::TempDir tmp;
    HardDisk disk(tmp.Path("disk.img"), DiskForm::Raw, testing_support::kTwoPrimaries);
    std::string why, conf = tmp.Path("dosbox.conf"), floppy = tmp.Path("floppy"), image = tmp.Path("floppy.img");
    ASSERT_TRUE(disk.Make({"WIN", "DATA"}, &why)) << why;
    ASSERT_TRUE(disk.Put(1, "WINDOWS/SYSTEM/KESTRELV.386", DemoFile("KESTRELV.101")));
    testing_support::MakeDirs(floppy);
    testing_support::WriteFile(floppy + "/KESTRELV.386", DemoFile("KESTRELV.100"));
    testing_support::WriteFile(floppy + "/.windows-label", "KESTREL_DSK\n");
    ASSERT_TRUE(testing_support::MakeDiskette(testing_support::Diskette::Master, image, &why)) << why;
    const std::string before = testing_support::ReadFile(image);
    testing_support::WriteFile(conf, "[autoexec]\nimgmount c disk.img -t hdd\nmount a floppy.img -t floppy -label "
                                     "KESTREL_DSK\nimgmount b floppy -t floppy\n");
    testing_support::Run run = RunUpdater({"--dosbox-conf", conf, "--script", "press:102,answer:ok"});
    EXPECT_EQ(run.exitCode, 3) << run.errors;  // a failed update
    EXPECT_EQ(run.Events("box"),
              (std::vector<std::string>{BoxLine("dialog", "Update Master Diskette", kInsert, 1, 1),
                                        BoxLine("dialog", "Update failed", "Diskette labeled KESTREL_DSK was not found", 16, 1)}));
    EXPECT_EQ(run.Events("disk"),
              (std::vector<std::string>{
                  "{\"event\":\"disk\",\"drive\":\"A:\",\"text\":\"left out: MOUNT takes a folder, this is a file (as in "
                  "DOSBox) (" + conf + " line 3)\"}",
                  "{\"event\":\"disk\",\"drive\":\"B:\",\"text\":\"left out: IMGMOUNT takes image files, this is a folder "
                  "(as in DOSBox) (" + conf + " line 4)\"}"}));
    EXPECT_TRUE(testing_support::ReadFile(image) == before);
    EXPECT_EQ(testing_support::ReadFile(floppy + "/KESTRELV.386"), DemoFile("KESTRELV.100"));
    EXPECT_EQ(testing_support::ListDir(floppy), (std::vector<std::string>{".windows-label", "KESTRELV.386"}));
}

// A configuration that boots a real DOS from its disks: IMGMOUNT 0 is A:,
// IMGMOUNT 2 and 3 the first and second hard disk, whose FAT partitions are
// the drives DOS letters (C: the first disk's first primary, D: the
// second's, E: the second's logical drive, F: the first's other primary).
// Both updates work, on each of those letters.
TEST(HardDiskConf, DisksByBiosNumberAreTheDrivesDosLetters) {
    fattest::TempDir tmp;
    HardDisk first(tmp.Path("hdd.img"), DiskForm::Raw, testing_support::kTwoPrimaries);
    HardDisk second(tmp.Path("second disk.qcow2"), DiskForm::Qcow2, testing_support::kPrimaryAndLogical);
    std::string why, conf = tmp.Path("dosbox.conf"), floppy = tmp.Path("floppy.img");
    ASSERT_TRUE(first.Make({"WIN", "FOURTH"}, &why)) << why;
    ASSERT_TRUE(second.Make({"SECOND", "THIRD"}, &why)) << why;
    ASSERT_TRUE(first.Put(1, "WINDOWS/SYSTEM/KESTRELV.386", DemoFile("KESTRELV.101")));
    ASSERT_TRUE(testing_support::MakeDiskette(testing_support::Diskette::Master, floppy, &why)) << why;
    testing_support::WriteFile(conf, "[autoexec]\nimgmount 3 \"second disk.qcow2\" -t hdd -fs none\n"
                                     "imgmount 2 hdd.img -t hdd -fs none\nimgmount 0 floppy.img -t floppy -fs none\n"
                                     "imgmount d game.iso -t iso\nboot -l c\n");
    testing_support::Run run = RunUpdater({"--dosbox-conf", conf, "--script", "press:101"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.Events("box"), std::vector<std::string>{BoxLine("dialog", "Update Successful",
                                                                  "Old KESTRELV.386 saved as C:\\WINDOWS\\SYSTEM\\KESTRELV.001", 0, 1)});
    // D: goes to the second disk, so the CD-ROM's mount leaves it nothing.
    EXPECT_EQ(run.errors, "kestrel-updater: drive D: left out: a CD-ROM image (" + conf + " line 5)\n");
    run = RunUpdater({"--dosbox-conf", conf, "--script", "press:102,answer:ok"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.Events("box").back(), BoxLine("dialog", "Update Successful", "Old KESTRELV.386 saved as A:\\KESTRELV.001", 0, 1));
    std::string got;
    EXPECT_TRUE(first.Get(1, "WINDOWS/SYSTEM/KESTRELV.386", &got) && got == DemoFile("KESTRELV.103"));
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(fattest::Tools(floppy).CopyOut("KESTRELV.386", &bytes));
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == DemoFile("KESTRELV.103"));
    // Each letter's volume: an installed driver updated through it.
    const struct {
        char letter;
        HardDisk* disk;
        unsigned partition;
    } letters[] = {{'D', &second, 1}, {'E', &second, 5}, {'F', &first, 2}};
    for (const auto& l : letters) {
        SCOPED_TRACE(std::string(1, l.letter) + ":");
        ASSERT_TRUE(l.disk->Put(l.partition, "WINDOWS/SYSTEM/KESTRELV.386", DemoFile("KESTRELV.101")));
        run = RunUpdater({"--dosbox-conf", conf, "--system-dir", std::string(1, l.letter) + ":\\WINDOWS\\SYSTEM",
                          "--script", "press:101"});
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_TRUE(l.disk->Get(l.partition, "WINDOWS/SYSTEM/KESTRELV.386", &got) && got == DemoFile("KESTRELV.103"));
    }
    std::string out;
    EXPECT_EQ(testing_support::Shell("qemu-img check " + testing_support::ShellQuote(second.Path()), &out), 0) << out;
}

}  // namespace

namespace {

// The updater killed (SIGKILL) right after each platform call of an update
// on a hard disk: every partition stays clean for fsck.fat (a VHD, qcow2,
// VDI or VMDK is converted by qemu-img first), qemu-img check finds the
// image sound and no qemu-nbd is left serving it, the old driver survives
// under KESTRELV.386 or a backup name, and the next run leaves a working
// KESTRELV.386, the old driver or the new. The rows of QEMU's formats take
// every third call in ./go test, every one with KESTREL_IMAGE_KILLS=all.
struct CrashRow {
    const char* name;
    DiskForm form;
    bool master;
};
void PrintTo(const CrashRow& r, std::ostream* os) { *os << r.name; }

class HardDiskCrash : public ::testing::TestWithParam<CrashRow> {};

TEST_P(HardDiskCrash, KilledAfterAnyCallTheDiskIsClean) {
    const CrashRow& row = GetParam();
    fattest::TempDir tmp;
    HardDisk disk(tmp.Path("disk.img"), row.form, testing_support::kTwoPrimaries);
    std::string why;
    ASSERT_TRUE(disk.Make({"WIN", "KESTREL_DSK"}, &why)) << why;
    ASSERT_TRUE(disk.Put(1, "WINDOWS/SYSTEM/KESTRELV.386", DemoFile("KESTRELV.101")));
    ASSERT_TRUE(disk.Put(2, "KESTRELV.386", DemoFile("KESTRELV.100")));
    ASSERT_TRUE(disk.Put(2, "SETUP.EXE", DemoFile("SETUP.OLD")));
    for (unsigned n : {1u, 2u}) ASSERT_TRUE(disk.Put(n, "ZEROS.BIN", std::string(1200000, '\0')));
    std::vector<std::string> pristine;
    for (const std::string& f : disk.Files()) pristine.push_back(testing_support::ReadFile(f));
    const std::string old = DemoFile(row.master ? "KESTRELV.100" : "KESTRELV.101");
    const std::string newDriver = DemoFile("KESTRELV.103"), folder = row.master ? "" : "WINDOWS/SYSTEM";
    const unsigned part = row.master ? 2 : 1;
    const std::vector<std::string> drives = {"--drive", "C=" + disk.Path(), "--drive", "A=" + disk.Path() + ":2"};
    const std::string script = row.master ? "press:102,answer:ok" : "press:101";
    auto args = [&](const std::vector<std::string>& more) {
        std::vector<std::string> a = drives;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const bool qemu = std::string(testing_support::QemuFormat(row.form)) != "raw" &&
                      std::string(testing_support::QemuFormat(row.form)) != "vpc";
    const char* every = std::getenv("KESTREL_IMAGE_KILLS");
    const unsigned step = qemu && !(every && std::string(every) == "all") ? 3 : 1;
    unsigned tried = 0, recoverable = 0;
    for (unsigned n = 1; n < 1000; n += step) {
        SCOPED_TRACE("killed after call " + std::to_string(n));
        for (size_t i = 0; i < pristine.size(); ++i) testing_support::WriteFile(disk.Files()[i], pristine[i]);
        testing_support::Run killed = RunUpdater(args({"--script", script, "--crash-after", std::to_string(n)}));
        if (killed.exitCode == 0) break;  // the update made fewer calls
        ++tried;
        std::string report, got;
        bool served = qemu && testing_support::ServedStill(disk.Path());
        EXPECT_FALSE(served);
        bool checked = disk.Checked(&report);
        EXPECT_TRUE(checked) << report;
        bool clean = disk.Clean(1, &report) && disk.Clean(2, &report) && checked && !served;
        EXPECT_TRUE(clean) << report;
        bool survives = false;
        for (const std::string& name : disk.Names(part, folder))
            survives = survives || (name.compare(0, 9, "KESTRELV.") == 0 &&
                                    disk.Get(part, (folder.empty() ? "" : folder + "/") + name, &got) && got == old);
        EXPECT_TRUE(survives);
        // The next start, then the next press.
        testing_support::Run next = RunUpdater(args({"--script", ""}));
        next = RunUpdater(args({"--script", script}));
        bool working = disk.Get(part, (folder.empty() ? "" : folder + "/") + "KESTRELV.386", &got) &&
                       (got == old || got == newDriver);
        EXPECT_EQ(next.exitCode, 0) << next.errors;
        EXPECT_TRUE(working);
        // After the next run the disk is clean again, and no numbered file
        // of ours that is the beginning of the payload's is left.
        bool after = disk.Clean(1, &report) && disk.Clean(2, &report) && disk.Checked(&report);
        EXPECT_TRUE(after) << report;
        for (const std::string& name : disk.Names(part, folder)) {
            bool temporary = name.compare(0, 9, "KESTTEMP.") == 0, setup = name.compare(0, 6, "SETUP.") == 0;
            if ((!temporary && !setup) || name == "SETUP.EXE") continue;
            const std::string whole = temporary ? newDriver : DemoFile("SETUP.EXE");
            bool partial = disk.Get(part, (folder.empty() ? "" : folder + "/") + name, &got) &&
                           got.size() <= whole.size() && whole.compare(0, got.size(), got) == 0;
            EXPECT_FALSE(partial) << name << " is left, " << got.size() << " bytes";
            after = after && !partial;
        }
        recoverable += clean && survives && working && after && next.exitCode == 0;
    }
    EXPECT_GT(tried * step, 20u);
    std::printf("crash points (%s): %u tried, %u recoverable\n", row.name, tried, recoverable);
    EXPECT_EQ(tried, recoverable);
}

INSTANTIATE_TEST_SUITE_P(Rows, HardDiskCrash,
                         ::testing::Values(CrashRow{"InstalledCopyOnARawDisk", DiskForm::Raw, false},
                                           CrashRow{"MasterDisketteOnARawDisk", DiskForm::Raw, true},
                                           CrashRow{"InstalledCopyOnADynamicVhd", DiskForm::DynamicVhd, false},
                                           CrashRow{"MasterDisketteOnADynamicVhd", DiskForm::DynamicVhd, true},
                                           CrashRow{"InstalledCopyOnAQcow2", DiskForm::Qcow2, false},
                                           CrashRow{"MasterDisketteOnAQcow2", DiskForm::Qcow2, true},
                                           CrashRow{"InstalledCopyOnAVdi", DiskForm::VdiDynamic, false},
                                           CrashRow{"MasterDisketteOnAVdi", DiskForm::VdiDynamic, true},
                                           CrashRow{"InstalledCopyOnAVmdk", DiskForm::VmdkSparse, false},
                                           CrashRow{"MasterDisketteOnAVmdk", DiskForm::VmdkSparse, true}),
                         [](const ::testing::TestParamInfo<CrashRow>& info) { return std::string(info.param.name); });

}  // namespace
