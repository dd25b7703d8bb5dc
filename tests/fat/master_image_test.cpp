// The master-diskette update run by the real binary on a diskette image
// ("a.img" in the machine folder), in what only an image has: its
// geometries, damage, its own clusters, write protection, and kills that
// must leave it clean for fsck.fat. The scenarios both kinds of drive share
// are one table in tests/process/update_test.cpp.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "tests/fat/image_tools.h"
#include "tests/support/diskette.h"
#include "tests/support/machine_dir.h"
#include "tests/support/process.h"

using namespace fattest;
using testing_support::BoxLine;
using testing_support::BuildFile;
using testing_support::RunUpdater;

namespace {

const char kInsert[] =
    "Please insert the master diskette.  Make sure the write protect slider is in the closed position.";
const char kPayloadStamp[] = "1996-01-03   7:00";  // the payload's date and time as mdir shows them

std::string Confirmation() { return BoxLine("dialog", "Update Master Diskette", kInsert, 1, 1); }
std::string Failure(const std::string& text) { return BoxLine("dialog", "Update failed", text, 16, 1); }
std::string Success(const std::string& backup) {
    return BoxLine("dialog", "Update Successful", "Old KESTRELV.386 saved as " + backup, 0, 1);
}

class MasterImage : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::MakeDirs(Machine() + "/c/WINDOWS/SYSTEM");
        WriteHostFile(Machine() + "/c/WINDOWS/SYSTEM/KESTRELV.386", Demo("KESTRELV.101"));
    }
    std::string Machine() const { return tmp.Path("m"); }
    static std::vector<uint8_t> Demo(const std::string& name) { return ReadHostFile(BuildFile("demo/" + name)); }
    // The master diskette: label KESTREL_DSK, driver 1.00 and the old setup program.
    void MakeMaster(const ImageKind& kind, const std::string& label = "KESTREL_DSK") {
        ASSERT_TRUE(MakeImage(kind, image));
        if (label != "KESTREL_DSK") {
            ASSERT_EQ(fattest::Run("mlabel -i " + Quote(image) + (label.empty() ? " -c ::" : " ::" + label)), 0);
        }
        ASSERT_TRUE(tools.CopyIn(Demo("KESTRELV.100"), "KESTRELV.386"));
        ASSERT_TRUE(tools.CopyIn(Demo("SETUP.OLD"), "SETUP.EXE"));
    }
    testing_support::Run Press(const std::string& script = "press:102,answer:ok") {
        return RunUpdater({"--machine", Machine(), "--script", script});
    }
    // Names on the image, as mdir lists them ("KESTRELV 386", ...).
    std::vector<std::string> Names() {
        std::string out;
        fattest::Run("mdir -b -i " + Quote(image) + " ::", &out);
        std::vector<std::string> names;
        size_t at = 0;
        while (at < out.size()) {
            size_t nl = out.find('\n', at);
            std::string line = out.substr(at, nl - at);
            if (line.compare(0, 3, "::/") == 0) names.push_back(line.substr(3));
            at = nl == std::string::npos ? out.size() : nl + 1;
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    bool Holds(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> got;
        return tools.CopyOut(name, &got) && got == bytes;
    }
    void ExpectClean() { tools.ExpectClean(); }

    TempDir tmp;
    std::string image = tmp.Path("m/a.img");
    Tools tools{image};
};

TEST_F(MasterImage, UpdatesTheDisketteOnEveryGeometry) {
    for (ImageKind kind : {ImageKind{"Fat12_360K", 360, 0}, ImageKind{"Fat12_720K", 720, 0},
                           ImageKind{"Fat12_1440K", 1440, 0}, ImageKind{"Fat12_2880K", 2880, 0},
                           ImageKind{"Fat16_16M", 0, 16}}) {
        SCOPED_TRACE(kind.name);
        MakeMaster(kind);
        testing_support::Run run = Press();
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        std::vector<std::string> boxes = run.Events("box");
        ASSERT_EQ(boxes.size(), 2u) << run.errors;
        EXPECT_EQ(boxes[0], Confirmation());
        EXPECT_EQ(boxes[1], Success("A:\\KESTRELV.001"));
        EXPECT_TRUE(Holds("KESTRELV.386", Demo("KESTRELV.103")));
        EXPECT_TRUE(Holds("KESTRELV.001", Demo("KESTRELV.100")));
        EXPECT_TRUE(Holds("SETUP.EXE", Demo("SETUP.EXE")));
        EXPECT_EQ(Names(), (std::vector<std::string>{"KESTRELV.001", "KESTRELV.386", "SETUP.EXE"}));
        // Both new files carry the payload's date and time.
        EXPECT_NE(tools.DirLine("KESTRELV.386").find(kPayloadStamp), std::string::npos) << tools.DirLine("KESTRELV.386");
        EXPECT_NE(tools.DirLine("SETUP.EXE").find(kPayloadStamp), std::string::npos) << tools.DirLine("SETUP.EXE");
        ExpectClean();
    }
    // Again: the driver is current now, and nothing is left behind.
    testing_support::Run run = Press("press:102,answer:ok,answer:ok,press:2");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.Events("box"), (std::vector<std::string>{Confirmation(), Failure("Target version is already current")}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"KESTRELV.001", "KESTRELV.386", "SETUP.EXE"}));
    ExpectClean();
}

// Diskettes DOS could not update: nothing is written to them, the box says
// why as DOS would have it, the installed copy is still updated, and the
// transcript or standard error tells what the machine found.
TEST_F(MasterImage, DamagedDiskettesAreNeverWritten) {
    using testing_support::Diskette;
    const std::string kLabel = "Diskette labeled KESTREL_DSK was not found";
    const struct {
        Diskette kind;
        std::string failure;
        std::string disk;    // the transcript's disk event, if any
        std::string errors;  // standard error
    } cases[] = {
        {Diskette::CrossLinked, "Please call Orvane technical support for assistance",
         "{\"event\":\"disk\",\"drive\":\"A:\",\"text\":\"damaged, nothing is written to it: KESTRELV.386 and SETUP.EXE "
         "share cluster 102\"}",
         "kestrel-updater: the FAT of A: is damaged: KESTRELV.386 and SETUP.EXE share cluster 102\n"},
        {Diskette::CutShort, kLabel, "",
         "kestrel-updater: drive A: " + image + ": image is 100000 bytes, its volume 1474560 (it answers as an "
         "unformatted diskette)\n"},
        {Diskette::Blank, kLabel, "",
         "kestrel-updater: drive A: " + image + ": not a FAT12 or FAT16 volume: bad bytes per sector 0 (it answers as "
         "an unformatted diskette)\n"},
        {Diskette::LabelDeleted, kLabel, "", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing_support::DisketteName(k.kind));
        std::string why;
        ASSERT_TRUE(testing_support::MakeDiskette(k.kind, image, &why)) << why;
        WriteHostFile(Machine() + "/c/WINDOWS/SYSTEM/KESTRELV.386", Demo("KESTRELV.101"));
        std::vector<uint8_t> before = ReadHostFile(image);
        testing_support::Run run = Press("press:102,answer:ok,answer:ok,press:2");
        EXPECT_EQ(run.exitCode, 3);  // the update failed
        EXPECT_EQ(run.Events("box"), (std::vector<std::string>{Confirmation(), Failure(k.failure)}));
        EXPECT_EQ(run.Events("disk"), k.disk.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.disk});
        EXPECT_EQ(run.errors, k.errors);
        EXPECT_EQ(ReadHostFile(image), before);
        run = Press("press:101");
        EXPECT_EQ(run.Events("box"), (std::vector<std::string>{BoxLine(
                                         "dialog", "Update Successful",
                                         "Old KESTRELV.386 saved as C:\\WINDOWS\\SYSTEM\\KESTRELV.001", 0, 1)}));
        EXPECT_EQ(ReadHostFile(Machine() + "/c/WINDOWS/SYSTEM/KESTRELV.386"), Demo("KESTRELV.103"));
        EXPECT_EQ(ReadHostFile(image), before);
        std::remove((Machine() + "/c/WINDOWS/SYSTEM/KESTRELV.001").c_str());
    }
}

// Lost clusters (what an interrupted writer of another program left) are
// told at start, on standard error and in the transcript, with the tools
// that free them; the volume is written all the same, and fsck.fat counts
// as many.
TEST_F(MasterImage, LostClustersAreToldAndTheUpdateGoesOn) {
    MakeMaster(ImageKind{"Fat12_1440K", 1440, 0});
    std::vector<uint8_t> bytes = ReadHostFile(image);
    testing_support::Fat12Image fat(bytes);
    for (uint32_t c = 2000; c < 2039; ++c) fat.SetNext(c, c + 1);
    fat.SetNext(2039, 0xFFF);
    WriteHostFile(image, fat.bytes);
    const std::string told = "40 lost clusters (20 KB): fsck.fat -a or CHKDSK /F frees them";
    testing_support::Run run = Press();
    EXPECT_EQ(run.errors, "kestrel-updater: drive A: " + image + ": " + told + "\n");
    EXPECT_EQ(run.Events("disk"), std::vector<std::string>{"{\"event\":\"disk\",\"drive\":\"A:\",\"text\":\"" + told + "\"}"});
    EXPECT_EQ(run.Events("box"), (std::vector<std::string>{Confirmation(), Success("A:\\KESTRELV.001")}));
    std::string report;
    EXPECT_FALSE(tools.Clean(&report));
    EXPECT_NE(report.find("Reclaimed 40 unused clusters (20480 bytes)"), std::string::npos) << report;
}

// The image's own clusters, not figures given on the command line (the
// update scenarios, tests/process): room for the new driver's 157 clusters
// (80,351 bytes), then not for the setup program's 33 (16,656).
TEST_F(MasterImage, SetupProgramLeftWithoutRoomForIt) {
    MakeMaster(ImageKind{"Fat12_1440K", 1440, 0});
    ASSERT_TRUE(tools.CopyIn(Pattern(size_t(tools.FreeBytes() - 88576), 1), "FILLER.BIN"));
    testing_support::Run run = Press();
    EXPECT_EQ(run.Events("box"), (std::vector<std::string>{Confirmation(), Success("A:\\KESTRELV.001")}));
    EXPECT_TRUE(Holds("KESTRELV.386", Demo("KESTRELV.103")));
    EXPECT_TRUE(Holds("SETUP.EXE", Demo("SETUP.OLD")));
    EXPECT_EQ(Names(), (std::vector<std::string>{"FILLER.BIN", "KESTRELV.001", "KESTRELV.386", "SETUP.EXE"}));
    EXPECT_EQ(tools.FreeBytes(), 88576 - 157 * 512);
    ExpectClean();
}

TEST_F(MasterImage, FullDisketteIsReportedAndKeepsItsDriver) {
    MakeMaster(ImageKind{"Fat12_1440K", 1440, 0});
    // Room for less than the new driver.
    ASSERT_TRUE(tools.CopyIn(Pattern(size_t(tools.FreeBytes() - 40000), 1), "FILLER.BIN"));
    std::vector<uint8_t> before = ReadHostFile(image);
    testing_support::Run run = Press();
    EXPECT_EQ(run.exitCode, 3) << run.errors;
    std::vector<std::string> boxes = run.Events("box");
    ASSERT_EQ(boxes.size(), 2u) << run.errors;
    EXPECT_EQ(boxes[1], Failure("Target disk is full"));
    EXPECT_EQ(ReadHostFile(image), before);
    ExpectClean();
}

TEST_F(MasterImage, WriteProtectedDisketteIsLeftAsItWas) {
    MakeMaster(ImageKind{"Fat12_1440K", 1440, 0});
    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    std::vector<uint8_t> before = ReadHostFile(image);
    testing_support::Run run = Press();
    EXPECT_EQ(run.exitCode, 3) << run.errors;
    EXPECT_EQ(run.errors, "kestrel-updater: A:\\KESTTEMP.001: write-protected\n");
    std::vector<std::string> boxes = run.Events("box");
    ASSERT_EQ(boxes.size(), 2u) << run.errors;
    EXPECT_EQ(boxes[1], Failure("Please call Orvane technical support for assistance"));
    EXPECT_EQ(ReadHostFile(image), before);
}

// The updater killed right after each platform call of the update: every
// write it made has reached the image whole (a file left open is still the
// empty file its creation made), so fsck.fat finds nothing to mend, and the
// old driver survives under KESTRELV.386 or its backup name.
TEST_F(MasterImage, KilledAfterAnyCallTheDisketteIsClean) {
    MakeMaster(ImageKind{"Fat12_1440K", 1440, 0});
    std::vector<uint8_t> master = ReadHostFile(image), old = Demo("KESTRELV.100");
    unsigned tried = 0;
    for (unsigned n = 1; n < 2000; ++n) {
        SCOPED_TRACE("killed after call " + std::to_string(n));
        WriteHostFile(image, master);
        testing_support::Run killed =
            RunUpdater({"--machine", Machine(), "--script", "press:102,answer:ok", "--crash-after", std::to_string(n)});
        if (killed.exitCode == 0) break;  // the update made fewer calls
        ++tried;
        ExpectClean();
        bool survives = false;
        for (const std::string& name : Names())
            survives = survives || (name.compare(0, 9, "KESTRELV.") == 0 && Holds(name, old));
        EXPECT_TRUE(survives);
    }
    EXPECT_GT(tried, 20u);
}

// Killed between the two renames, the diskette holds the old driver as
// KESTRELV.001 and the new one whole as KESTTEMP.001: the next press
// completes the update and goes on to replace SETUP.EXE.
TEST_F(MasterImage, KilledBetweenTheRenamesTheNextPressCompletesTheUpdate) {
    MakeMaster(ImageKind{"Fat12_1440K", 1440, 0});
    std::vector<uint8_t> master = ReadHostFile(image);
    bool found = false;
    for (unsigned n = 1; n < 2000 && !found; ++n) {
        WriteHostFile(image, master);
        testing_support::Run killed =
            RunUpdater({"--machine", Machine(), "--script", "press:102,answer:ok", "--crash-after", std::to_string(n)});
        ASSERT_NE(killed.exitCode, 0) << "the update ended before the renames were cut";
        found = Names() == std::vector<std::string>{"KESTRELV.001", "KESTTEMP.001", "SETUP.EXE"};
    }
    ASSERT_TRUE(found);
    ASSERT_TRUE(Holds("KESTTEMP.001", Demo("KESTRELV.103")));
    testing_support::Run run = Press("press:102,answer:ok");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.Events("box"),
              (std::vector<std::string>{
                  Confirmation(),
                  BoxLine("dialog", "Update Successful",
                          "The interrupted update was completed.  Old KESTRELV.386 was kept as A:\\KESTRELV.001.", 0, 1)}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"KESTRELV.001", "KESTRELV.386", "SETUP.EXE"}));
    EXPECT_TRUE(Holds("KESTRELV.386", Demo("KESTRELV.103")));
    EXPECT_TRUE(Holds("SETUP.EXE", Demo("SETUP.EXE")));
    EXPECT_TRUE(Holds("KESTRELV.001", Demo("KESTRELV.100")));
    ExpectClean();
}

}  // namespace
