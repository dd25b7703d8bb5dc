// Differencing VHDs (Virtual PC's, Hyper-V's, 86Box's and DOSBox-X's
// snapshots), read and written in process: the parent found by its relative
// or absolute locator, read through the chain, opened for reading only and
// never written; a new block of the child holds the parent's bytes around
// what was written. libvhdi's vhdimount reads each child back through its
// parent; qemu-img (whose vpc driver ignores the parent) reads the child's
// own blocks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "platform/host/drives/disk/image.h"
#include "platform/host/machine/setup.h"
#include "platform/host/machine/simulated.h"
#include "platform/win16.h"
#include "tests/fat/image_tools.h"
#include "tests/support/differencing_vhd.h"
#include "tests/support/hard_disk.h"
#include "tests/support/machine_dir.h"

using namespace fattest;
using testing_support::DiskForm;
using testing_support::HardDisk;

namespace {

// The child as vhdimount reads it (the last of the chain's files), cut to
// size. libvhdi looks for the parent by its name in the child's folder
// alone: a link there leads it to the parent.
std::string TheirDisk(const std::string& child, size_t size, const std::string& parent) {
    std::string mount = child + ".mnt", out;
    std::string link = child.substr(0, child.rfind('/') + 1) + parent.substr(parent.rfind('/') + 1);
    bool linked = ::symlink(parent.c_str(), link.c_str()) == 0;
    testing_support::Shell("mkdir -p " + Quote(mount) + " && vhdimount " + Quote(child) + " " + Quote(mount) +
                               " >/dev/null && cat \"$(ls -d " + Quote(mount) + "/vhdi* | sort -V | tail -1)\" > " +
                               Quote(child + ".view"),
                           &out);
    testing_support::Shell("umount " + Quote(mount) + "; rmdir " + Quote(mount));
    if (linked) std::remove(link.c_str());
    std::string bytes = testing_support::ReadFile(child + ".view");
    std::remove((child + ".view").c_str());
    return bytes.substr(0, size);
}

// How this process has the file open: O_RDONLY, O_RDWR; -1 when it has not.
int OpenMode(const std::string& path) {
    std::string fds;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n <= 0 || std::string(target, size_t(n)) != path) continue;
        return ::fcntl(fd, F_GETFL) & O_ACCMODE;
    }
    return -1;
}

class DifferencingVhd : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::MakeDirs(tmp.Path("base"));
        testing_support::MakeDirs(tmp.Path("snapshots"));
        std::string why;
        ASSERT_TRUE(parent.Make({"FIRST", "SECOND"}, &why)) << why;
        ASSERT_TRUE(parent.Put(1, "OLD.BIN", Str(Pattern(300000, 1))));
        ASSERT_TRUE(parent.Put(2, "OTHER.BIN", Str(Pattern(5000, 2))));
    }
    void TearDown() override { host::CloseMachine(); }

    TempDir tmp;
    HardDisk parent{tmp.Path("base/parent.vhd"), DiskForm::DynamicVhd, testing_support::kTwoPrimaries};
    const std::string child = tmp.Path("snapshots/child.vhd");
};

// The parent by each locator (one that leads nowhere is passed over), and
// through a chain of two: the child reads as the parent, a file written
// goes into the child alone, and libvhdi reads what we read.
TEST_F(DifferencingVhd, TheParentByEitherLocatorIsReadThroughAndNeverWritten) {
    const struct {
        const char* name;
        std::string relative;  // from the child's folder
        unsigned locators;
        bool chain;            // a child over a child over the parent
    } rows[] = {
        {"relative", "../base/parent.vhd", testing_support::kRelativeLocator, false},
        {"absolute", "../base/parent.vhd", testing_support::kAbsoluteLocator, false},
        {"a stale relative one, then the absolute", "../old/parent.vhd",
         testing_support::kRelativeLocator | testing_support::kAbsoluteLocator, false},
        {"a chain of two", "../base/parent.vhd", testing_support::kRelativeLocator, true},
    };
    const std::string parentBytes = parent.Bytes(), disk = OurDisk(parent.Path());
    ASSERT_EQ(disk.size(), parent.Raw().size());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string why, error, middle = tmp.Path("snapshots/middle.vhd");
        if (r.chain) {
            ASSERT_TRUE(testing_support::MakeDifferencingVhd(parent.Path(), middle, r.relative, r.locators, &why)) << why;
            ASSERT_TRUE(testing_support::MakeDifferencingVhd(middle, child, "middle.vhd", r.locators, &why)) << why;
        } else {
            ASSERT_TRUE(testing_support::MakeDifferencingVhd(parent.Path(), child, r.relative, r.locators, &why)) << why;
        }
        EXPECT_TRUE(OurDisk(child) == disk);
        host::MachineOptions options;
        options.drives = testing_support::Drives({"C=" + child, "D=" + child + ":2"});
        ASSERT_TRUE(host::OpenMachine(options, &error)) << error;
        EXPECT_EQ(OpenMode(parent.Path()), O_RDONLY);
        std::vector<uint8_t> got;
        EXPECT_EQ(ReadFile(*host::DriveFor('C'), "OLD.BIN", &got), 0);
        EXPECT_TRUE(Str(got) == Str(Pattern(300000, 1)));
        EXPECT_EQ(WriteFile(*host::DriveFor('C'), "NEW.BIN", Pattern(2500000, 3)), 0);
        EXPECT_EQ(WriteFile(*host::DriveFor('D'), "NEW.BIN", Pattern(7000, 4)), 0);
        host::CloseMachine();
        EXPECT_TRUE(parent.Bytes() == parentBytes);
        std::string ours = OurDisk(child);
        EXPECT_TRUE(TheirDisk(child, ours.size(), parent.Path()) == ours);
        if (r.chain) EXPECT_EQ(OurDisk(middle).size(), disk.size());
        std::remove(middle.c_str());
    }
}

// A write of a few bytes into a block the child does not hold: the new
// block holds the parent's bytes around them, whole (qemu-img, reading the
// child without its parent, finds them there), and the parent's block is
// unchanged.
TEST_F(DifferencingVhd, ANewBlockCopiesFromTheParentWhatTheWriteDoesNotCover) {
    std::string why, error;
    ASSERT_TRUE(testing_support::MakeDifferencingVhd(parent.Path(), child, "../base/parent.vhd",
                                                     testing_support::kRelativeLocator, &why))
        << why;
    const std::string before = OurDisk(parent.Path());
    const uint64_t block = 2u << 20, at = block + 5000;  // block 1, which OLD.BIN fills
    {
        std::shared_ptr<host::disk::Image> image = host::disk::Image::Open(child, &error);
        ASSERT_TRUE(image) << error;
        ASSERT_EQ(image->Disk().Write(at, "CHILD", 5), 0);
    }
    std::string expected = before.substr(block, 2u << 20);
    expected.replace(5000, 5, "CHILD");
    EXPECT_TRUE(OurDisk(child).substr(block, 2u << 20) == expected);
    std::string out;
    ASSERT_EQ(fattest::Run("qemu-img convert -f vpc -O raw " + Quote(child) + " " + Quote(child + ".raw"), &out), 0) << out;
    EXPECT_TRUE(testing_support::ReadFile(child + ".raw").substr(block, 2u << 20) == expected);
    EXPECT_TRUE(OurDisk(parent.Path()) == before);
    EXPECT_TRUE(TheirDisk(child, before.size(), parent.Path()).substr(block, 2u << 20) == expected);
}

// A child whose parent cannot be had, or is not the disk it was made over:
// one line naming both, and nothing written to either.
TEST_F(DifferencingVhd, AParentMissingOrOtherIsRefusedUntouched) {
    std::string why;
    HardDisk other(tmp.Path("base/other.vhd"), DiskForm::DynamicVhd, testing_support::kPrimaryAndLogical);
    ASSERT_TRUE(other.Make({"OTHER"}, &why)) << why;
    const std::string raw = tmp.Path("base/raw.img");
    testing_support::WriteFile(raw, parent.Raw());
    const std::string p = parent.Path(), located = tmp.Path("snapshots/../base/parent.vhd");
    const struct {
        const char* name;
        std::string moveTo;   // the parent's path when the child opens ("": where it was made)
        std::string error;    // after "CHILD: "
    } rows[] = {
        {"the parent gone", tmp.Path("base/gone.vhd"), "the parent of the differencing VHD is not found: " + located},
        {"another disk in its place", other.Path(), "its parent " + located + " is not the disk it was made over (another unique id)"},
        {"a raw disk in its place", raw, "its parent " + located + " is not a VHD"},
    };
    const std::string parentBytes = parent.Bytes();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(testing_support::MakeDifferencingVhd(p, child, "../base/parent.vhd", testing_support::kRelativeLocator,
                                                         &why))
            << why;
        const std::string childBytes = testing_support::ReadFile(child);
        ASSERT_EQ(::rename(p.c_str(), tmp.Path("base/kept.vhd").c_str()), 0);
        if (r.moveTo != tmp.Path("base/gone.vhd")) ASSERT_EQ(::link(r.moveTo.c_str(), p.c_str()), 0);
        std::string error;
        host::MachineOptions options;
        options.drives = testing_support::Drives({"C=" + child});
        EXPECT_FALSE(host::OpenMachine(options, &error));
        EXPECT_EQ(error, child + ": " + r.error);
        host::CloseMachine();
        std::remove(p.c_str());
        ASSERT_EQ(::rename(tmp.Path("base/kept.vhd").c_str(), p.c_str()), 0);
        EXPECT_TRUE(testing_support::ReadFile(child) == childBytes);
        EXPECT_TRUE(parent.Bytes() == parentBytes);
    }
}

}  // namespace
