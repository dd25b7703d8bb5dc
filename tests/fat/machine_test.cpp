// Image drives in the machine: "a.img" in the machine folder and
// --drive LETTER=PATH, seen through the DOS services.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/host/machine/setup.h"
#include "platform/host/machine/simulated.h"
#include "platform/win16.h"
#include "tests/fat/image_tools.h"
#include "tests/support/machine_dir.h"

using namespace fattest;

namespace {

class ImageMachine : public ::testing::Test {
protected:
    void SetUp() override { fattest::Run("mkdir -p " + Quote(tmp.Path("m/c"))); }
    void TearDown() override { host::CloseMachine(); }
    bool Open(const std::vector<std::string>& drives, std::string* error) {
        host::MachineOptions options;
        options.folder = tmp.Path("m");
        options.drives = testing_support::Drives(drives);
        return host::OpenMachine(options, error);
    }
    TempDir tmp;
};

TEST_F(ImageMachine, ImageFileInTheMachineFolderIsADrive) {
    std::string image = tmp.Path("m/A.Img");
    ASSERT_TRUE(MakeImage(ImageKind{"Fat12_1440K", 1440, 0}, image));
    ASSERT_TRUE(Tools(image).CopyIn(Pattern(3000, 1), "KESTRELV.386"));
    std::string error;
    ASSERT_TRUE(Open({}, &error)) << error;

    win::FINDDATA found;
    ASSERT_EQ(win::DosFindFirst("A:\\*.*", win::FA_LABEL, &found), 0);
    EXPECT_STREQ(found.name, "KESTREL_.DSK");
    win::OFSTRUCT of;
    EXPECT_NE(win::OpenFile("A:\\kestrelv.386", &of, win::OF_EXIST), win::HFILE_ERROR);
    EXPECT_EQ(win::OpenFile("A:\\SETUP.EXE", &of, win::OF_EXIST), win::HFILE_ERROR);
    EXPECT_EQ(of.nErrCode, win::DOSERR_FILE_NOT_FOUND);
    EXPECT_EQ(win::OpenFile("A:\\NODIR\\SETUP.EXE", &of, win::OF_EXIST), win::HFILE_ERROR);
    EXPECT_EQ(of.nErrCode, win::DOSERR_PATH_NOT_FOUND);

    win::HFILE h = win::OpenFile("A:\\kesttemp.001", &of, win::OF_CREATE | win::OF_SHARE_EXCLUSIVE | win::OF_WRITE);
    ASSERT_NE(h, win::HFILE_ERROR);
    EXPECT_EQ(win::_lwrite(h, "new driver", 10), 10u);
    EXPECT_EQ(win::DosGetFileLength(h), 10);
    EXPECT_EQ(win::DosSetFileDateTime(h, DosDate(1995, 3, 1), DosTime(10, 30, 0)), 0);
    EXPECT_EQ(win::_lclose(h), 0);
    EXPECT_EQ(win::DosRenameFile("A:\\KESTRELV.386", "A:\\KESTRELV.001"), 0);
    EXPECT_EQ(win::DosRenameFile("A:\\kesttemp.001", "A:\\KESTRELV.001"), win::DOSERR_ACCESS_DENIED);
    EXPECT_EQ(win::DosRenameFile("A:\\kesttemp.001", "A:\\KESTRELV.386"), 0);
    win::DISKFREE f;
    ASSERT_EQ(win::DosGetDiskFree(1, &f), 0);
    EXPECT_EQ(f.bytesPerSector, 512);
    EXPECT_EQ(f.totalClusters, 2847);
    host::CloseMachine();

    std::vector<uint8_t> got;
    ASSERT_TRUE(Tools(image).CopyOut("KESTRELV.386", &got));
    EXPECT_EQ(std::string(got.begin(), got.end()), "new driver");
    EXPECT_NE(Tools(image).DirLine("KESTRELV.386").find("10 1995-03-01  10:30"), std::string::npos);
    ASSERT_TRUE(Tools(image).CopyOut("KESTRELV.001", &got));
    EXPECT_EQ(got, Pattern(3000, 1));
    EXPECT_TRUE(Tools(image).Clean());
}

TEST_F(ImageMachine, DriveOptionNamesAnImageOrAFolder) {
    std::string image = tmp.Path("elsewhere.ima");
    ASSERT_TRUE(MakeImage(ImageKind{"Fat12_720K", 720, 0}, image));
    fattest::Run("mkdir -p " + Quote(tmp.Path("folder")));
    std::string error;
    ASSERT_TRUE(Open({"b=" + image, "D=" + tmp.Path("folder")}, &error)) << error;
    win::FINDDATA found;
    ASSERT_EQ(win::DosFindFirst("B:\\*.*", win::FA_LABEL, &found), 0);
    EXPECT_STREQ(found.name, "KESTREL_.DSK");
    win::DISKFREE f;
    ASSERT_EQ(win::DosGetDiskFree(2, &f), 0);
    EXPECT_EQ(f.sectorsPerCluster, 2);
    EXPECT_NE(host::DriveFor('D'), nullptr);
}

TEST_F(ImageMachine, AnImageIsOneDriveAtATime) {
    std::string image = tmp.Path("m/a.img");
    ASSERT_TRUE(MakeImage(ImageKind{"Fat12_1440K", 1440, 0}, image));
    std::string error;
    EXPECT_FALSE(Open({"B=" + image}, &error));
    EXPECT_EQ(error, image + ": in use by another drive");
    // Closing the machine lets the image go.
    ASSERT_TRUE(Open({}, &error)) << error;
    EXPECT_FALSE(OpenImage(image));
    host::CloseMachine();
    EXPECT_TRUE(OpenImage(image));
    // A write-protected image may be more than one drive.
    ASSERT_EQ(fattest::Run("chmod 444 " + Quote(image)), 0);
    ASSERT_TRUE(Open({"B=" + image}, &error)) << error;
    EXPECT_NE(host::DriveFor('A'), nullptr);
    EXPECT_NE(host::DriveFor('B'), nullptr);
}

// An image file that holds no volume (blank, cut short) is a diskette DOS
// cannot read: the machine opens, says why in one line, and every call on
// that drive fails as on an unformatted diskette.
TEST_F(ImageMachine, AnImageWithoutAVolumeIsAnUnformattedDiskette) {
    std::string blank = tmp.Path("m/b.img"), cut = tmp.Path("elsewhere.img");
    fattest::Run("truncate -s 1474560 " + Quote(blank));
    ASSERT_TRUE(MakeImage(ImageKind{"Fat12_1440K", 1440, 0}, cut));
    fattest::Run("truncate -s 100000 " + Quote(cut));
    std::vector<uint8_t> blankBefore = ReadHostFile(blank), cutBefore = ReadHostFile(cut);
    std::string error;
    ASSERT_TRUE(Open({"A=" + cut}, &error)) << error;
    const std::vector<std::string>& notices = host::MachineNotices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], "drive B: " + blank +
                              ": not a FAT12 or FAT16 volume: bad bytes per sector 0 (it answers as an unformatted diskette)");
    EXPECT_EQ(notices[1], "drive A: " + cut +
                              ": image is 100000 bytes, its volume 1474560 (it answers as an unformatted diskette)");
    win::SetErrorMode(win::SEM_FAILCRITICALERRORS);
    const win::WORD kGeneralFailure = 0x1F;
    for (const char* drive : {"A:", "B:"}) {
        SCOPED_TRACE(drive);
        std::string root = drive;
        win::FINDDATA found;
        EXPECT_EQ(win::DosFindFirst((root + "\\*.*").c_str(), win::FA_LABEL, &found), kGeneralFailure);
        win::OFSTRUCT of;
        EXPECT_EQ(win::OpenFile((root + "\\KESTRELV.386").c_str(), &of, win::OF_EXIST), win::HFILE_ERROR);
        EXPECT_EQ(of.nErrCode, kGeneralFailure);
        EXPECT_EQ(win::OpenFile((root + "\\KESTTEMP.001").c_str(), &of, win::OF_CREATE | win::OF_WRITE),
                  win::HFILE_ERROR);
        EXPECT_EQ(of.nErrCode, kGeneralFailure);
        win::DISKFREE f;
        EXPECT_NE(win::DosGetDiskFree(win::BYTE(root[0] - 'A' + 1), &f), 0);
        EXPECT_EQ(win::DosDeleteFile((root + "\\SETUP.EXE").c_str()), kGeneralFailure);
        EXPECT_EQ(win::DosRenameFile((root + "\\A.TXT").c_str(), (root + "\\B.TXT").c_str()), kGeneralFailure);
    }
    host::CloseMachine();
    EXPECT_EQ(ReadHostFile(blank), blankBefore);
    EXPECT_EQ(ReadHostFile(cut), cutBefore);
    // A drive that names no file at all is still a bad option.
    EXPECT_FALSE(Open({"A=" + tmp.Path("nothing.img")}, &error));
    EXPECT_NE(error.find("nothing.img"), std::string::npos) << error;
}

}  // namespace
