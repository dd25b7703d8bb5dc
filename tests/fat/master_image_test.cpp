// The master-diskette update run by the real binary on a diskette image
// ("a.img" in the machine folder): the image afterwards, as mtools and
// fsck.fat see it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "tests/fat/image_tools.h"
#include "tests/support/machine_dir.h"
#include "tests/support/process.h"

using namespace fattest;
using testing_support::BoxLine;
using testing_support::BuildFile;
using testing_support::RunUpdater;

namespace {

const char kInsert[] =
    "Please insert the master diskette.  Make sure the write protect slider is in the closed position.";

class MasterImage : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::MakeDirs(Machine() + "/c/WINDOWS/SYSTEM");
        WriteHostFile(Machine() + "/c/WINDOWS/SYSTEM/KESTRELV.386", Demo("KESTRELV.101"));
    }
    std::string Machine() const { return tmp.Path("m"); }
    static std::vector<uint8_t> Demo(const std::string& name) { return ReadHostFile(BuildFile("demo/" + name)); }
    // The master diskette: label KESTREL_DSK, driver 1.00 and the old setup program.
    void MakeMaster(const ImageKind& kind) {
        ASSERT_TRUE(MakeImage(kind, image));
        ASSERT_TRUE(tools.CopyIn(Demo("KESTRELV.100"), "KESTRELV.386"));
        ASSERT_TRUE(tools.CopyIn(Demo("SETUP.OLD"), "SETUP.EXE"));
    }
    testing_support::Run Press() {
        return RunUpdater({"--machine", Machine(), "--script", "press:102,answer:ok"});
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
    void ExpectClean() {
        std::string report;
        EXPECT_TRUE(tools.Clean(&report)) << report;
    }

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
        EXPECT_EQ(boxes[0], BoxLine("dialog", "Update Master Diskette", kInsert, 1, 1));
        EXPECT_EQ(boxes[1], BoxLine("dialog", "Update Successful",
                                    "Old KESTRELV.386 saved as A:\\\\KESTRELV.001", 0, 1));
        EXPECT_TRUE(Holds("KESTRELV.386", Demo("KESTRELV.103")));
        EXPECT_TRUE(Holds("KESTRELV.001", Demo("KESTRELV.100")));
        EXPECT_TRUE(Holds("SETUP.EXE", Demo("SETUP.EXE")));
        EXPECT_EQ(Names(), (std::vector<std::string>{"KESTRELV.001", "KESTRELV.386", "SETUP.EXE"}));
        // Both new files carry the payload's date and time.
        std::string driver = tools.DirLine("KESTRELV.386"), setup = tools.DirLine("SETUP.EXE");
        ASSERT_GT(driver.size(), 20u);
        EXPECT_EQ(driver.substr(driver.size() - 17), setup.substr(setup.size() - 17));
        ExpectClean();
    }
}

TEST_F(MasterImage, FullDisketteIsReportedAndKeepsItsDriver) {
    MakeMaster(ImageKind{"Fat12_1440K", 1440, 0});
    // Room for less than the new driver.
    ASSERT_TRUE(tools.CopyIn(Pattern(size_t(tools.FreeBytes() - 40000), 1), "FILLER.BIN"));
    std::vector<uint8_t> before = ReadHostFile(image);
    testing_support::Run run = Press();
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::vector<std::string> boxes = run.Events("box");
    ASSERT_EQ(boxes.size(), 2u) << run.errors;
    EXPECT_EQ(boxes[1], BoxLine("dialog", "Update failed", "Target disk is full", 16, 1));
    EXPECT_EQ(ReadHostFile(image), before);
    ExpectClean();
}

TEST_F(MasterImage, WriteProtectedDisketteIsLeftAsItWas) {
    MakeMaster(ImageKind{"Fat12_1440K", 1440, 0});
    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    std::vector<uint8_t> before = ReadHostFile(image);
    testing_support::Run run = Press();
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::vector<std::string> boxes = run.Events("box");
    ASSERT_EQ(boxes.size(), 2u) << run.errors;
    EXPECT_EQ(boxes[1], BoxLine("dialog", "Update failed", "Please call Orvane technical support for assistance", 16, 1));
    EXPECT_EQ(ReadHostFile(image), before);
}

}  // namespace
