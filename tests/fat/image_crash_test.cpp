// The updater killed (SIGKILL, by strace) on entering each write of an
// image in turn, on every kind of image drive: a diskette image, a raw hard
// disk, a dynamic VHD as it grows. What the kill leaves, qemu-img still opens; the next
// start and the next press leave a working driver, old or new, and fsck.fat
// -n then finds the FAT copies equal and no more lost clusters than the
// next run reported (on standard error, with the tools that free them).
//
// Each write is a point only here: the process tests kill after whole
// platform calls (tests/process/crash_test.cpp), inside which a FAT is
// written whole. ./go test takes every third point of each row;
// KESTREL_IMAGE_KILLS=all takes every one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include "tests/fat/image_tools.h"
#include "tests/support/demo_machine.h"
#include "tests/support/diskette.h"
#include "tests/support/hard_disk.h"
#include "tests/support/machine_dir.h"
#include "tests/support/process.h"

using testing_support::DemoFile;
using testing_support::DiskForm;
using testing_support::HardDisk;
using testing_support::RunUpdater;

namespace {

struct Row {
    const char* name;
    DiskForm form;     // of the hard disk, C:
    bool master;       // the diskette's update, else the installed copy's
    bool onTheDisk;    // A: partition 2 of the hard disk, else a diskette image
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// The clusters fsck.fat would give back ("Reclaimed 40 unused clusters").
unsigned Reclaimed(const std::string& report) {
    size_t at = report.find("Reclaimed ");
    return at == std::string::npos ? 0 : unsigned(std::stoul(report.substr(at + 10)));
}

// The lost clusters a run reported for a drive ("drive A: ...: 40 lost clusters").
unsigned Reported(const std::string& errors, char letter) {
    const std::string drive = std::string("drive ") + letter + ": ";
    for (size_t at = 0; at < errors.size();) {
        size_t nl = errors.find('\n', at);
        std::string line = errors.substr(at, nl - at);
        at = nl == std::string::npos ? errors.size() : nl + 1;
        size_t lost = line.find(" lost cluster");
        if (line.find(drive) == std::string::npos || lost == std::string::npos) continue;
        size_t digits = line.rfind(' ', lost - 1) + 1;
        return unsigned(std::stoul(line.substr(digits, lost - digits)));
    }
    return 0;
}

class ImageKill : public ::testing::TestWithParam<Row> {};

TEST_P(ImageKill, EveryWriteOfTheImage) {
    const Row& row = GetParam();
    fattest::TempDir tmp;
    HardDisk disk(tmp.Path("disk.img"), row.form, testing_support::kTwoPrimaries);
    std::string why;
    ASSERT_TRUE(disk.Make({"WIN", "KESTREL_DSK"}, &why)) << why;
    ASSERT_TRUE(disk.Put(1, "WINDOWS/SYSTEM/KESTRELV.386", DemoFile("KESTRELV.101")));
    ASSERT_TRUE(disk.Put(2, "KESTRELV.386", DemoFile("KESTRELV.100")));
    ASSERT_TRUE(disk.Put(2, "SETUP.EXE", DemoFile("SETUP.OLD")));
    // Zeros next to the old files, which a VHD holds in no block: the new
    // files go into blocks it allocates as they are written.
    for (unsigned n : {1u, 2u}) ASSERT_TRUE(disk.Put(n, "ZEROS.BIN", std::string(1200000, '\0')));
    const std::string diskette = tmp.Path("a.img");
    ASSERT_TRUE(testing_support::MakeDiskette(testing_support::Diskette::Master, diskette, &why)) << why;
    const std::string pristineDisk = disk.Bytes(), pristineDiskette = testing_support::ReadFile(diskette);
    const std::vector<std::string> drives = {"--drive", "C=" + disk.Path(), "--drive",
                                             "A=" + (row.onTheDisk ? disk.Path() + ":2" : diskette)};
    const std::string script = row.master ? "press:102,answer:ok" : "press:101";
    const char letter = row.master ? 'A' : 'C';
    const std::string folder = row.master ? "" : "WINDOWS/SYSTEM/";
    const std::string old = DemoFile(row.master ? "KESTRELV.100" : "KESTRELV.101"), fresh = DemoFile("KESTRELV.103");
    fattest::Tools floppy(diskette);
    auto args = [&](const std::vector<std::string>& more) {
        std::vector<std::string> a = drives;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    // The target volume as fsck.fat -n finds it; a file of it as mcopy reads it.
    auto judge = [&](std::string* report) {
        if (row.master && !row.onTheDisk) return floppy.Clean(report);
        return disk.Clean(row.master ? 2 : 1, report);
    };
    auto get = [&](const std::string& name, std::string* bytes) {
        if (row.master && !row.onTheDisk) {
            std::vector<uint8_t> got;
            bool ok = floppy.CopyOut(name, &got);
            bytes->assign(got.begin(), got.end());
            return ok;
        }
        return disk.Get(row.master ? 2 : 1, folder + name, bytes);
    };
    const char* every = std::getenv("KESTREL_IMAGE_KILLS");
    const unsigned step = every && std::string(every) == "all" ? 1 : 3;
    unsigned tried = 0, sound = 0, lost = 0;
    for (unsigned n = 1; n < 2000; n += step) {
        SCOPED_TRACE("killed on entering image write " + std::to_string(n));
        testing_support::WriteFile(disk.Path(), pristineDisk);
        testing_support::WriteFile(diskette, pristineDiskette);
        testing_support::Run killed =
            RunUpdater(args({"--script", script}), 60,
                       {KESTREL_STRACE, "-f", "-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                        "trace=pwrite64", "-e", "inject=pwrite64:signal=KILL:when=" + std::to_string(n)});
        if (killed.exitCode == 0) break;  // the update made fewer writes: done
        ++tried;
        std::string report;
        judge(&report);  // a VHD: qemu-img converts what the kill left
        EXPECT_EQ(report.find("qemu-img"), std::string::npos) << report;
        // The next start, then the next press.
        testing_support::Run start = RunUpdater(args({"--script", ""}));
        testing_support::Run next = RunUpdater(args({"--script", script}));
        EXPECT_EQ(start.exitCode, 0) << start.errors;
        EXPECT_EQ(next.exitCode, 0) << next.errors;
        for (const std::string& e : next.Events("disk")) EXPECT_EQ(e.find("nothing is written"), std::string::npos) << e;
        std::string driver;
        bool working = get("KESTRELV.386", &driver) && (driver == old || driver == fresh);
        EXPECT_TRUE(working);
        judge(&report);
        bool equal = report.find("FATs differ") == std::string::npos;
        EXPECT_TRUE(equal) << report;
        unsigned found = Reclaimed(report), told = Reported(next.errors, letter);
        EXPECT_EQ(found, told) << report << next.errors;
        // The partial numbered files a kill leaves, shorter than the
        // payload's file and equal to its beginning, are gone.
        bool clean = true;
        for (const char* name : {"KESTTEMP.001", "KESTTEMP.002", "SETUP.001", "SETUP.002"}) {
            std::string bytes, whole = name[0] == 'K' ? fresh : DemoFile("SETUP.EXE");
            bool partial = get(name, &bytes) && bytes.size() < whole.size() && whole.compare(0, bytes.size(), bytes) == 0;
            EXPECT_FALSE(partial) << name << " is left, " << bytes.size() << " bytes";
            clean = clean && !partial;
        }
        sound += working && equal && clean && found == told && next.exitCode == 0;
        lost += found;
    }
    EXPECT_GT(tried * step, 20u);
    std::printf("image kills (%s): %u points tried, %u sound after the next run, %u lost clusters, each reported\n",
                row.name, tried, sound, lost);
    EXPECT_EQ(tried, sound);
}

INSTANTIATE_TEST_SUITE_P(Rows, ImageKill,
                         ::testing::Values(Row{"InstalledCopyOnARawDisk", DiskForm::Raw, false, false},
                                           Row{"InstalledCopyOnADynamicVhd", DiskForm::DynamicVhd, false, false},
                                           Row{"MasterDisketteImage", DiskForm::Raw, true, false},
                                           Row{"MasterDisketteOnADynamicVhd", DiskForm::DynamicVhd, true, true}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
