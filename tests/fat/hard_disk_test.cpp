// Hard-disk images as drives, the images made and read back by sfdisk,
// mkfs.fat, mtools and qemu-img (tests/support/hard_disk.h): the partitions
// DOS letters, every write kept inside its partition, a VHD read as qemu-img
// reads it, its blocks added so that qemu-img opens it after any failure,
// and tables and VHDs DOS could not trust refused with one line, unwritten.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/host/drives/disk/file_device.h"
#include "platform/host/drives/disk/image.h"
#include "platform/host/drives/disk/slice.h"
#include "platform/host/drives/fat/image_drive.h"
#include "platform/host/machine/setup.h"
#include "platform/win16.h"
#include "tests/fat/image_tools.h"
#include "tests/seams/faults.h"
#include "tests/support/hard_disk.h"
#include "tests/support/machine_dir.h"

using namespace fattest;
using testing_support::DiskForm;
using testing_support::HardDisk;

namespace {

const DiskForm kForms[] = {DiskForm::Raw, DiskForm::FixedVhd, DiskForm::DynamicVhd};

win::HFILE Create(const std::string& path) {
    win::OFSTRUCT of;
    return win::OpenFile(path.c_str(), &of, win::OF_CREATE | win::OF_SHARE_EXCLUSIVE | win::OF_WRITE);
}

bool WriteDos(const std::string& path, const std::string& bytes) {
    win::HFILE h = Create(path);
    if (h == win::HFILE_ERROR) return false;
    bool ok = true;
    for (size_t at = 0; at < bytes.size() && ok; at += 32768) {
        win::UINT n = win::UINT(std::min<size_t>(32768, bytes.size() - at));
        ok = win::_lwrite(h, bytes.data() + at, n) == n;
    }
    return win::_lclose(h) == 0 && ok;
}

std::string Label(char drive) {
    win::FINDDATA found;
    std::string root = std::string(1, drive) + ":\\*.*";
    return win::DosFindFirst(root.c_str(), win::FA_LABEL, &found) == 0 ? found.name : "";
}

class HardDiskDrives : public ::testing::Test {
protected:
    void TearDown() override {
        seams::ClearFaults();
        host::CloseMachine();
    }
    bool Open(const std::vector<std::string>& drives, std::string* error) {
        host::MachineOptions options;
        options.drives = testing_support::Drives(drives);
        return host::OpenMachine(options, error);
    }
    TempDir tmp;
};

// C: is the first primary FAT partition, D: the one named; what each drive
// writes lands in its own partition, and the tools find both volumes clean.
TEST_F(HardDiskDrives, PartitionsAreTheDrivesDosLettersThem) {
    const struct {
        const testing_support::DiskLayout& layout;
        unsigned second;
        const char* secondLabel;  // as DosFindFirst gives it
    } layouts[] = {{testing_support::kTwoPrimaries, 2, "SECOND"}, {testing_support::kPrimaryAndLogical, 5, "LOGICAL"}};
    for (const auto& l : layouts) {
        for (DiskForm form : kForms) {
            SCOPED_TRACE(std::string(l.layout.name) + " " + testing_support::DiskFormName(form));
            HardDisk disk(tmp.Path("disk.img"), form, l.layout);
            std::string why, error;
            ASSERT_TRUE(disk.Make({"FIRST", l.secondLabel}, &why)) << why;
            ASSERT_TRUE(disk.Put(1, "WINDOWS/SYSTEM/KESTRELV.386", "old driver"));
            ASSERT_TRUE(Open({"C=" + disk.Path(), "D=" + disk.Path() + ":" + std::to_string(l.second)}, &error)) << error;
            EXPECT_EQ(Label('C'), "FIRST");
            EXPECT_EQ(Label('D'), l.secondLabel);
            win::OFSTRUCT of;
            EXPECT_NE(win::OpenFile("C:\\WINDOWS\\SYSTEM\\KESTRELV.386", &of, win::OF_EXIST), win::HFILE_ERROR);
            EXPECT_TRUE(WriteDos("C:\\WINDOWS\\SYSTEM\\KESTTEMP.001", Str(Pattern(70000, 1))));
            EXPECT_TRUE(WriteDos("D:\\ON_D.BIN", Str(Pattern(50000, 2))));
            host::CloseMachine();
            std::string got;
            EXPECT_TRUE(disk.Get(1, "WINDOWS/SYSTEM/KESTTEMP.001", &got) && got == Str(Pattern(70000, 1)));
            EXPECT_TRUE(disk.Get(l.second, "ON_D.BIN", &got) && got == Str(Pattern(50000, 2)));
            EXPECT_FALSE(disk.Get(1, "ON_D.BIN", &got));
            std::string report;
            EXPECT_TRUE(disk.Clean(1, &report)) << report;
            EXPECT_TRUE(disk.Clean(l.second, &report)) << report;
        }
    }
}

// The window of a partition: a read or write that would reach past its end
// fails and leaves the next partition's bytes as they were.
TEST_F(HardDiskDrives, NoReadOrWriteLeavesItsPartition) {
    HardDisk disk(tmp.Path("disk.img"), DiskForm::Raw, testing_support::kTwoPrimaries);
    std::string why;
    ASSERT_TRUE(disk.Make({"FIRST", "SECOND"}, &why)) << why;
    std::string before = disk.Bytes();
    {
        std::string error;
        std::shared_ptr<host::disk::Image> image = host::disk::Image::Open(disk.Path(), &error);
        ASSERT_TRUE(image) << error;
        // Partition 1: sectors 2048 to 34815.
        std::shared_ptr<host::disk::BlockDevice> p1 = image->Take(2048 * 512, 32768 * 512, "p1", &error);
        ASSERT_TRUE(p1) << error;
        std::vector<uint8_t> buffer(1024, 0xAB);
        const uint64_t end = 32768 * 512;
        EXPECT_EQ(p1->Write(end - 512, buffer.data(), 1024), host::disk::DOSERR_WRITE_FAULT);
        EXPECT_EQ(p1->Write(end, buffer.data(), 1), host::disk::DOSERR_WRITE_FAULT);
        EXPECT_EQ(p1->Write(~0ull - 10, buffer.data(), 512), host::disk::DOSERR_WRITE_FAULT);
        EXPECT_EQ(p1->Read(end - 512, buffer.data(), 1024), host::disk::DOSERR_READ_FAULT);
        EXPECT_EQ(p1->Read(0, buffer.data(), 512), 0);
        // The same sectors are one drive's at a time; the next partition is free.
        EXPECT_FALSE(image->Take(34815 * 512, 512, "p1 again", &error));
        EXPECT_EQ(error, "p1 again: in use by another drive");
        EXPECT_TRUE(image->Take(34816 * 512, 14336 * 512, "p2", &error));
    }
    EXPECT_TRUE(disk.Bytes() == before);
    // Through the options: a partition named twice, or with the whole disk.
    std::string error;
    EXPECT_FALSE(Open({"C=" + disk.Path(), "D=" + disk.Path() + ":1"}, &error));
    EXPECT_EQ(error, disk.Path() + ":1: in use by another drive");
    ASSERT_TRUE(Open({"C=" + disk.Path(), "D=" + disk.Path() + ":2"}, &error)) << error;
}

// An image its drives hold is locked against other programs (flock(1)
// asks), and one that another program holds is a drive whose every call
// fails, for each partition, the rest of the machine as it was.
TEST_F(HardDiskDrives, AnImageInUseIsLockedAgainstOtherPrograms) {
    for (DiskForm form : {DiskForm::Raw, DiskForm::DynamicVhd}) {
        SCOPED_TRACE(testing_support::DiskFormName(form));
        HardDisk disk(tmp.Path("disk.img"), form, testing_support::kTwoPrimaries);
        std::string why, error;
        ASSERT_TRUE(disk.Make({"FIRST", "SECOND"}, &why)) << why;
        const std::string lock = "flock -n " + Quote(disk.Path()) + " true";
        ASSERT_TRUE(Open({"C=" + disk.Path(), "D=" + disk.Path() + ":2"}, &error)) << error;
        EXPECT_NE(fattest::Run(lock), 0);
        host::CloseMachine();
        EXPECT_EQ(fattest::Run(lock), 0);

        const std::string before = disk.Bytes();
        int fd = ::open(disk.Path().c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_SH), 0);
        ASSERT_EQ(fattest::Run("mkdir -p " + Quote(tmp.Path("e"))), 0);
        ASSERT_TRUE(Open({"C=" + disk.Path(), "D=" + disk.Path() + ":2", "E=" + tmp.Path("e")}, &error)) << error;
        const std::string held = disk.Path() + ": in use by another program; every call on it fails";
        EXPECT_EQ(host::MachineNotices(), (std::vector<std::string>{"drive C: " + held, "drive D: " + held}));
        win::OFSTRUCT of;
        EXPECT_EQ(win::OpenFile("D:\\ON_D.BIN", &of, win::OF_READ), win::HFILE_ERROR);
        EXPECT_EQ(of.nErrCode, win::DOSERR_SHARING_VIOLATION);
        EXPECT_FALSE(WriteDos("C:\\NEW.BIN", "x"));
        EXPECT_TRUE(WriteDos("E:\\NEW.BIN", "x"));
        host::CloseMachine();
        ::close(fd);
        EXPECT_TRUE(disk.Bytes() == before);
    }
}

// A VHD's disk reads as qemu-img converts it (unallocated blocks as
// zeros), before and after our writes, which add blocks to a dynamic one.
TEST_F(HardDiskDrives, VhdDisksReadAsQemuImgReadsThem) {
    for (DiskForm form : {DiskForm::FixedVhd, DiskForm::DynamicVhd}) {
        SCOPED_TRACE(testing_support::DiskFormName(form));
        HardDisk disk(tmp.Path("disk.vhd"), form, testing_support::kTwoPrimaries);
        std::string why, error;
        ASSERT_TRUE(disk.Make({"FIRST", "SECOND"}, &why)) << why;
        ASSERT_TRUE(disk.Put(1, "OLD.BIN", Str(Pattern(9000, 3))));
        std::string raw = disk.Raw();
        ASSERT_GE(raw.size(), 24u << 20);
        EXPECT_TRUE(OurDisk(disk.Path()) == raw);
        size_t fileBefore = disk.Bytes().size();

        // 3 MB of new data: clusters in blocks of the disk no one wrote yet.
        ASSERT_TRUE(Open({"C=" + disk.Path(), "D=" + disk.Path() + ":2"}, &error)) << error;
        EXPECT_TRUE(WriteDos("C:\\BIG.BIN", Str(Pattern(3 << 20, 4))));
        EXPECT_TRUE(WriteDos("D:\\SMALL.BIN", Str(Pattern(3000, 5))));
        host::CloseMachine();
        raw = disk.Raw();
        EXPECT_TRUE(OurDisk(disk.Path()) == raw);
        std::string got;
        EXPECT_TRUE(disk.Get(1, "BIG.BIN", &got) && got == Str(Pattern(3 << 20, 4)));
        EXPECT_TRUE(disk.Get(1, "OLD.BIN", &got) && got == Str(Pattern(9000, 3)));
        EXPECT_TRUE(disk.Get(2, "SMALL.BIN", &got) && got == Str(Pattern(3000, 5)));
        std::string report;
        EXPECT_TRUE(disk.Clean(1, &report)) << report;
        EXPECT_TRUE(disk.Clean(2, &report)) << report;
        if (form == DiskForm::FixedVhd) {
            EXPECT_EQ(disk.Bytes().size(), fileBefore);
        } else {
            // Whole blocks of 2 MB and their bitmaps, the footer last.
            EXPECT_GT(disk.Bytes().size(), fileBefore);
            EXPECT_EQ((disk.Bytes().size() - fileBefore) % (2 * 1024 * 1024 + 512), 0u);
        }
    }
}

// Every write, and every sync, of a dynamic VHD failing in turn, once and
// from then on, while a file fills blocks not yet allocated: qemu-img still
// opens and converts the VHD, we open it again and both read the same disk;
// after a single failure the volume is clean too (writes that keep failing
// cannot put the FAT back).
TEST_F(HardDiskDrives, AnInterruptedBlockAllocationLeavesAVhdQemuImgOpens) {
    HardDisk disk(tmp.Path("disk.vhd"), DiskForm::DynamicVhd, testing_support::kTwoPrimaries);
    std::string why;
    ASSERT_TRUE(disk.Make({"FIRST", "SECOND"}, &why)) << why;
    const std::string fresh = disk.Bytes(), data = Str(Pattern(2500000, 6));
    for (const char* operation : {"image write", "image sync"}) {
        unsigned tried = 0;
        for (seams::FaultMode mode : {seams::FaultMode::Once, seams::FaultMode::FromThenOn}) {
            for (unsigned n = 1;; ++n) {
                SCOPED_TRACE(std::string(operation) + (mode == seams::FaultMode::Once ? " " : "s from ") +
                             std::to_string(n) + " failing");
                WriteHostFile(disk.Path(), std::vector<uint8_t>(fresh.begin(), fresh.end()));
                std::string error;
                ASSERT_TRUE(Open({"C=" + disk.Path()}, &error)) << error;
                seams::InjectFault(operation, n, mode);
                bool written = WriteDos("C:\\NEW.BIN", data);
                bool fired = seams::FaultFired();
                seams::ClearFaults();
                host::CloseMachine();
                if (!fired) {
                    EXPECT_TRUE(written);
                    break;
                }
                ++tried;
                std::string info;
                EXPECT_EQ(fattest::Run("qemu-img info " + Quote(disk.Path()), &info), 0) << info;
                std::string raw = disk.Raw();
                ASSERT_GE(raw.size(), 24u << 20);
                EXPECT_TRUE(OurDisk(disk.Path()) == raw);
                std::string report, got;
                if (mode == seams::FaultMode::Once) {
                    EXPECT_TRUE(disk.Clean(1, &report)) << report;
                    EXPECT_TRUE(!disk.Get(1, "NEW.BIN", &got) || data.compare(0, got.size(), got) == 0);
                }
                ASSERT_LT(n, 400u);
            }
        }
        EXPECT_GT(tried, 10u) << operation;
        std::printf("interrupted block allocation, %s failing: %u points tried\n", operation, tried);
    }
}

// A block whose adding failed at any write or sync, once: what we read of
// it then is what the file holds, and the next block added goes to a place
// of its own (never one the table already gives the failed block), so the
// VHD opens again and reads as qemu-img reads it.
TEST_F(HardDiskDrives, AFailedBlockAllocationLeavesTheNextBlockItsOwnPlace) {
    HardDisk disk(tmp.Path("disk.vhd"), DiskForm::DynamicVhd, testing_support::kTwoPrimaries);
    std::string why;
    ASSERT_TRUE(disk.Make({"FIRST", "SECOND"}, &why)) << why;
    const std::string fresh = disk.Bytes(), a = Str(Pattern(3000, 8)), b = Str(Pattern(3000, 9));
    // Blocks 3 (6 to 8 MB) and 5 (10 to 12 MB) hold nothing: qemu-img's BAT, at 1536, says so.
    ASSERT_EQ(fresh.substr(1536 + 4 * 3, 4), std::string(4, '\xFF'));
    ASSERT_EQ(fresh.substr(1536 + 4 * 5, 4), std::string(4, '\xFF'));
    const uint64_t x = (6u << 20) + 1000, y = 10u << 20;
    for (const char* operation : {"image write", "image sync"}) {
        unsigned tried = 0;
        for (unsigned n = 1;; ++n) {
            SCOPED_TRACE(std::string(operation) + " " + std::to_string(n) + " failing");
            WriteHostFile(disk.Path(), std::vector<uint8_t>(fresh.begin(), fresh.end()));
            std::string error, readX(a.size(), '\0'), got(b.size(), '\0');
            {
                std::shared_ptr<host::disk::Image> image = host::disk::Image::Open(disk.Path(), &error);
                ASSERT_TRUE(image) << error;
                seams::InjectFault(operation, n, seams::FaultMode::Once);
                win::WORD e = image->Disk().Write(x, a.data(), a.size());
                bool fired = seams::FaultFired();
                seams::ClearFaults();
                if (!fired) {
                    EXPECT_EQ(e, 0);
                    break;
                }
                ++tried;
                EXPECT_EQ(image->Disk().Write(y, b.data(), b.size()), 0);
                EXPECT_EQ(image->Disk().Read(x, &readX[0], readX.size()), 0);
                EXPECT_EQ(image->Disk().Read(y, &got[0], got.size()), 0);
                EXPECT_TRUE(got == b);
            }
            std::string ours = OurDisk(disk.Path()), raw = disk.Raw();
            ASSERT_GE(raw.size(), 24u << 20);
            EXPECT_TRUE(ours == raw) << (ours.size() < raw.size() ? ours : "the bytes differ");
            EXPECT_TRUE(raw.substr(x, a.size()) == readX);
            EXPECT_TRUE(readX == a || readX == std::string(a.size(), '\0'));
            EXPECT_TRUE(raw.substr(y, b.size()) == b);
            ASSERT_LT(n, 50u);
        }
        EXPECT_GE(tried, 2u) << operation;
    }
}

// FAT16 as MS-DOS makes it for the largest partition it letters: 2 GB less
// a little, 32 KB clusters, the image sparse.
TEST_F(HardDiskDrives, Fat16UpToTwoGigabytesWith32KbClusters) {
    const testing_support::DiskLayout big = {
        "Big", 2048ull << 20, "label: dos\nstart=63, size=4192902, type=6\n", {{1, 63, 4192902, 16}}};
    std::string image = tmp.Path("big.img"), out, error;
    ASSERT_EQ(fattest::Run("truncate -s 2G " + Quote(image) + " && printf %s " + Quote(big.sfdisk) + " | sfdisk -q " +
                      Quote(image) + " && " KESTREL_MKFS_FAT " -F 16 -s 64 --offset 63 -n BIG " + Quote(image) +
                      " 2096451",
                  &out),
              0)
        << out;
    HardDisk disk(image, DiskForm::Raw, big);
    ASSERT_TRUE(disk.Put(1, "WINDOWS/SYSTEM/KESTRELV.386", "old"));
    ASSERT_TRUE(Open({"C=" + image}, &error)) << error;
    win::DISKFREE f;
    ASSERT_EQ(win::DosGetDiskFree(3, &f), 0);
    EXPECT_EQ(f.sectorsPerCluster, 64);
    EXPECT_EQ(f.bytesPerSector, 512);
    EXPECT_EQ(f.totalClusters, 65504);  // as fsck.fat counts them
    EXPECT_TRUE(WriteDos("C:\\WINDOWS\\SYSTEM\\KESTTEMP.001", Str(Pattern(200000, 7))));
    host::CloseMachine();
    std::string got, report;
    EXPECT_TRUE(disk.Get(1, "WINDOWS/SYSTEM/KESTTEMP.001", &got) && got == Str(Pattern(200000, 7)));
    EXPECT_TRUE(disk.Clean(1, &report)) << report;
}

// Tables and VHDs DOS could not trust, each spoiled in one place from what
// the tools made: one line naming the image and what is wrong, and not a
// byte written.
TEST_F(HardDiskDrives, MalformedTablesAndVhdsAreRefusedUntouched) {
    using Bytes = std::string;
    auto put32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (8 * i));
    };
    auto putBe32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (24 - 8 * i));
    };
    const size_t kEntry2 = 0x1CE, kEbr = 34816 * 512;
    const struct {
        const char* name;
        DiskForm form;
        const testing_support::DiskLayout& layout;
        std::function<void(Bytes&)> spoil;
        const char* drive;  // after the path
        const char* error;  // after the path
    } cases[] = {
        {"overlapping partitions", DiskForm::Raw, testing_support::kTwoPrimaries,
         [&](Bytes& b) { put32(b, kEntry2 + 8, 30000); }, "",
         ": a partition table DOS could not use: partitions 1 and 2 overlap"},
        {"a partition past the disk's end", DiskForm::Raw, testing_support::kTwoPrimaries,
         [&](Bytes& b) { put32(b, kEntry2 + 12, 20000); }, ":2",
         ": a partition table DOS could not use: partition 2 (sectors 34816 to 54815) runs past the end of the "
         "disk (49152 sectors)"},
        {"an extended chain that loops", DiskForm::Raw, testing_support::kPrimaryAndLogical,
         [&](Bytes& b) {
             b[kEbr + 0x1CE + 4] = 0x05;
             put32(b, kEbr + 0x1CE + 8, 0);
             put32(b, kEbr + 0x1CE + 12, 1);
         },
         "", ": a partition table DOS could not use: the extended partition's chain loops at sector 34816"},
        {"a logical drive past its extended partition", DiskForm::Raw, testing_support::kPrimaryAndLogical,
         [&](Bytes& b) { put32(b, kEbr + 0x1BE + 12, 14336); }, ":5",
         ": a partition table DOS could not use: partition 5 (sectors 36864 to 51199) runs past the end of the "
         "extended partition (sectors 34816 to 49151)"},
        {"an extended boot record without its signature", DiskForm::Raw, testing_support::kPrimaryAndLogical,
         [&](Bytes& b) { b[kEbr + 511] = 0; }, "",
         ": a partition table DOS could not use: sector 34816 of the extended partition's chain holds no partition "
         "table"},
        {"a partition that is not FAT", DiskForm::Raw, testing_support::kTwoPrimaries,
         [&](Bytes& b) { b[kEntry2 + 4] = char(0x83); }, ":2", ":2: partition 2 is of type 83h, not FAT12 or FAT16"},
        {"no such partition", DiskForm::Raw, testing_support::kTwoPrimaries, [](Bytes&) {}, ":3", ": no partition 3"},
        {"a volume larger than its partition", DiskForm::Raw, testing_support::kTwoPrimaries,
         [&](Bytes& b) { put32(b, kEntry2 + 12, 8000); }, ":2",
         ":2: its volume of 7340032 bytes is larger than the partition (4096000 bytes)"},
        {"a bad footer checksum", DiskForm::DynamicVhd, testing_support::kTwoPrimaries,
         [](Bytes& b) { b[b.size() - 512 + 100] ^= 1; }, "", ": bad VHD footer checksum (at the end)"},
        {"a differencing VHD without locators", DiskForm::DynamicVhd, testing_support::kTwoPrimaries,
         [](Bytes& b) {
             // The type one more (3 to 4), so the checksum one less.
             b[b.size() - 512 + 63] = 4;
             b[b.size() - 512 + 67] = char(b[b.size() - 512 + 67] - 1);
         },
         "", ": a differencing VHD that locates its parent nowhere this host can reach"},
        {"a bad dynamic header checksum", DiskForm::DynamicVhd, testing_support::kTwoPrimaries,
         [](Bytes& b) { b[512 + 800] ^= 1; }, "", ": bad VHD dynamic header checksum"},
        // qemu-img's BAT starts at 1536; block 11 of 12 (22 to 24 MB) holds nothing.
        {"a BAT entry past the file's end", DiskForm::DynamicVhd, testing_support::kTwoPrimaries,
         [&](Bytes& b) { putBe32(b, 1536 + 4 * 11, 0x100000); }, "",
         ": the VHD's block 11 (at sector 1048576) runs past the file's end"},
        {"two BAT entries for one block", DiskForm::DynamicVhd, testing_support::kTwoPrimaries,
         [&](Bytes& b) { b.replace(1536 + 4 * 11, 4, b.substr(1536, 4)); }, "",
         ": the VHD's blocks 0 and 11 overlap"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        HardDisk disk(tmp.Path("disk.img"), k.form, k.layout);
        std::string why, error;
        ASSERT_TRUE(disk.Make({"FIRST", "SECOND"}, &why)) << why;
        Bytes bytes = disk.Bytes();
        k.spoil(bytes);
        WriteHostFile(disk.Path(), std::vector<uint8_t>(bytes.begin(), bytes.end()));
        EXPECT_FALSE(Open({"C=" + disk.Path() + k.drive}, &error));
        EXPECT_EQ(error, disk.Path() + k.error);
        host::CloseMachine();
        EXPECT_TRUE(disk.Bytes() == bytes);
    }
}

}  // namespace
