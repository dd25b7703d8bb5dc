// The DOS file services on a 1.44 MB image: their DOS error codes, delete,
// rename that never replaces, truncation, long names, write protection.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "tests/fat/image_tools.h"

using namespace fattest;

namespace {

// Each test starts from a fresh image filled by mtools and opened as a drive. Tests close the
// drive before mtools or fsck.fat looks at the image or the file is changed by hand, and open it
// again when they need it.
class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Some tests call SetUp again in the middle, so a drive still open on the old image has to
        // go before the image is made anew.
        drive.reset();
        ASSERT_TRUE(MakeImage(ImageKind{"Fat12_1440K", 1440, 0}, image));
        ASSERT_TRUE(tools.CopyIn(a, "A.TXT"));
        ASSERT_TRUE(tools.CopyIn(b, "B.TXT"));
        ASSERT_TRUE(tools.MakeDir("SUB"));
        ASSERT_TRUE(tools.CopyIn(c, "SUB/C.TXT"));
        std::string host = tmp.Path("Long name of a file.txt");
        WriteHostFile(host, longNamed);
        // The name does not fit 8.3, so the file gets a long name and the short alias
        // LONGNA~1.TXT, by which the tests reach it.
        ASSERT_TRUE(tools.CopyIn(host, ""));
        drive = OpenImage(image);
        ASSERT_TRUE(drive);
    }
    std::vector<uint8_t> Contents(const std::string& toolsPath) {
        std::vector<uint8_t> bytes;
        // A failed copy gives a single question mark, which matches none of the expected contents,
        // so it cannot pass for a file that was read.
        if (!tools.CopyOut(toolsPath, &bytes)) bytes = {'?'};
        return bytes;
    }
    long long AvailBytes() {
        win::DISKFREE f;
        EXPECT_EQ(drive->DiskFree(&f), 0);
        // The first factor is widened so that the whole product is computed in that type, whatever
        // the width of the fields.
        return (long long)f.availClusters * f.sectorsPerCluster * f.bytesPerSector;
    }
    void ExpectClean() { tools.ExpectClean(); }

    // The order of these members matters: image needs tmp and tools needs image when they are
    // built, and on destruction the drive closes before the directory goes.
    TempDir tmp;
    std::string image = tmp.Path("disk.img");
    Tools tools{image};
    std::unique_ptr<host::Drive> drive;
    // Each pattern has its own length and seed, so contents that end up under the wrong name are
    // noticed. In 512-byte clusters they take 10, 2, 3 and 2.
    std::vector<uint8_t> a = Pattern(5000, 1), b = Pattern(700, 2), c = Pattern(1500, 3), longNamed = Pattern(900, 4);
};

TEST_F(ImageFiles, LookupErrorsAreDosCodes) {
    struct Case {
        const char* path;
        // The expected DOS codes: 0 is success, 2 file not found, 3 path not found and 5 access
        // denied.
        win::WORD open, remove, create;
    } cases[] = {
        {"A.TXT", 0, 0, 0},
        {"SUB\\C.TXT", 0, 0, 0},
        {"NOPE.TXT", 2, 2, 0},
        {"NODIR\\A.TXT", 3, 3, 3},
        {"A.TXT\\X.TXT", 3, 3, 3},  // a file is no directory
        {"SUB", 5, 5, 5},           // a directory is no file
        {"LONGNA~1.TXT", 0, 0, 0},  // the short name of a long-named file
    };
    // Opening for reading changes nothing, so this loop can use one image for all paths.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        std::unique_ptr<host::DriveFile> f;
        EXPECT_EQ(drive->Open(P(k.path), host::OpenMode::Read, &f), k.open);
        if (f) f->Close();
    }
    // The same paths again, each on the image as it was.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        TearDown();
        SetUp();
        EXPECT_EQ(drive->Delete(P(k.path)), k.remove);
        std::unique_ptr<host::DriveFile> f;
        // The create follows the delete on the same image, so for A.TXT it makes a new file under
        // a name just freed. NOPE.TXT shows the difference between the two calls: the delete fails
        // with 2, the create succeeds.
        EXPECT_EQ(drive->Open(P(k.path), host::OpenMode::Create, &f), k.create);
        if (f) {
            EXPECT_EQ(f->Close(), 0);
        }
        drive.reset();
        ExpectClean();
    }
}

TEST_F(ImageFiles, NamesOnDiskMatchWhateverTheirCase) {
    drive.reset();
    std::vector<uint8_t> bytes = ReadHostFile(image);
    // The root directory takes sectors 19 to 32 on this format: one boot sector and two FATs of 9
    // sectors come before it, and its 224 entries of 32 bytes fill 14 sectors.
    std::string root(bytes.begin() + 19 * 512, bytes.begin() + 33 * 512);
    size_t at = root.find("B       TXT");
    ASSERT_NE(at, std::string::npos);
    // Only the 11 name bytes of the entry are overwritten, so its attributes, first cluster and
    // size still lead to the same data.
    std::memcpy(bytes.data() + 19 * 512 + at, "b       txt", 11);
    WriteHostFile(image, bytes);
    drive = OpenImage(image);
    std::vector<uint8_t> got;
    EXPECT_EQ(ReadFile(*drive, "B.TXT", &got), 0);
    EXPECT_EQ(got, b);
    // The lower-case entry also has to count as an existing target, or the directory would end up
    // with two entries for one name.
    EXPECT_EQ(drive->Rename(P("A.TXT"), P("B.TXT")), win::DOSERR_ACCESS_DENIED);
}

TEST_F(ImageFiles, DeleteFreesTheChainAndTheLongName) {
    long long before = AvailBytes();
    ASSERT_EQ(drive->Delete(P("A.TXT")), 0);
    ASSERT_EQ(drive->Delete(P("LONGNA~1.TXT")), 0);
    std::unique_ptr<host::DriveFile> f;
    EXPECT_EQ(drive->Open(P("A.TXT"), host::OpenMode::Read, &f), 2);
    EXPECT_EQ(drive->Delete(P("A.TXT")), 2);
    // Space comes back in whole clusters: 5000 bytes held 10 of them, 5120 bytes, and 900 bytes
    // held 2, 1024 bytes.
    EXPECT_EQ(AvailBytes(), before + 5120 + 1024);
    drive.reset();
    std::string listing;
    fattest::Run("mdir -i " + Quote(image) + " ::", &listing);
    EXPECT_EQ(listing.find("A        TXT"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Long name"), std::string::npos) << listing;
    EXPECT_EQ(Contents("B.TXT"), b);
    // mtools must find the same free space in the image as the drive reported, which shows that
    // the freed chains reached the disk.
    EXPECT_EQ(tools.FreeBytes(), before + 5120 + 1024);
    ExpectClean();
}

TEST_F(ImageFiles, RenameNeverReplaces) {
    struct Case {
        const char* from;
        const char* to;
        win::WORD error;
        const char* after;  // where a's bytes are afterwards (tools' path)
    } cases[] = {
        {"A.TXT", "D.TXT", 0, "D.TXT"},
        {"A.TXT", "SUB\\A.TXT", 0, "SUB/A.TXT"},   // into another directory
        {"A.TXT", "B.TXT", 5, "A.TXT"},            // the target exists
        {"A.TXT", "A.TXT", 5, "A.TXT"},
        {"A.TXT", "SUB", 5, "A.TXT"},              // a directory has the name
        {"A.TXT", "SUB\\C.TXT", 5, "A.TXT"},
        {"NOPE.TXT", "D.TXT", 2, "A.TXT"},
        {"NODIR\\A.TXT", "D.TXT", 3, "A.TXT"},
        {"A.TXT", "NODIR\\D.TXT", 3, "A.TXT"},
        {"SUB", "SUB2", 0, "A.TXT"},               // a directory, within its parent
        {"SUB", "B.TXT", 5, "A.TXT"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.from) + " -> " + k.to);
        // Every case starts from a new image, since a rename that succeeds would change what the
        // later ones find.
        TearDown();
        SetUp();
        EXPECT_EQ(drive->Rename(P(k.from), P(k.to)), k.error);
        drive.reset();
        EXPECT_EQ(Contents(k.after), a);
        EXPECT_EQ(Contents("B.TXT"), b);
        // C.TXT moves along only when its directory was renamed, so the path depends on both the
        // source and the expected result.
        EXPECT_EQ(Contents(std::string(k.from) == "SUB" && !k.error ? "SUB2/C.TXT" : "SUB/C.TXT"), c);
        ExpectClean();
    }
}

TEST_F(ImageFiles, RenameOfALongNamedFileDropsTheLongName) {
    ASSERT_EQ(drive->Rename(P("LONGNA~1.TXT"), P("SHORT.TXT")), 0);
    // The second rename moves the file to another directory after the first has already replaced
    // its name in the root.
    ASSERT_EQ(drive->Rename(P("SHORT.TXT"), P("SUB\\SHORT.TXT")), 0);
    drive.reset();
    EXPECT_EQ(Contents("SUB/SHORT.TXT"), longNamed);
    ExpectClean();
}

TEST_F(ImageFiles, CreateEmptiesAnExistingFile) {
    std::vector<uint8_t> big = Pattern(100000, 5), now = Pattern(10, 6);
    long long before = AvailBytes();
    drive.reset();
    ASSERT_TRUE(tools.CopyIn(big, "BIG.BIN"));
    drive = OpenImage(image);
    long long withBig = AvailBytes();
    // 100000 bytes need 196 clusters of 512, as 195 hold only 99840, and 196 times 512 is 100352.
    EXPECT_EQ(before - withBig, 100352);
    std::unique_ptr<host::DriveFile> f;
    ASSERT_EQ(drive->Open(P("BIG.BIN"), host::OpenMode::Create, &f), 0);
    EXPECT_EQ(f->Length(), 0);
    EXPECT_EQ(AvailBytes(), before);  // freed at once, as DOS does
    ASSERT_EQ(f->Write(now.data(), now.size()), 10);
    ASSERT_EQ(f->Close(), 0);
    // The ten new bytes take one whole cluster.
    EXPECT_EQ(AvailBytes(), before - 512);
    drive.reset();
    EXPECT_EQ(Contents("BIG.BIN"), now);
    ExpectClean();
}

TEST_F(ImageFiles, SeekPastTheEndAndZeroLengthWrites) {
    std::unique_ptr<host::DriveFile> f;
    ASSERT_EQ(drive->Open(P("GAP.BIN"), host::OpenMode::Create, &f), 0);
    ASSERT_EQ(f->Write("ab", 2), 2);
    // A seek past the end is accepted; the write that follows makes the file 1002 bytes long, with
    // zeros from offset 2 to 999.
    ASSERT_EQ(f->Seek(1000, 0), 1000);
    ASSERT_EQ(f->Write("cd", 2), 2);
    EXPECT_EQ(f->Length(), 1002);
    // The second argument gives the origin: 0 the start, 1 the current position, 2 the end. So
    // this lands on 1002 - 2 = 1000, while the next one would reach -1000 and is refused.
    EXPECT_EQ(f->Seek(-2, 2), 1000);
    EXPECT_EQ(f->Seek(-2000, 1), -1);
    ASSERT_EQ(f->Seek(600, 0), 600);
    // The cut from 1002 to 600 drops the bytes written at 1000, which is why the expected contents
    // are two letters followed by zeros.
    ASSERT_EQ(f->Write("", 0), 0);  // DOS: sets the length to the position
    EXPECT_EQ(f->Length(), 600);
    EXPECT_EQ(f->Read(nullptr, 0), -1);  // a file created for writing
    ASSERT_EQ(f->Close(), 0);
    drive.reset();
    std::vector<uint8_t> want(600, 0);
    want[0] = 'a';
    want[1] = 'b';
    EXPECT_EQ(Contents("GAP.BIN"), want);
    ExpectClean();
}

TEST_F(ImageFiles, OpenFilesAreNotPulledAway) {
    std::unique_ptr<host::DriveFile> f;
    ASSERT_EQ(drive->Open(P("A.TXT"), host::OpenMode::Read, &f), 0);
    // The open handle, though only for reading, blocks every call that would remove, rename or
    // empty the file. The full read below shows that the refused calls left its data alone.
    EXPECT_EQ(drive->Delete(P("A.TXT")), win::DOSERR_SHARING_VIOLATION);
    EXPECT_EQ(drive->Rename(P("A.TXT"), P("D.TXT")), win::DOSERR_SHARING_VIOLATION);
    std::unique_ptr<host::DriveFile> g;
    EXPECT_EQ(drive->Open(P("A.TXT"), host::OpenMode::Create, &g), win::DOSERR_SHARING_VIOLATION);
    std::vector<uint8_t> got(a.size());
    // More is asked for than the file holds, and the read stops at the end with the 5000 bytes
    // there are.
    EXPECT_EQ(f->Read(got.data(), 6000), 5000);
    EXPECT_EQ(got, a);
    ASSERT_EQ(f->Close(), 0);
    EXPECT_EQ(drive->Delete(P("A.TXT")), 0);
}

TEST_F(ImageFiles, ReadOnlyImageIsAWriteProtectedDiskette) {
    drive.reset();
    // The mode is changed while no drive is open, and the next OpenImage still succeeds on the
    // read-only file.
    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    std::vector<uint8_t> before = ReadHostFile(image);
    drive = OpenImage(image);
    ASSERT_TRUE(drive);
    std::unique_ptr<host::DriveFile> f;
    EXPECT_EQ(drive->Open(P("NEW.TXT"), host::OpenMode::Create, &f), win::DOSERR_WRITE_PROTECT);
    EXPECT_EQ(drive->Open(P("A.TXT"), host::OpenMode::Create, &f), win::DOSERR_WRITE_PROTECT);
    EXPECT_EQ(drive->Open(P("NODIR\\NEW.TXT"), host::OpenMode::Create, &f), 3);  // the path is looked at first
    EXPECT_EQ(drive->Delete(P("A.TXT")), win::DOSERR_WRITE_PROTECT);
    // Lookup errors come before write protection: a missing file is still 2, and a rename onto an
    // existing name is still 5.
    EXPECT_EQ(drive->Delete(P("NOPE.TXT")), 2);
    EXPECT_EQ(drive->Rename(P("A.TXT"), P("D.TXT")), win::DOSERR_WRITE_PROTECT);
    EXPECT_EQ(drive->Rename(P("A.TXT"), P("B.TXT")), 5);
    std::vector<uint8_t> got;
    EXPECT_EQ(ReadFile(*drive, "A.TXT", &got), 0);
    EXPECT_EQ(got, a);
    ASSERT_EQ(drive->Open(P("A.TXT"), host::OpenMode::Read, &f), 0);
    EXPECT_EQ(f->Write("x", 1), -1);
    EXPECT_EQ(f->SetDateTime(DosDate(1999, 1, 1), 0), win::DOSERR_WRITE_PROTECT);
    EXPECT_EQ(f->Close(), 0);
    std::string label;
    EXPECT_EQ(drive->Label(&label), 0);
    drive.reset();
    EXPECT_EQ(ReadHostFile(image), before);
}

// As DOS: the label is the root directory's label entry; the boot sector's
// copy is never looked at.
TEST_F(ImageFiles, LabelOnlyFromTheRootDirectory) {
    std::string label;
    ASSERT_EQ(drive->Label(&label), 0);
    EXPECT_EQ(label, "KESTREL_DSK");
    drive.reset();
    // A root label of its own, whatever the boot sector says.
    ASSERT_EQ(fattest::Run("mlabel -N 12345678 -i " + Quote(image) + " ::OTHER"), 0);
    std::vector<uint8_t> bytes = ReadHostFile(image);
    // The boot sector keeps its label copy at offset 43, as 11 bytes padded with spaces. It is
    // made to differ from the root's label so that the result shows which one was read.
    std::memcpy(bytes.data() + 43, "BOOTLABEL  ", 11);
    WriteHostFile(image, bytes);
    drive = OpenImage(image);
    ASSERT_EQ(drive->Label(&label), 0);
    EXPECT_EQ(label, "OTHER");
    drive.reset();
    // The root's label entry deleted (E5; it is the first entry at 2600h),
    // the boot sector still naming KESTREL_DSK: no label.
    bytes = ReadHostFile(image);
    // 0x2600 is sector 19, the start of the root directory. The twelfth byte compared is the
    // attribute, where 8 marks a volume label, so the test knows it deletes the right entry.
    ASSERT_EQ(std::memcmp(bytes.data() + 0x2600, "OTHER      \x08", 12), 0);
    bytes[0x2600] = 0xE5;
    std::memcpy(bytes.data() + 43, "KESTREL_DSK", 11);
    WriteHostFile(image, bytes);
    drive = OpenImage(image);
    EXPECT_EQ(drive->Label(&label), win::DOSERR_NO_MORE_FILES);
    drive.reset();
    // mlabel -c clears the root's entry but leaves the boot sector's copy.
    ASSERT_TRUE(MakeImage(ImageKind{"Fat12_1440K", 1440, 0}, image));
    ASSERT_EQ(fattest::Run("mlabel -c -i " + Quote(image) + " ::"), 0);
    bytes = ReadHostFile(image);
    // The boot sector is given a label by hand, so a drive that fell back on it would return a
    // name instead of the error.
    std::memcpy(bytes.data() + 43, "KESTREL_DSK", 11);
    WriteHostFile(image, bytes);
    drive = OpenImage(image);
    EXPECT_EQ(drive->Label(&label), win::DOSERR_NO_MORE_FILES);
}

}  // namespace
