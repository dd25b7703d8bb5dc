// The simulated machine's files as DOS gives them: names, paths, error
// codes, share modes, renames that never replace, dates and free space.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/host/kernel/dos_files.h"
#include "platform/host/machine/setup.h"
#include "tests/seams/faults.h"
#include "tests/support/in_process.h"

namespace {

using namespace win;
using testing_support::FileExists;
using testing_support::ListDir;
using testing_support::MakeDirs;
using testing_support::ReadFile;
using testing_support::WriteFile;

class DosFilesTest : public testing_support::InProcessMachine {
protected:
    // OpenFile's handle and error for a path and style; closes what it opened.
    WORD Error(const char* path, UINT style = OF_READ) {
        OFSTRUCT of;
        std::memset(&of, 0, sizeof of);
        HFILE h = OpenFile(path, &of, style);
        if (h != HFILE_ERROR) {
            if (!(style & OF_EXIST)) _lclose(h);
            return 0;
        }
        return of.nErrCode;
    }
};

TEST_F(DosFilesTest, OpenErrorsAsDosGivesThem) {
    WriteFile(Host("c/WINDOWS/SYSTEM/kestrelv.386"), "driver");
    MakeDirs(Host("c/DIR.EXT"));
    const struct {
        const char* path;
        UINT style;
        WORD error;
    } cases[] = {
        {"C:\\WINDOWS\\SYSTEM\\KESTRELV.386", OF_READ, 0},
        {"c:\\windows\\system\\Kestrelv.386", OF_EXIST, 0},           // any case
        {"C:\\WINDOWS\\SYSTEM\\KESTRELVXYZ.386", OF_READ, 0},         // cut to 8.3 as DOS does
        {"C:\\DIR.EXT", OF_READ, DOSERR_ACCESS_DENIED},                // a directory
        {"C:\\WINDOWS\\SYSTEM\\K*.386", OF_READ, DOSERR_FILE_NOT_FOUND},  // a wildcard
        {"C:\\WINDOWS\\SYSTEM\\A.B.C", OF_CREATE | OF_WRITE, DOSERR_FILE_NOT_FOUND},
        {"Q:\\X", OF_READ, DOSERR_PATH_NOT_FOUND},                    // no such drive
        {"C:\\WINDOWS\\..\\..\\..\\WINDOWS\\SYSTEM\\KESTRELV.386", OF_READ, 0},  // ".." stops at the root
        {"C:\\.\\WINDOWS\\SYSTEM\\.\\KESTRELV.386", OF_READ, 0},
    };
    for (auto& c : cases) EXPECT_EQ(Error(c.path, c.style), c.error) << c.path;
    EXPECT_EQ(host::OpenFileCount(), 0);
}

TEST_F(DosFilesTest, NewFilesGetUpperCaseNames) {
    OFSTRUCT of;
    HFILE h = OpenFile("C:\\WINDOWS\\SYSTEM\\kesttemp.001", &of, OF_CREATE | OF_SHARE_EXCLUSIVE | OF_WRITE);
    ASSERT_NE(h, HFILE_ERROR);
    EXPECT_STREQ(of.szPathName, "C:\\WINDOWS\\SYSTEM\\KESTTEMP.001");
    EXPECT_EQ(_lwrite(h, "abc", 3), 3);
    EXPECT_EQ(_lclose(h), 0);
    EXPECT_EQ(ListDir(Host("c/WINDOWS/SYSTEM")), std::vector<std::string>{"KESTTEMP.001"});
    // Creating an existing name (any case) empties that file.
    h = OpenFile("c:\\windows\\system\\KESTTEMP.001", &of, OF_CREATE | OF_WRITE);
    EXPECT_EQ(_lclose(h), 0);
    EXPECT_EQ(ReadFile(Host("c/WINDOWS/SYSTEM/KESTTEMP.001")), "");
    EXPECT_EQ(ListDir(Host("c/WINDOWS/SYSTEM")), std::vector<std::string>{"KESTTEMP.001"});
}

TEST_F(DosFilesTest, NoSymbolicLinkIsFollowed) {
    testing_support::TempDir outside;
    WriteFile(outside.path() + "/SECRET.TXT", "outside the machine");
    ASSERT_EQ(symlink(outside.path().c_str(), Host("c/LINK").c_str()), 0);
    ASSERT_EQ(symlink((outside.path() + "/SECRET.TXT").c_str(), Host("c/FILE.TXT").c_str()), 0);
    EXPECT_EQ(Error("C:\\LINK\\SECRET.TXT"), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(Error("C:\\FILE.TXT"), DOSERR_ACCESS_DENIED);
    EXPECT_NE(Error("C:\\FILE.TXT", OF_CREATE | OF_WRITE), 0);
    EXPECT_NE(DosDeleteFile("C:\\FILE.TXT"), 0);
    EXPECT_NE(DosRenameFile("C:\\FILE.TXT", "C:\\OTHER.TXT"), 0);
    EXPECT_EQ(ReadFile(outside.path() + "/SECRET.TXT"), "outside the machine");
}

TEST_F(DosFilesTest, ExclusiveOpenShutsOutEveryOtherOpen) {
    WriteFile(Host("c/A.TXT"), "a");
    OFSTRUCT of;
    HFILE held = OpenFile("C:\\A.TXT", &of, OF_CREATE | OF_SHARE_EXCLUSIVE | OF_WRITE);
    ASSERT_NE(held, HFILE_ERROR);
    EXPECT_EQ(Error("C:\\A.TXT"), DOSERR_SHARING_VIOLATION);
    EXPECT_EQ(Error("c:\\a.txt", OF_EXIST), DOSERR_SHARING_VIOLATION);
    EXPECT_EQ(DosDeleteFile("C:\\A.TXT"), DOSERR_SHARING_VIOLATION);
    _lclose(held);
    EXPECT_EQ(Error("C:\\A.TXT"), 0);
}

// The rest of what OpenFile, the renames and the file calls answer is the
// contract every backend keeps (tests/contract).
TEST_F(DosFilesTest, RenamedFilesGetUpperCaseNames) {
    WriteFile(Host("c/OLD.TXT"), "old");
    EXPECT_EQ(DosRenameFile("C:\\OLD.TXT", "C:\\kept.001"), 0);
    EXPECT_EQ(ListDir(Host("c")), (std::vector<std::string>{"KEPT.001", "WINDOWS"}));
    EXPECT_EQ(ReadFile(Host("c/KEPT.001")), "old");
}

TEST_F(DosFilesTest, FreeSpaceFiguresAreSixteenBitAndCountWrites) {
    DISKFREE f;
    ASSERT_EQ(DosGetDiskFree(3, &f), 0);
    EXPECT_EQ(f.bytesPerSector, 512);
    EXPECT_LE(f.sectorsPerCluster, 64);
    EXPECT_EQ(DosGetDiskFree(17, &f), 0xFFFF);  // Q: does not exist
    EXPECT_EQ(DosGetDiskFree(0, &f), 0xFFFF);
    DISKFREE set = {100, 2, 1, 512};  // 1,024 bytes
    host::SetDiskFree('C', &set);
    OFSTRUCT of;
    HFILE h = OpenFile("C:\\BIG.BIN", &of, OF_CREATE | OF_WRITE);
    char block[700] = {};
    EXPECT_EQ(_lwrite(h, block, 700), 700);
    ASSERT_EQ(DosGetDiskFree(3, &f), 0);
    EXPECT_EQ(f.availClusters, 0);  // 324 bytes left: no whole cluster
    EXPECT_EQ(_lwrite(h, block, 700), 324);  // a short write, as a full disk gives
    _lclose(h);
    EXPECT_EQ(DosDeleteFile("C:\\BIG.BIN"), 0);
    ASSERT_EQ(DosGetDiskFree(3, &f), 0);
    EXPECT_EQ(f.availClusters, 2);
}

TEST_F(DosFilesTest, InjectedFaultsGiveRealErrors) {
    WriteFile(Host("c/F.BIN"), "abc");
    seams::InjectFault("OpenFile", 1, seams::FaultMode::Once);
    EXPECT_EQ(Error("C:\\F.BIN"), DOSERR_TOO_MANY_OPEN);
    EXPECT_EQ(Error("C:\\F.BIN"), 0);
    seams::ClearFaults();
    seams::InjectFault("", 2, seams::FaultMode::FromThenOn);
    OFSTRUCT of;
    HFILE h = OpenFile("C:\\F.BIN", &of, OF_READ);
    ASSERT_NE(h, HFILE_ERROR);
    char buf[4];
    EXPECT_EQ(_lread(h, buf, 3), UINT(HFILE_ERROR));
    EXPECT_EQ(_lclose(h), HFILE_ERROR);  // reported, yet the handle is gone
    EXPECT_EQ(host::OpenFileCount(), 0);
    EXPECT_EQ(seams::PlatformCalls(), 3u);
    EXPECT_EQ(seams::PlatformCallName(1), "_lread");
}

}  // namespace

// A fault or a standing error names a call of the seam's table; a name no
// call has (a misspelling, a kind of call it is not) ends the test rather
// than injecting nothing.
TEST(SeamNames, ANameNoCallHasIsRefused) {
    const struct {
        const char* name;
        void (*use)(const char* name);
    } cases[] = {
        {"OpenFiel", [](const char* n) { seams::InjectFault(n, 1, seams::FaultMode::Once); }},
        {"_lwrite ", [](const char* n) { seams::InjectFault(n, 1, seams::FaultMode::FromThenOn); }},
        {"image wrte", [](const char* n) { seams::InjectFault(n, 1, seams::FaultMode::Once); }},
        {"renameat3", [](const char* n) { seams::SetStandingError(n, EINVAL); }},
        {"OpenFile", [](const char* n) { seams::SetStandingError(n, EIO); }},  // no system call
        {"link", [](const char* n) { seams::SystemCallsOf(n); }},
    };
    for (const auto& c : cases)
        EXPECT_DEATH(c.use(c.name), std::string("no call is named '") + c.name + "'") << c.name;
    // Every name of the table is taken.
    for (const char* n : {"OpenFile", "AllocSelector", "image sync", "unlinkat"})
        seams::InjectFault(n, 1, seams::FaultMode::Once);
    seams::SetStandingError("linkat", 0);
    seams::ClearFaults();
}
