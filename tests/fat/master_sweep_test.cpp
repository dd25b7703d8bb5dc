// Updates on image drives with each of the updater's platform calls failing
// in turn, once and from then on, and each read, write and sync of the
// image: whatever failed, fsck.fat finds nothing to mend, no file is left
// open, and the target holds the old driver or the new one (or, where a
// rename failed after it was made, or the old driver could not be put back,
// the old one under its backup name and the new one under its temporary
// name). One row per disk: the master diskette as a
// diskette image; on a hard disk of two partitions, raw and as a dynamic
// VHD (which qemu-img must still convert), the installed copy in the first
// partition (C:) and the master diskette in the second (A:).
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <ostream>

#include "base/globals.h"
#include "payload/payload.h"
#include "platform/host/base/results.h"
#include "platform/host/kernel/dos_files.h"
#include "platform/host/machine/setup.h"
#include "platform/host/user/input.h"
#include "tests/fat/image_tools.h"
#include "tests/seams/faults.h"
#include "tests/support/globals.h"
#include "tests/support/hard_disk.h"
#include "tests/support/machine_dir.h"
#include "tests/support/recording_ui.h"
#include "tests/support/res_builder.h"
#include "update/procedures.h"

using namespace fattest;
using testing_support::DiskForm;

namespace {

struct Row {
    const char* name;
    bool hardDisk;  // else a.img, a diskette image
    DiskForm form;
    bool master;    // the diskette's update, else the installed copy's
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::vector<uint8_t> Demo(const std::string& name) { return ReadHostFile(testing_support::BuildFile("demo/" + name)); }
class ImageSweep : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        const Row& row = GetParam();
        testing_support::MakeDirs(tmp.Path("m/c/WINDOWS/SYSTEM"));
        WriteHostFile(tmp.Path("m/c/WINDOWS/SYSTEM/KESTRELV.386"), Demo("KESTRELV.101"));
        if (!row.hardDisk) {
            ASSERT_TRUE(MakeImage(ImageKind{"Fat12_1440K", 1440, 0}, image));
            ASSERT_TRUE(floppy.CopyIn(oldDriver, "KESTRELV.386"));
            ASSERT_TRUE(floppy.CopyIn(Demo("SETUP.OLD"), "SETUP.EXE"));
        } else {
            std::string why;
            ASSERT_TRUE(disk->Make({"WIN", "KESTREL_DSK"}, &why)) << why;
            ASSERT_TRUE(disk->Put(1, "WINDOWS/SYSTEM/KESTRELV.386", Str(Demo("KESTRELV.101"))));
            ASSERT_TRUE(disk->Put(2, "KESTRELV.386", Str(Demo("KESTRELV.100"))));
            ASSERT_TRUE(disk->Put(2, "SETUP.EXE", Str(Demo("SETUP.OLD"))));
            // Zeros next to the old files, which a VHD holds in no block: the
            // new files go into blocks not yet allocated.
            for (unsigned n : {1u, 2u}) ASSERT_TRUE(disk->Put(n, "ZEROS.BIN", std::string(1200000, '\0')));
            // The disk's C: takes the place of the machine folder's c/.
            drives = {row.master ? "A=" + disk->Path() + ":2" : "C=" + disk->Path()};
        }
        pristine = ReadHostFile(row.hardDisk ? disk->Path() : image);
    }
    void TearDown() override {
        seams::ClearFaults();
        host::CloseMachine();
        host::SetUi(nullptr);
    }
    // One press on a fresh copy of the disk, the fault armed after start-up.
    void Press(const std::function<void()>& arm) {
        host::HoldCauses();  // the causes of failure boxes stay off the test's output
        WriteHostFile(GetParam().hardDisk ? disk->Path() : image, pristine);
        host::MachineOptions options;
        options.folder = tmp.Path("m");
        options.drives = testing_support::Drives(drives);
        std::string error;
        ASSERT_TRUE(host::OpenMachine(options, &error)) << error;
        ASSERT_TRUE(testing_support::UseResourceFile(KESTREL_RES_FILE, &error)) << error;
        testing_support::ResetUpdaterGlobals();
        boxes.clear();
        host::SetUi(std::unique_ptr<host::Ui>(new testing_support::RecordingUi(&boxes)));
        ASSERT_EQ(LoadPayload(appInstance), 1);
        seams::ClearFaults();
        arm();
        if (GetParam().master)
            UpdateMasterDiskette(nullptr);
        else
            UpdateInstalledCopy(nullptr);
        EXPECT_EQ(host::OpenFileCount(), 0);
        calls = seams::PlatformCalls();
        fired = seams::FaultFired();
        seams::ClearFaults();
        host::CloseMachine();
    }
    // The target afterwards: clean, and the driver old, new, or both under
    // their backup and temporary names.
    void ExpectSoundTarget() {
        std::string report;
        EXPECT_TRUE(Clean(&report)) << report;
        bool updated = Holds("KESTRELV.386", newDriver);
        bool untouched = Holds("KESTRELV.386", oldDriver);
        bool halfway = Holds("KESTRELV.001", oldDriver) && Holds("KESTTEMP.001", newDriver);
        EXPECT_TRUE(updated || untouched || halfway);
        if (untouched) {
            EXPECT_FALSE(Holds("KESTRELV.001", oldDriver));
        }
        if (!boxes.empty() && boxes.back().caption == "Update Successful") {
            EXPECT_TRUE(updated);
        }
    }
    // A file of the target's folder, as mtools reads it.
    bool Holds(const std::string& name, const std::vector<uint8_t>& bytes) {
        const Row& row = GetParam();
        if (!row.hardDisk) {
            std::vector<uint8_t> got;
            return floppy.CopyOut(name, &got) && got == bytes;
        }
        std::string got;
        return disk->Get(row.master ? 2 : 1, (row.master ? "" : "WINDOWS/SYSTEM/") + name, &got) && got == Str(bytes);
    }
    bool Clean(std::string* report) {
        const Row& row = GetParam();
        if (!row.hardDisk) return floppy.Clean(report);
        return disk->Clean(1, report) && disk->Clean(2, report);  // a VHD's through qemu-img
    }
    bool Succeeded() const { return !boxes.empty() && boxes.back().caption == "Update Successful"; }

    TempDir tmp;
    std::string image = tmp.Path("m/a.img");
    Tools floppy{image};
    std::unique_ptr<testing_support::HardDisk> disk{
        new testing_support::HardDisk(tmp.Path("disk.img"), GetParam().form, testing_support::kTwoPrimaries)};
    std::vector<std::string> drives;
    std::vector<uint8_t> pristine;
    std::vector<uint8_t> oldDriver = Demo(GetParam().master ? "KESTRELV.100" : "KESTRELV.101");
    std::vector<uint8_t> newDriver = Demo("KESTRELV.103");
    std::vector<testing_support::BoxSeen> boxes;
    unsigned calls = 0;
    bool fired = false;
};

TEST_P(ImageSweep, EveryFailureLeavesACleanTarget) {
    Press([] {});
    ASSERT_TRUE(Succeeded());
    ASSERT_TRUE(Holds("KESTRELV.386", newDriver));
    unsigned total = calls, tried = 0;
    ASSERT_GT(total, 10u);
    for (seams::FaultMode mode : {seams::FaultMode::Once, seams::FaultMode::FromThenOn}) {
        for (unsigned n = 1; n <= total; ++n) {
            SCOPED_TRACE(std::string(mode == seams::FaultMode::Once ? "once" : "from then on") + ", call " +
                         std::to_string(n));
            Press([&] { seams::InjectFault("", n, mode); });
            ExpectSoundTarget();
            ++tried;
        }
    }
    std::printf("fault injection, %s: %u points tried\n", GetParam().name, tried);
}

TEST_P(ImageSweep, EveryImageIoFailureLeavesACleanTarget) {
    unsigned tried = 0;
    for (const char* op : {"image read", "image write", "image sync"}) {
        for (unsigned n = 1;; ++n) {
            SCOPED_TRACE(std::string(op) + " " + std::to_string(n));
            Press([&] { seams::InjectFault(op, n, seams::FaultMode::Once); });
            if (!fired) break;
            ExpectSoundTarget();
            ++tried;
            ASSERT_LT(n, 2000u);
        }
    }
    std::printf("image I/O fault injection, %s: %u points tried\n", GetParam().name, tried);
}

const Row kRows[] = {
    {"master diskette image", false, DiskForm::Raw, true},
    {"installed copy, partition 1 of a raw disk", true, DiskForm::Raw, false},
    {"master diskette, partition 2 of a raw disk", true, DiskForm::Raw, true},
    {"installed copy, partition 1 of a dynamic VHD", true, DiskForm::DynamicVhd, false},
    {"master diskette, partition 2 of a dynamic VHD", true, DiskForm::DynamicVhd, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, ImageSweep, ::testing::ValuesIn(kRows), [](const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
});

}  // namespace
