// DOSBox configurations read into the drive list: MOUNT and IMGMOUNT lines
// of [autoexec] in DOSBox's and DOSBox-X's forms, what is left out and why,
// and lines that cannot be a drive refused with the line's number.
#include <gtest/gtest.h>

#include <map>

#include "platform/host/dosbox_conf.h"

namespace {

using Notes = std::vector<std::pair<char, std::string>>;

TEST(DosboxConf, MountLinesBecomeDrives) {
    const struct {
        const char* name;
        const char* text;
        std::vector<std::string> drives;
        Notes notes;
        std::map<char, std::string> labels;
    } cases[] = {
        {"folders and images, relative, quoted, from home",
         "[sdl]\nfullscreen=false\n[autoexec]\n# mount x nowhere\n@echo off\r\nmount c ~/dos\nMOUNT D \"my games\" -t dir "
         "-freesize 100\nimgmount a floppy.img -t floppy\nIMGMOUNT.COM E \"/abs/hd disk.img\" -t hdd -size "
         "512,63,16,142 -fs fat\nz:\\mount f:  sub/dir -label OTHER\nc:\nwin\n",
         {"C=/home/me/dos", "D=/conf/my games", "A=/conf/floppy.img", "E=/abs/hd disk.img", "F=/conf/sub/dir"},
         {},
         {{'F', "OTHER"}}},
        {"a label goes with its mount: not with one left out, not past -u",
         "[autoexec]\nmount a /fl -t floppy -label KESTREL_DSK\nmount -u a\nmount a /other\nmount b /b -label First\n"
         "mount b /b2 -label second\n",
         {"A=/other", "B=/b"},
         {{'B', "left out: the drive is mounted already (conf line 6)"}},
         {{'B', "First"}}},
        {"only [autoexec] mounts", "[dosbox]\nmount c /x\n[AutoExec]\nmount d /y\n[serial]\nmount e /z\n", {"D=/y"}, {}},
        {"a letter mounted twice keeps its first; -u frees it",
         "[autoexec]\nmount c /one\nmount c /two\nmount -u c\nimgmount c /three.img\n", {"C=/three.img"},
         {{'C', "left out: the drive is mounted already (conf line 3)"}}},
        {"CD-ROMs, BIOS disks, overlays and read-only mounts are left out",
         "[autoexec]\nimgmount d game.iso\nimgmount e game.cue -t iso\nmount f /media/cdrom -t cdrom\nimgmount 2 "
         "hdd.img -size 512,63,16,142\nmount g /save -t overlay\nimgmount h hdd.img -fs none\nmount i /ro -ro\n",
         {},
         {{'D', "left out: a CD-ROM image (conf line 2)"},
          {'E', "left out: a CD-ROM image (conf line 3)"},
          {'F', "left out: a CD-ROM drive (conf line 4)"},
          {'2', "left out: a disk by BIOS number, without a drive letter (conf line 5)"},
          {'G', "left out: an overlay of another drive (conf line 6)"},
          {'H', "left out: a disk without a file system (-fs none) (conf line 7)"},
          {'I', "left out: mounted read-only (conf line 8)"}}},
        {"a swap list of images: the first", "[autoexec]\nimgmount a one.img two.img three.img -t floppy\n",
         {"A=/conf/one.img"}, {{'A', "the first of 3 images; DOSBox swaps in the others (conf line 2)"}}},
        {"nothing to mount", "[autoexec]\nmount\nmount -z y\necho hello\n", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host::DosboxDrives got;
        std::string error;
        ASSERT_TRUE(host::ParseDosboxConf(c.text, "conf", "/conf", "/home/me", &got, &error)) << error;
        EXPECT_EQ(got.drives, c.drives);
        EXPECT_EQ(got.notes, c.notes);
        EXPECT_EQ(got.labels, c.labels);
    }
}

// The command line's drives win, and with a letter the configuration's label.
TEST(DosboxConf, CommandLineDrivesComeLastAndWin) {
    host::DosboxDrives conf;
    conf.drives = {"A=/floppy", "C=/dos", "D=/games"};
    conf.labels = {{'A', "KESTREL_DSK"}, {'C', "DOS"}};
    std::vector<std::string> drives = {"c=/mine"};
    std::map<char, std::string> labels;
    host::AddDosboxDrives(conf, &drives, &labels);
    EXPECT_EQ(drives, (std::vector<std::string>{"A=/floppy", "D=/games", "c=/mine"}));
    EXPECT_EQ(labels, (std::map<char, std::string>{{'A', "KESTREL_DSK"}}));
}

TEST(DosboxConf, LinesThatNameNoDriveAreRefused) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[autoexec]\nmount c\n", "conf line 2: mount needs a drive letter and a folder"},
        {"[autoexec]\n\nmount cc /x\n", "conf line 3: mount needs a drive letter and a folder"},
        {"[autoexec]\nimgmount\n", "conf line 2: imgmount needs a drive letter and an image"},
        {"[autoexec]\nimgmount c -t hdd\n", "conf line 2: imgmount needs a drive letter and an image"},
        {"[autoexec]\nmount c /x -t tape\n", "conf line 2: mount of an unknown type tape"},
        {"[autoexec]\nimgmount c x.img -t tape\n", "conf line 2: imgmount of an unknown type tape"},
        {"[autoexec]\nmount -u\n", "conf line 2: -u needs a drive letter"},
    };
    for (const auto& c : cases) {
        host::DosboxDrives got;
        std::string error;
        EXPECT_FALSE(host::ParseDosboxConf(c.text, "conf", "/conf", "/home/me", &got, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
    host::DosboxDrives got;
    std::string error;
    EXPECT_FALSE(host::ReadDosboxConf("/nonexistent/dosbox.conf", &got, &error));
    EXPECT_EQ(error, "/nonexistent/dosbox.conf: cannot read the DOSBox configuration");
}

}  // namespace
