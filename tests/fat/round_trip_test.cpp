// Every geometry: files the tools wrote are read, files the drive wrote are
// read by the tools byte for byte with their dates and times, and fsck.fat
// finds nothing to mend.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/fat/image_tools.h"

using namespace fattest;

namespace {

class ImageRoundTrip : public ::testing::TestWithParam<ImageKind> {
protected:
    TempDir tmp;
    std::string image = tmp.Path("disk.img");
    Tools tools{image};
};

TEST_P(ImageRoundTrip, ToolsAndDriveReadEachOthersFiles) {
    ASSERT_TRUE(MakeImage(GetParam(), image));
    std::vector<uint8_t> old = Pattern(GetParam().floppyKb == 160 ? 30000 : 70000, 1), inSub = Pattern(3000, 2);
    ASSERT_TRUE(tools.CopyIn(old, "OLD.BIN"));
    ASSERT_TRUE(tools.MakeDir("SUB"));
    ASSERT_TRUE(tools.CopyIn(inSub, "SUB/IN.TXT"));
    long long freeBefore = tools.FreeBytes();

    std::unique_ptr<host::Drive> drive = OpenImage(image);
    ASSERT_TRUE(drive);
    std::string label;
    ASSERT_EQ(drive->Label(&label), 0);
    EXPECT_EQ(label, "KESTREL_DSK");
    win::DISKFREE f;
    ASSERT_EQ(drive->DiskFree(&f), 0);
    long long cluster = (long long)f.sectorsPerCluster * f.bytesPerSector;
    EXPECT_EQ(f.availClusters * cluster, freeBefore);
    EXPECT_GT(f.totalClusters, f.availClusters);

    std::vector<uint8_t> got;
    ASSERT_EQ(ReadFile(*drive, "OLD.BIN", &got), 0);
    EXPECT_EQ(got, old);
    ASSERT_EQ(ReadFile(*drive, "SUB\\IN.TXT", &got), 0);
    EXPECT_EQ(got, inSub);

    // A file over many clusters, written in pieces that straddle them.
    std::vector<uint8_t> fresh = Pattern(size_t(std::min<long long>(300001, freeBefore * 2 / 3)), 3);
    ASSERT_EQ(WriteFile(*drive, "NEW.BIN", fresh, 1000, true, DosDate(1994, 7, 15), DosTime(13, 45, 58)), 0);
    std::vector<uint8_t> small = Pattern(10, 4);
    ASSERT_EQ(WriteFile(*drive, "SUB\\NEW.TXT", small, 4096, true, DosDate(2001, 12, 31), DosTime(23, 59, 0)), 0);
    // Date and time by handle on a file opened for reading.
    std::unique_ptr<host::DriveFile> h;
    ASSERT_EQ(drive->Open(P("OLD.BIN"), host::OpenMode::Read, &h), 0);
    ASSERT_EQ(h->SetDateTime(DosDate(1993, 1, 2), DosTime(3, 4, 6)), 0);
    ASSERT_EQ(h->Close(), 0);

    ASSERT_EQ(drive->DiskFree(&f), 0);
    long long used = (long long)((fresh.size() + cluster - 1) / cluster + 1) * cluster;
    EXPECT_EQ(f.availClusters * cluster, freeBefore - used);
    drive.reset();

    ASSERT_TRUE(tools.CopyOut("NEW.BIN", &got));
    EXPECT_EQ(got, fresh);
    ASSERT_TRUE(tools.CopyOut("SUB/NEW.TXT", &got));
    EXPECT_EQ(got, small);
    ASSERT_TRUE(tools.CopyOut("OLD.BIN", &got));
    EXPECT_EQ(got, old);
    EXPECT_NE(tools.DirLine("NEW.BIN").find(std::to_string(fresh.size()) + " 1994-07-15  13:45"), std::string::npos)
        << tools.DirLine("NEW.BIN");
    EXPECT_NE(tools.DirLine("SUB/NEW.TXT").find("10 2001-12-31  23:59"), std::string::npos)
        << tools.DirLine("SUB/NEW.TXT");
    EXPECT_NE(tools.DirLine("OLD.BIN").find(std::to_string(old.size()) + " 1993-01-02   3:04"), std::string::npos)
        << tools.DirLine("OLD.BIN");
    EXPECT_EQ(tools.FreeBytes(), freeBefore - used);
    std::string report;
    EXPECT_TRUE(tools.Clean(&report)) << report;
}

INSTANTIATE_TEST_SUITE_P(Geometries, ImageRoundTrip,
                         ::testing::Values(ImageKind{"Fat12_160K", 160, 0}, ImageKind{"Fat12_180K", 180, 0},
                                           ImageKind{"Fat12_320K", 320, 0}, ImageKind{"Fat12_360K", 360, 0},
                                           ImageKind{"Fat12_720K", 720, 0}, ImageKind{"Fat12_1200K", 1200, 0},
                                           ImageKind{"Fat12_1440K", 1440, 0}, ImageKind{"Fat12_2880K", 2880, 0},
                                           ImageKind{"Fat16_16M", 0, 16}, ImageKind{"Fat16_32M", 0, 32}),
                         [](const ::testing::TestParamInfo<ImageKind>& info) { return info.param.name; });

}  // namespace
