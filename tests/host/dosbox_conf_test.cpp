// DOSBox configurations read into the drive list: MOUNT and IMGMOUNT lines
// of [autoexec] in DOSBox's and DOSBox-X's forms, what is left out and why,
// and lines that cannot be a drive refused with the line's number.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "platform/host/drives/disk/dos_letters.h"
#include "platform/host/machine/dosbox_conf.h"
#include "tests/support/machine_dir.h"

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
          {'2', "left out: a disk by BIOS number without -fs none, which DOSBox does not mount (conf line 5)"},
          {'G', "left out: an overlay of another drive (conf line 6)"},
          {'H', "left out: a disk without a file system (-fs none) (conf line 7)"},
          {'I', "left out: mounted read-only (conf line 8)"}}},
        {"a swap list of images: the first", "[autoexec]\nimgmount a one.img two.img three.img -t floppy\n",
         {"A=/conf/one.img"}, {{'A', "the first of 3 images; DOSBox swaps in the others (conf line 2)"}}},
        {"nothing to mount", "[autoexec]\nmount\nmount -z y\necho hello\n", {}, {}},
        {"diskettes by BIOS number are A: and B:",
         "[autoexec]\nimgmount 0 floppy.img -fs none\nimgmount a other.img\nIMGMOUNT 1 \"b disk.img\" -t floppy -fs none\n",
         {"A=/conf/floppy.img", "B=/conf/b disk.img"},
         {{'A', "left out: the drive is mounted already (conf line 3)"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host::DosboxDrives got;
        std::string error;
        ASSERT_TRUE(host::ParseDosboxConf(c.text, "conf", "/conf", "/home/me", &got, &error)) << error;
        EXPECT_EQ(testing_support::DriveTexts(got.drives), c.drives);
        EXPECT_EQ(got.notes, c.notes);
        EXPECT_EQ(testing_support::DriveLabels(got.drives), c.labels);
    }
}

// Hard disks by BIOS number wait for their letters, in the file's order;
// one mounted twice, one past 3 and a CD-ROM by number are left out.
TEST(DosboxConf, HardDisksByBiosNumberAreKeptForDosToLetter) {
    host::DosboxDrives got;
    std::string error;
    ASSERT_TRUE(host::ParseDosboxConf("[autoexec]\nimgmount 3 d.img -t hdd -fs none\nimgmount 2 ~/c.img -fs none\n"
                                      "imgmount 2 again.img -fs none\nimgmount 4 x.img -fs none\n"
                                      "imgmount 3 cd.iso -t cdrom -fs none\nboot -l c\n",
                                      "conf", "/conf", "/home/me", &got, &error))
        << error;
    EXPECT_TRUE(got.drives.empty());
    ASSERT_EQ(got.hardDisks.size(), 2u);
    EXPECT_EQ(got.hardDisks[0].number, 3u);
    EXPECT_EQ(got.hardDisks[0].path, "/conf/d.img");
    EXPECT_EQ(got.hardDisks[1].number, 2u);
    EXPECT_EQ(got.hardDisks[1].path, "/home/me/c.img");
    EXPECT_EQ(got.hardDisks[1].where, "conf line 3");
    EXPECT_EQ(got.notes, (Notes{{'2', "left out: the disk is mounted already (conf line 4)"},
                                {'4', "left out: a disk by BIOS number past 3, which DOS does not letter (conf line 5)"},
                                {'3', "left out: a CD-ROM image (conf line 6)"}}));
}

// DOS's letters over two hard disks: one primary partition of each (the
// active one where a disk marks one), then each disk's logical drives, then
// the other primaries; other types get none.
TEST(DosLetters, PrimariesOfEachDiskFirstThenLogicalDrivesThenTheRest) {
    using host::disk::Partition;
    auto primary = [](unsigned n, uint8_t type = 0x06) { return Partition{n, type, 0, 0, false}; };
    auto logical = [](unsigned n, uint8_t type = 0x06) { return Partition{n, type, 0, 0, true}; };
    const struct {
        const char* name;
        std::vector<host::disk::HardDiskTable> disks;
        std::vector<std::string> letters;  // "C=0:1": disk 0, partition 1
    } rows[] = {
        {"one disk, two primaries and two logical drives",
         {{{primary(1), primary(2), primary(3, 0x05), logical(5), logical(6, 0x01)}, 0}},
         {"C=0:1", "D=0:5", "E=0:6", "F=0:2"}},
        {"two disks", {{{primary(1), primary(2, 0x05), logical(5)}, 0}, {{primary(1, 0x0E), primary(2), logical(5)}, 0}},
         {"C=0:1", "D=1:1", "E=0:5", "F=1:5", "G=1:2"}},
        {"the active primary first", {{{primary(1), primary(2)}, 2}}, {"C=0:2", "D=0:1"}},
        {"a first disk without a primary FAT partition",
         {{{primary(1, 0x83), primary(2, 0x0F), logical(5)}, 1}, {{primary(1)}, 0}}, {"C=1:1", "D=0:5"}},
        {"no FAT partition at all", {{{primary(1, 0x83), primary(2, 0x0B)}, 0}}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> got;
        for (const host::disk::Lettered& l : host::disk::DosLetters(r.disks))
            got.push_back(std::string(1, l.letter) + "=" + std::to_string(l.disk) + ":" + std::to_string(l.partition));
        EXPECT_EQ(got, r.letters);
    }
}

// The command line's drives win, and with a letter the configuration's label.
TEST(DosboxConf, CommandLineDrivesComeLastAndWin) {
    host::DosboxDrives conf;
    conf.drives = testing_support::Drives({"A=/floppy", "C=/dos", "D=/games"});
    conf.drives[0].label = "KESTREL_DSK";
    conf.drives[1].label = "DOS";
    std::vector<host::NamedDrive> drives = testing_support::Drives({"c=/mine"});
    host::AddDosboxDrives(conf, &drives);
    EXPECT_EQ(testing_support::DriveTexts(drives), (std::vector<std::string>{"A=/floppy", "D=/games", "C=/mine"}));
    EXPECT_EQ(testing_support::DriveLabels(drives), (std::map<char, std::string>{{'A', "KESTREL_DSK"}}));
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

// Lines DOSBox could not take stop the reading with one line naming the
// line, never echoing it: a NUL byte (it would cut the path short), a line
// longer than DOSBox's shell runs, "~" with no HOME to stand for.
TEST(DosboxConf, LinesDosboxCannotTakeStopTheReading) {
    const std::string huge(64 << 20, 'x');
    const struct {
        const char* name;
        std::string text;
        const char* home;
        const char* error;
    } cases[] = {
        {"a NUL byte in a path", std::string("[autoexec]\nmount c c\0/../../outside\nmount d /d\n", 47), "/home/me",
         "conf line 2: a NUL byte in the line"},
        {"a NUL byte in another section", std::string("[sdl]\nfull\0screen=true\n", 23), "/home/me",
         "conf line 2: a NUL byte in the line"},
        {"a path of 64 MB", "[autoexec]\n\nmount c /" + huge + "\nmount d /d\n", "/home/me",
         "conf line 3: a line of 67108873 bytes, over the 4096 DOSBox takes"},
        {"a comment of 64 MB, last", "[autoexec]\n#" + huge, "/home/me",
         "conf line 2: a line of 67108865 bytes, over the 4096 DOSBox takes"},
        {"~ without HOME", "[autoexec]\nmount c ~/dos/c\n", "", "conf line 2: ~/dos/c: HOME is not set"},
        {"~ alone without HOME", "[autoexec]\nimgmount a ~ -t floppy\n", "", "conf line 2: ~: HOME is not set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host::DosboxDrives got;
        std::string error;
        EXPECT_FALSE(host::ParseDosboxConf(c.text, "conf", "/conf", c.home, &got, &error));
        EXPECT_EQ(error, c.error);
    }
    // A line of 4,096 bytes is taken; the file read from disk a piece at a time.
    testing_support::TempDir tmp;
    const std::string conf = tmp.path() + "/dosbox.conf", longest = "mount c /" + std::string(4096 - 9, 'y');
    testing_support::WriteFile(conf, "[autoexec]\n" + longest + "\n");
    host::DosboxDrives got;
    std::string error;
    ASSERT_TRUE(host::ReadDosboxConf(conf, &got, &error)) << error;
    EXPECT_EQ(testing_support::DriveTexts(got.drives), std::vector<std::string>{"C=/" + std::string(4096 - 9, 'y')});
    testing_support::WriteFile(conf, "[autoexec]\n" + longest + "z\nmount d /" + huge);
    EXPECT_FALSE(host::ReadDosboxConf(conf, &got, &error));
    EXPECT_EQ(error, conf + " line 2: a line of 4097 bytes, over the 4096 DOSBox takes");
    // HOME unset, as the program finds it.
    const char* home = std::getenv("HOME");
    std::string saved = home ? home : "";
    testing_support::WriteFile(conf, "[autoexec]\nmount c ~/dos\n");
    unsetenv("HOME");
    EXPECT_FALSE(host::ReadDosboxConf(conf, &got, &error));
    if (home) setenv("HOME", saved.c_str(), 1);
    EXPECT_EQ(error, conf + " line 2: ~/dos: HOME is not set");
}

// MOUNT takes a folder and IMGMOUNT image files: a line of the other kind
// mounts nothing, as in DOSBox, and says so; a partition of an image is no
// folder either. A path not there is left for the machine to refuse.
TEST(DosboxConf, MountOfAFileAndImgmountOfAFolderAreLeftOut) {
    testing_support::TempDir tmp;
    const std::string dir = tmp.path();
    testing_support::MakeDirs(dir + "/c");
    testing_support::WriteFile(dir + "/floppy.img", std::string(1474560, '\0'));
    const char* text =
        "[autoexec]\nmount a floppy.img -t floppy -label KESTREL_DSK\nimgmount c c -t hdd\nmount d floppy.img:1\n"
        "mount e c\nimgmount b floppy.img\nimgmount f missing.img\n";
    host::DosboxDrives got;
    std::string error;
    ASSERT_TRUE(host::ParseDosboxConf(text, "conf", dir, "/home/me", &got, &error)) << error;
    EXPECT_EQ(testing_support::DriveTexts(got.drives),
              (std::vector<std::string>{"E=" + dir + "/c", "B=" + dir + "/floppy.img", "F=" + dir + "/missing.img"}));
    EXPECT_EQ(got.notes, (Notes{{'A', "left out: MOUNT takes a folder, this is a file (as in DOSBox) (conf line 2)"},
                                {'C', "left out: IMGMOUNT takes image files, this is a folder (as in DOSBox) (conf line 3)"},
                                {'D', "left out: MOUNT takes a folder, this is a file (as in DOSBox) (conf line 4)"}}));
    EXPECT_TRUE(testing_support::DriveLabels(got.drives).empty());
}

}  // namespace
