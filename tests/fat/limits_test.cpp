// Where the disk ends: a full disk gives short writes, a full root refuses
// new files, a full subdirectory grows, and images that are not FAT12 or
// FAT16 are refused.
#include <gtest/gtest.h>

#include "platform/host/drives/fat/image_drive.h"
#include "tests/fat/image_tools.h"

using namespace fattest;

namespace {

class ImageLimits : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(MakeImage(ImageKind{"Fat12_1440K", 1440, 0}, image)); }
    void ExpectClean() { tools.ExpectClean(); }
    TempDir tmp;
    std::string image = tmp.Path("disk.img");
    Tools tools{image};
};

TEST_F(ImageLimits, FullDiskGivesShortWrites) {
    // The tools fill the disk but for two clusters.
    long long free = tools.FreeBytes();
    ASSERT_TRUE(tools.CopyIn(Pattern(size_t(free - 1024), 1), "FILLER.BIN"));
    std::unique_ptr<host::Drive> drive = OpenImage(image);
    std::vector<uint8_t> data = Pattern(4096, 2);
    std::unique_ptr<host::DriveFile> f;
    ASSERT_EQ(drive->Open(P("LAST.BIN"), host::OpenMode::Create, &f), 0);
    EXPECT_EQ(f->Write(data.data(), 100), 100);
    EXPECT_EQ(f->Write(data.data() + 100, 3996), 924);
    EXPECT_EQ(f->Write(data.data(), 10), 0);
    win::DISKFREE figures;
    ASSERT_EQ(drive->DiskFree(&figures), 0);
    EXPECT_EQ(figures.availClusters, 0);
    ASSERT_EQ(f->Close(), 0);
    // No room for an empty file's data, but for its entry.
    EXPECT_EQ(WriteFile(*drive, "EMPTY.BIN", {}), 0);
    EXPECT_EQ(WriteFile(*drive, "MORE.BIN", data), 0xFFFF);
    drive.reset();
    std::vector<uint8_t> got;
    ASSERT_TRUE(tools.CopyOut("LAST.BIN", &got));
    EXPECT_EQ(got, std::vector<uint8_t>(data.begin(), data.begin() + 1024));
    ASSERT_TRUE(tools.CopyOut("MORE.BIN", &got));
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(tools.FreeBytes(), 0);
    ExpectClean();
}

TEST_F(ImageLimits, MtoolsFillsTheDiskThenNothingFits) {
    // mcopy a file bigger than the disk: what it leaves is a full disk.
    long long free = tools.FreeBytes();
    for (int i = 0; tools.FreeBytes() > 0 && i < 4; ++i)
        tools.CopyIn(Pattern(size_t(free / 3), unsigned(i)), "FILL" + std::to_string(i) + ".BIN");
    ASSERT_EQ(tools.FreeBytes(), 0);
    std::unique_ptr<host::Drive> drive = OpenImage(image);
    std::unique_ptr<host::DriveFile> f;
    ASSERT_EQ(drive->Open(P("NEW.BIN"), host::OpenMode::Create, &f), 0);
    EXPECT_EQ(f->Write("abc", 3), 0);
    ASSERT_EQ(f->Close(), 0);
    drive.reset();
    ExpectClean();
}

TEST_F(ImageLimits, RootDirectoryHasAFixedSize) {
    std::unique_ptr<host::Drive> drive = OpenImage(image);
    // 224 entries, one of them the label.
    for (int i = 0; i < 223; ++i) ASSERT_EQ(WriteFile(*drive, "F" + std::to_string(i) + ".TXT", {'x'}), 0) << i;
    EXPECT_EQ(WriteFile(*drive, "ONEMORE.TXT", {'x'}), win::DOSERR_ACCESS_DENIED);
    // A deleted entry is free again.
    ASSERT_EQ(drive->Delete(P("F7.TXT")), 0);
    EXPECT_EQ(WriteFile(*drive, "ONEMORE.TXT", {'y'}), 0);
    drive.reset();
    std::vector<uint8_t> got;
    ASSERT_TRUE(tools.CopyOut("ONEMORE.TXT", &got));
    EXPECT_EQ(got, std::vector<uint8_t>{'y'});
    ExpectClean();
}

TEST_F(ImageLimits, SubdirectoryGrowsByClusters) {
    ASSERT_TRUE(tools.MakeDir("SUB"));
    ASSERT_TRUE(tools.MakeDir("SUB/DEEPER"));
    std::unique_ptr<host::Drive> drive = OpenImage(image);
    // 16 entries a cluster: 100 files take seven clusters.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(WriteFile(*drive, "SUB\\DEEPER\\F" + std::to_string(i) + ".BIN", Pattern(size_t(i * 37), unsigned(i))), 0);
    ASSERT_EQ(drive->Rename(P("SUB\\DEEPER\\F5.BIN"), P("F5.BIN")), 0);
    drive.reset();
    for (int i = 0; i < 100; i += 11) {
        std::vector<uint8_t> got;
        ASSERT_TRUE(tools.CopyOut(i == 5 ? "F5.BIN" : "SUB/DEEPER/F" + std::to_string(i) + ".BIN", &got)) << i;
        EXPECT_EQ(got, Pattern(size_t(i * 37), unsigned(i))) << i;
    }
    std::string listing;
    fattest::Run("mdir -i " + Quote(image) + " ::SUB/DEEPER", &listing);
    EXPECT_NE(listing.find(" 101 files"), std::string::npos) << listing;
    ExpectClean();
}

TEST_F(ImageLimits, ImagesThatAreNotFat12OrFat16AreRefused) {
    struct Case {
        const char* name;
        std::string make;  // shell command making IMG
        const char* why;
    } cases[] = {
        {"zeros", "truncate -s 1474560 IMG", "bad bytes per sector"},
        {"fat32", "truncate -s 40M IMG && " KESTREL_MKFS_FAT " -F 32 IMG", "FAT32"},
        {"cut short", "mformat -C -f 1440 -i IMG :: && truncate -s 100000 IMG", "bytes, its volume"},
        {"tiny", "printf abc > IMG", "too small"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string path = tmp.Path(std::string(k.name) + ".img"), make = k.make;
        for (size_t at; (at = make.find("IMG")) != std::string::npos;) make.replace(at, 3, Quote(path));
        ASSERT_EQ(fattest::Run(make), 0);
        std::string error;
        EXPECT_FALSE(host::MakeImageDrive(path, 0, 'A', &error));
        EXPECT_EQ(error.find(path + ": "), 0u) << error;
        EXPECT_NE(error.find(k.why), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    std::string error;
    EXPECT_FALSE(host::MakeImageDrive(tmp.Path("missing.img"), 0, 'A', &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace

namespace {

// Images damaged at random in their FAT, directories and BPB: every service
// gives an answer (no crash, no read outside the image's structures under
// the sanitizers), and a chain that leaves the data area or loops is a read
// fault rather than a wrong file.
TEST(ImageDamage, EveryServiceAnswersOnADamagedImage) {
    TempDir tmp;
    std::string templ = tmp.Path("template.img"), image = tmp.Path("disk.img");
    ASSERT_TRUE(MakeImage(ImageKind{"Fat12_720K", 720, 0}, templ));
    Tools t(templ);
    ASSERT_TRUE(t.CopyIn(Pattern(5000, 1), "A.TXT"));
    ASSERT_TRUE(t.MakeDir("SUB"));
    ASSERT_TRUE(t.CopyIn(Pattern(3000, 2), "SUB/B.TXT"));
    std::vector<uint8_t> clean = ReadHostFile(templ);
    // 720 KB: boot sector, two FATs of 3 sectors, 7 root sectors, then data.
    const size_t structures = (1 + 6 + 7) * 512 + 4 * 1024;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<uint8_t> bytes = clean, noise = Pattern(64, seed);
        for (size_t k = 0; k + 1 < noise.size(); k += 2)
            bytes[512 + (noise[k] * 251u + noise[k + 1] * 7u + seed * 13u) % (structures - 512)] = noise[k + 1];
        // One seed in three damages the BPB as well: refused, or served.
        if (seed % 3 == 0) bytes[11 + noise[0] % 27] = noise[1];
        WriteHostFile(image, bytes);
        std::string error;
        std::unique_ptr<host::Drive> drive = host::MakeImageDrive(image, 0, 'A', &error);
        if (!drive) {
            EXPECT_EQ(seed % 3, 0u) << error;
            continue;
        }
        std::vector<uint8_t> got;
        for (const char* path : {"A.TXT", "SUB\\B.TXT"}) ReadFile(*drive, path, &got);
        WriteFile(*drive, "SUB\\NEW.TXT", Pattern(3000, seed));
        WriteFile(*drive, "A.TXT", Pattern(700, seed));
        drive->Rename(P("SUB\\B.TXT"), P("C.TXT"));
        drive->Delete(P("C.TXT"));
        ReadFile(*drive, "SUB\\NEW.TXT", &got);
        std::string label;
        drive->Label(&label);
        win::DISKFREE f;
        EXPECT_EQ(drive->DiskFree(&f), 0);
    }
}

}  // namespace
