// The FAT check before a volume's first change, on images damaged by hand,
// set beside fsck.fat's verdict and mtools' reading of the same files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "platform/host/drives/disk/file_device.h"
#include "platform/host/drives/fat/boot_sector.h"
#include "platform/host/drives/fat/check.h"
#include "platform/host/drives/fat/image_drive.h"
#include "tests/fat/image_tools.h"
#include "tests/support/diskette.h"

using namespace fattest;
using testing_support::Fat12Image;

namespace {

// The clusters fsck.fat would give back ("Reclaimed 40 unused clusters").
uint32_t ReclaimedClusters(const std::string& report) {
    size_t at = report.find("Reclaimed ");
    return at == std::string::npos ? 0 : uint32_t(std::stoul(report.substr(at + 10)));
}

struct Case {
    const char* name;
    std::function<void(Fat12Image&)> damage;
    const char* problem;  // null: the volume is sound
    bool fsckClean;
    uint32_t lost;  // of a sound volume
    std::vector<std::string> unreadable;  // files our drive refuses to read
};

TEST(FatCheck, DamagedVolumesAreNeverWrittenAndAgreeWithFsck) {
    TempDir tmp;
    const std::string image = tmp.Path("disk.img");
    const std::vector<uint8_t> a = Pattern(5000, 1), b = Pattern(3000, 2), c = Pattern(700, 3);
    ASSERT_TRUE(MakeImage(ImageKind{"Fat12_1440K", 1440, 0}, image));
    Tools tools(image);
    ASSERT_TRUE(tools.CopyIn(a, "A.TXT"));
    ASSERT_TRUE(tools.CopyIn(b, "B.TXT"));
    ASSERT_TRUE(tools.MakeDir("SUB"));
    ASSERT_TRUE(tools.CopyIn(c, "SUB/C.TXT"));
    const std::vector<uint8_t> sound = ReadHostFile(image);
    // mtools lays them out from cluster 2: A.TXT 2-11, B.TXT 12-17, SUB 18, SUB\C.TXT 19-20.
    ASSERT_EQ(Fat12Image(sound).Chain("A.TXT"), (std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    ASSERT_EQ(Fat12Image(sound).FirstCluster("SUB\\C.TXT"), 19u);

    const Case cases[] = {
        {"sound", [](Fat12Image&) {}, nullptr, true, 0, {}},
        {"two files cross-linked", [](Fat12Image& f) { f.SetNext(13, 6); }, "A.TXT and B.TXT share cluster 6", false, 0,
         {}},
        {"a chain past the volume", [](Fat12Image& f) { f.SetNext(4, 3000); },
         "A.TXT: its chain runs past the volume (cluster 3000)", false, 0, {"A.TXT"}},
        {"a chain into a free cluster", [](Fat12Image& f) { f.SetNext(4, 2000); },
         "A.TXT: its chain runs into the free cluster 2000", false, 0, {"A.TXT"}},
        // (fsck.fat stops with an internal error on this one.)
        {"a chain into a bad cluster", [](Fat12Image& f) { f.SetNext(4, 0xFF7); },
         "A.TXT: its chain runs into the bad cluster 4", false, 0, {"A.TXT"}},
        {"a chain that loops", [](Fat12Image& f) { f.SetNext(11, 2); }, "A.TXT: its chain loops at cluster 2", false, 0,
         {"A.TXT"}},
        {"a size past its chain", [](Fat12Image& f) { f.SetSize("A.TXT", 6000); },
         "A.TXT: 6000 bytes in a chain of 10 clusters", false, 0, {"A.TXT"}},
        // What a writer killed before it set the length leaves (DOS's own
        // too): fsck.fat cuts the chain; freeing the file frees it whole.
        {"a chain past its size", [](Fat12Image& f) { f.SetSize("A.TXT", 1000); }, nullptr, false, 0, {}},
        {"an empty file with clusters", [](Fat12Image& f) { f.SetSize("B.TXT", 0); }, nullptr, false, 0, {}},
        {"a file of a subdirectory in another's chain", [](Fat12Image& f) { f.SetFirstCluster("SUB\\C.TXT", 5); },
         "A.TXT and SUB\\C.TXT share cluster 5", false, 0, {}},
        {"a directory's chain into a free cluster", [](Fat12Image& f) { f.SetNext(18, 2000); },
         "SUB: its chain runs into the free cluster 2000", false, 0, {"SUB\\C.TXT"}},
        // fsck.fat reclaims a cluster no chain reaches; writing cannot make it worse.
        {"a lost cluster", [](Fat12Image& f) { f.SetNext(2000, 0xFFF); }, nullptr, false, 1, {}},
        {"a lost chain", [](Fat12Image& f) {
             for (uint32_t c = 2000; c < 2039; ++c) f.SetNext(c, c + 1);
             f.SetNext(2039, 0xFFF);
         }, nullptr, false, 40, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fat12Image damaged(sound);
        k.damage(damaged);
        WriteHostFile(image, damaged.bytes);
        std::string report;
        EXPECT_EQ(tools.Clean(&report), k.fsckClean) << report;
        if (!k.problem) {
            EXPECT_EQ(k.lost, ReclaimedClusters(report)) << report;
        }

        std::string error;
        auto file = std::make_shared<host::disk::FileDevice>();
        ASSERT_TRUE(file->Open(image, &error)) << error;
        bool noVolume;
        std::shared_ptr<host::fat::Volume> volume = host::fat::Volume::Open(file, image, false, &error, &noVolume);
        ASSERT_TRUE(volume) << error;
        host::fat::FatCheck found;
        ASSERT_EQ(host::fat::CheckVolume(*volume, &found), 0);
        EXPECT_EQ(found.damage, k.problem ? k.problem : "");
        EXPECT_EQ(found.layout, "");
        EXPECT_EQ(found.lost, k.lost);
        volume.reset();
        file.reset();  // and its lock on the image

        std::unique_ptr<host::Drive> drive = OpenImage(image);
        ASSERT_TRUE(drive);
        // What our drive reads, mtools reads alike.
        for (const char* path : {"A.TXT", "B.TXT", "SUB\\C.TXT"}) {
            std::vector<uint8_t> ours, theirs;
            bool refused = std::find(k.unreadable.begin(), k.unreadable.end(), path) != k.unreadable.end();
            EXPECT_EQ(ReadFile(*drive, path, &ours) != 0, refused) << path;
            if (refused) continue;
            std::string toolsPath = path;
            std::replace(toolsPath.begin(), toolsPath.end(), '\\', '/');
            EXPECT_TRUE(tools.CopyOut(toolsPath, &theirs)) << path;
            EXPECT_EQ(ours, theirs) << path;
        }
        if (k.problem) {
            // Every writing call is a write fault, and the image stays as it was.
            std::unique_ptr<host::DriveFile> f;
            EXPECT_EQ(drive->Open(P("NEW.TXT"), host::OpenMode::Create, &f), host::fat::DOSERR_WRITE_FAULT);
            EXPECT_EQ(drive->Open(P("B.TXT"), host::OpenMode::Create, &f), host::fat::DOSERR_WRITE_FAULT);
            EXPECT_EQ(drive->Delete(P("B.TXT")), host::fat::DOSERR_WRITE_FAULT);
            EXPECT_EQ(drive->Rename(P("B.TXT"), P("D.TXT")), host::fat::DOSERR_WRITE_FAULT);
            ASSERT_EQ(drive->Open(P("B.TXT"), host::OpenMode::Read, &f), 0);
            EXPECT_EQ(f->SetDateTime(DosDate(1999, 1, 1), 0), host::fat::DOSERR_WRITE_FAULT);
            EXPECT_EQ(f->Close(), 0);
            drive.reset();
            EXPECT_EQ(ReadHostFile(image), damaged.bytes);
        } else {
            EXPECT_EQ(WriteFile(*drive, "NEW.TXT", Pattern(2000, 4)), 0);
            EXPECT_EQ(drive->Delete(P("B.TXT")), 0);
            drive.reset();
            std::vector<uint8_t> got;
            EXPECT_TRUE(tools.CopyOut("NEW.TXT", &got));
            EXPECT_EQ(got, Pattern(2000, 4));
            // Deleting B.TXT frees its whole chain.
            EXPECT_EQ(tools.Clean(&report), k.fsckClean || std::string(k.name) == "an empty file with clusters") << report;
        }
    }
}

// Entry cluster of every FAT copy (of the first alone, with firstOnly) of
// a FAT12 or FAT16 image, as its boot sector lays them out.
void SetNext(std::vector<uint8_t>* image, uint32_t cluster, uint32_t value, bool firstOnly = false) {
    host::fat::Geometry g;
    std::string why;
    ASSERT_TRUE(host::fat::ReadBootSector(image->data(), &g, &why)) << why;
    for (uint32_t k = 0; k < (firstOnly ? 1 : g.fatCount); ++k) {
        uint8_t* fat = image->data() + g.SectorOffset(g.reservedSectors + k * g.fatSectors);
        if (g.fatBits == 16) {
            fat[2 * cluster] = uint8_t(value), fat[2 * cluster + 1] = uint8_t(value >> 8);
            continue;
        }
        uint8_t* p = fat + cluster + cluster / 2;
        if (cluster & 1) {
            p[0] = uint8_t((p[0] & 0x0F) | (value << 4)), p[1] = uint8_t(value >> 4);
        } else {
            p[0] = uint8_t(value), p[1] = uint8_t((p[1] & 0xF0) | ((value >> 8) & 0x0F));
        }
    }
}

// Volumes a hostile user or an interrupted writer leaves, as the drive
// opens them: refused for writing with the reason where two readers lay
// them out differently (fsck.fat and mtools among them), else written as
// DOS reads them (the first FAT copy, nothing past the end mark), lost
// clusters counted as fsck.fat counts them. Refused ones are not written.
TEST(FatCheck, HostileVolumesAreRefusedOrWrittenAsDosReadsThem) {
    TempDir tmp;
    const std::string image = tmp.Path("disk.img");
    Tools tools(image);
    const std::vector<uint8_t> a = Pattern(5000, 1), fresh = Pattern(2000, 4);
    auto diskette = [&] { return MakeImage(ImageKind{"Fat12_1440K", 1440, 0}, image); };
    auto fat16 = [&] { return MakeImage(ImageKind{"Fat16_16M", 0, 16}, image); };
    const long kRoot = 19 * 512;  // the 1.44 MB diskette's root; its label first, then A.TXT
    const struct {
        const char* name;
        std::function<bool()> make;
        std::function<void(std::vector<uint8_t>*)> spoil;
        std::vector<std::string> notes;  // what the drive says it found; stderr too when it ends with '!'
        bool writable;
        bool readOnly;  // the image file
        std::function<void()> after;  // judges the image after a write of NEW.TXT, or after the drive opened
    } cases[] = {
        {"a root of 17 entries", diskette, [](std::vector<uint8_t>* b) { (*b)[17] = 17, (*b)[18] = 0; },
         {"nothing is written to it: its root directory of 17 entries does not fill whole sectors (readers differ on "
          "where its data starts)"},
         false, false, [&] { EXPECT_FALSE(tools.Clean()); }},
        {"clusters of 64 KB",
         [&] {
             return fattest::Run("truncate -s 10M " + Quote(image) + " && " KESTREL_MKFS_FAT " -F 12 -s 128 " +
                                 Quote(image)) == 0;
         },
         [](std::vector<uint8_t>*) {}, {"nothing is written to it: its clusters of 64 KB are over the 32 KB DOS reads"},
         false, false, [] {}},
        {"an entry hidden past the end mark, on the clusters a new file takes",
         diskette,
         [&](std::vector<uint8_t>* b) {
             // A.TXT in slot 1 (clusters 2 to 11), the end mark in slot 2, HIDDEN.TXT in 3 on 12 onwards.
             std::copy(b->begin() + kRoot + 32, b->begin() + kRoot + 64, b->begin() + kRoot + 96);
             std::memcpy(b->data() + kRoot + 96, "HIDDEN  TXT", 11);
             (*b)[kRoot + 96 + 26] = 12;
         },
         {}, true, false,
         [&] {
             std::string listing;
             fattest::Run("mdir -b -i " + Quote(image) + " ::", &listing);
             EXPECT_EQ(listing, "::/A.TXT\n::/NEW.TXT\n");
             // fsck.fat reads past the mark: the slot after NEW.TXT is the end mark now.
             tools.ExpectClean();
         }},
        {"FAT copies that differ", diskette, [](std::vector<uint8_t>* b) { SetNext(b, 2000, 0xFFF, true); },
         {"1 lost cluster (1 KB): fsck.fat -a or CHKDSK /F frees them!"}, true, false,
         [&] {
             std::string report;
             tools.Clean(&report);
             EXPECT_EQ(report.find("FATs differ"), std::string::npos) << report;
             EXPECT_EQ(ReclaimedClusters(report), 1u) << report;
         }},
        {"FAT copies that differ, write-protected", diskette, [](std::vector<uint8_t>* b) { SetNext(b, 2000, 0xFFF, true); },
         {}, false, true, [] {}},
        {"40 lost clusters of 2 KB", fat16,
         [](std::vector<uint8_t>* b) {
             for (uint32_t c = 3000; c < 3039; ++c) SetNext(b, c, c + 1);
             SetNext(b, 3039, 0xFFFF);
         },
         {"40 lost clusters (80 KB): fsck.fat -a or CHKDSK /F frees them!"}, true, false,
         [&] {
             std::string report;
             tools.Clean(&report);
             EXPECT_EQ(ReclaimedClusters(report), 40u) << report;
         }},
        // What a kill while a file commits leaves: its first cluster an end
        // of chain, not yet in its entry (lost), or in an entry of length 0.
        {"a kill's leftovers", diskette,
         [&](std::vector<uint8_t>* b) {
             std::copy(b->begin() + kRoot + 32, b->begin() + kRoot + 64, b->begin() + kRoot + 64);
             std::memcpy(b->data() + kRoot + 64, "KESTTEMP001", 11);
             (*b)[kRoot + 64 + 26] = 100;
             std::fill(b->begin() + kRoot + 64 + 28, b->begin() + kRoot + 64 + 32, 0);
             for (uint32_t c = 100; c < 102; ++c) SetNext(b, c, c + 1);
             SetNext(b, 102, 0xFFF);
             SetNext(b, 200, 0xFFF);
         },
         {"1 lost cluster (1 KB): fsck.fat -a or CHKDSK /F frees them!"}, true, false,
         [&] {
             std::string report;
             tools.Clean(&report);
             EXPECT_EQ(ReclaimedClusters(report), 1u) << report;  // KESTTEMP.001 deleted whole
             EXPECT_EQ(report.find("KESTTEMP"), std::string::npos) << report;
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ::unlink(image.c_str());
        ASSERT_TRUE(k.make());
        ASSERT_TRUE(tools.CopyIn(a, "A.TXT"));
        std::vector<uint8_t> bytes = ReadHostFile(image);
        k.spoil(&bytes);
        WriteHostFile(image, bytes);
        if (k.readOnly) ::chmod(image.c_str(), 0444);
        std::string error, unformatted;
        std::vector<host::DiskNote> notes;
        std::unique_ptr<host::Drive> drive = host::MakeImageDrive(image, 0, 'A', &error, &unformatted, &notes);
        ASSERT_TRUE(drive) << error;
        std::vector<std::string> said;
        for (const host::DiskNote& n : notes) said.push_back(n.text + (n.stderrToo ? "!" : ""));
        EXPECT_EQ(said, k.notes);
        std::vector<uint8_t> got;
        EXPECT_EQ(ReadFile(*drive, "A.TXT", &got), 0);  // reads go on
        if (!k.writable) {
            EXPECT_EQ(WriteFile(*drive, "NEW.TXT", fresh),
                      k.readOnly ? win::DOSERR_WRITE_PROTECT : host::fat::DOSERR_WRITE_FAULT);
            drive.reset();
            EXPECT_EQ(ReadHostFile(image), bytes);
            k.after();
            continue;
        }
        EXPECT_EQ(got, a);
        EXPECT_EQ(WriteFile(*drive, "NEW.TXT", fresh), 0);
        if (std::string(k.name) == "a kill's leftovers") {
            EXPECT_EQ(drive->Delete(P("KESTTEMP.001")), 0);
        }
        drive.reset();
        EXPECT_TRUE(tools.CopyOut("NEW.TXT", &got));
        EXPECT_EQ(got, fresh);
        k.after();
    }
}

}  // namespace
