// The identical-file, volume-label and free-space tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/host/kernel/dos_files.h"
#include "platform/host/machine/setup.h"
#include "tests/support/in_process.h"
#include "update/free_space.h"
#include "update/file_checks.h"
#include "update/writer.h"

namespace {

using namespace win;
using testing_support::MakeDirs;
using testing_support::WriteFile;

class FileChecksTest : public testing_support::InProcessMachine {};

TEST_F(FileChecksTest, FilesIdentical) {
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"", "", true},
        {std::string(4097, 'z'), std::string(4097, 'z'), true},
        {std::string(4097, 'z'), std::string(4096, 'z') + "y", false},  // only the last byte
        {std::string(8192, 'q'), std::string(8191, 'q'), false},
        {"a", "b", false},
    };
    for (auto& c : cases) {
        WriteFile(Host("c/A.BIN"), c.a);
        WriteFile(Host("c/B.BIN"), c.b);
        EXPECT_EQ(FilesIdentical("C:\\A.BIN", "C:\\B.BIN"), c.same ? 1 : 0) << c.a.size();
        EXPECT_EQ(host::OpenFileCount(), 0);
    }
    EXPECT_EQ(FilesIdentical("C:\\A.BIN", "C:\\MISSING.BIN"), 0);
    EXPECT_EQ(FilesIdentical("C:\\MISSING.BIN", "C:\\A.BIN"), 0);
    EXPECT_EQ(host::OpenFileCount(), 0);
}

TEST_F(FileChecksTest, DiskHasLabel) {
    MakeDirs(Host("a"));
    MakeDirs(Host("b"));
    WriteFile(Host("a/.windows-label"), "kestrel_dsk\n");
    WriteFile(Host("b/.windows-label"), "KESTRELDSK  \n");
    Reopen();
    EXPECT_EQ(DiskHasLabel("A:\\*.*", "KESTREL_.DSK"), 1);
    EXPECT_EQ(DiskHasLabel("A:\\*.*", "kestrel_.dsk"), 1);
    EXPECT_EQ(DiskHasLabel("A:\\*.*", "KESTREL_DSK"), 0);  // comes back in 8.3 form
    EXPECT_EQ(DiskHasLabel("A:\\*.*", "KESTRELD.SK"), 0);
    EXPECT_EQ(DiskHasLabel("B:\\*.*", "KESTRELD.SK"), 1);
    EXPECT_EQ(DiskHasLabel("B:\\*.*", "KESTRELD.SKX"), 0);
    EXPECT_EQ(DiskHasLabel("B:\\*.*", "KESTRELD.S"), 0);
    EXPECT_TRUE(boxes_.empty());
}

// A label written as DOS shows it, with its dot, is found as DOS shows it.
TEST_F(FileChecksTest, DiskHasLabelGivenWithItsDot) {
    const struct {
        const char* label;
        const char* found;
    } cases[] = {{"KESTREL_.DSK", "KESTREL_.DSK"}, {"kestreld.sk", "KESTRELD.SK"}, {"KESTREL_.DSK ", "KESTREL_.DSK"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        MakeDirs(Host("a"));
        WriteFile(Host("a/.windows-label"), std::string(c.label) + "\n");
        Reopen();
        EXPECT_EQ(DiskHasLabel("A:\\*.*", c.found), 1);
    }
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(FileChecksTest, EmptyDriveIsAMissWithoutASystemBox) {
    UINT before = SetErrorMode(0);
    EXPECT_EQ(DiskHasLabel("A:\\*.*", "KESTREL_.DSK"), 0);
    EXPECT_EQ(SetErrorMode(0), 0u);  // restored
    EXPECT_TRUE(boxes_.empty());
    SetErrorMode(before);
    // Without the error mode, the machine asks the user.
    FINDDATA f;
    EXPECT_NE(DosFindFirst("A:\\*.*", FA_LABEL, &f), 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Cannot read from drive A:");
    // A drive with no label file is a miss too.
    MakeDirs(Host("a"));
    Reopen();
    boxes_.clear();
    EXPECT_EQ(DiskHasLabel("A:\\*.*", "KESTREL_.DSK"), 0);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(FileChecksTest, DiskHasRoomNeedsMoreThanTheLength) {
    DISKFREE f = {100, 4229, 19, 1};  // 80,351 bytes
    host::SetDiskFree('C', &f);
    EXPECT_EQ(DiskHasRoom("C:\\X", 80351), NoRoom);
    EXPECT_EQ(DiskHasRoom("c:\\X", 80350), HasRoom);  // a lower-case letter is the same drive
    EXPECT_EQ(DiskHasRoom("C:\\X", 0), HasRoom);
    DISKFREE none = {100, 0, 64, 512};
    host::SetDiskFree('C', &none);
    EXPECT_EQ(DiskHasRoom("C:\\X", 0), NoRoom);
    EXPECT_EQ(DiskHasRoom("Q:\\X", 0), QueryFailed);
    host::SetDiskFree('C', nullptr);
    DosGetDiskFree(3, &f);
    EXPECT_GE(f.sectorsPerCluster, 1);
    EXPECT_LE(f.sectorsPerCluster, 64);
    EXPECT_EQ(f.bytesPerSector, 512);
}

}  // namespace
