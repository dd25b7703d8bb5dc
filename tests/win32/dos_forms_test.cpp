// What the Win32 backend makes of Win32's figures: DOS's label form and
// DOS's 16-bit free-space figures.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/dos_forms.h"

namespace {

TEST(DosLabelName, GivesTheEightThreeForm) {
    struct Case {
        const char* label;
        const char* name;
    } cases[] = {
        {"KESTREL_DSK", "KESTREL_.DSK"},
        {"KESTRELDSK", "KESTRELD.SK"},
        {"KESTRELD", "KESTRELD"},  // eight characters: no dot
        {"kestrel_dsk", "KESTREL_.DSK"},
        {"A", "A"},
        {"DISK 1", "DISK 1"},
        {"NINECHARS", "NINECHAR.S"},
        {"TWELVECHARSX", "TWELVECH.ARS"},  // DOS labels have eleven characters
        {"\xE9t\xE9", "\xE9T\xE9"},        // only ASCII letters change case
        // Given in the 8.3 form already: taken as it is.
        {"KESTREL_.DSK", "KESTREL_.DSK"},
        {"kestreld.sk", "KESTRELD.SK"},
        {"KEST.DSK", "KEST.DSK"},
        {"KESTRELDSK.X", "KESTRELD.SK."},  // more than eight before the dot: no 8.3 form
    };
    for (const Case& c : cases) {
        char name[13];
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(win32::DosLabelName(c.label, name), 0) << c.label;
        EXPECT_STREQ(name, c.name) << c.label;
    }
}

TEST(DosLabelName, NoLabelIsNothingFound) {
    char name[13] = "x";
    EXPECT_EQ(win32::DosLabelName("", name), win::DOSERR_NO_MORE_FILES);
    EXPECT_STREQ(name, "");
}

TEST(DosDiskFigures, FitsOrClampsToSixteenBits) {
    struct Case {
        const char* name;
        uint64_t sectorsPerCluster, bytesPerSector, avail, total;
        win::WORD wantSectors, wantBytes, wantAvail, wantTotal;
    } cases[] = {
        {"a floppy as it is", 1, 512, 700, 2847, 1, 512, 700, 2847},
        {"16-bit figures as they are", 8, 4096, 65535, 65535, 8, 4096, 65535, 65535},
        {"a disk of 4 KB clusters in 32 KB ones", 8, 512, 262144, 524288, 64, 512, 32768, 65535},
        {"Wine's 2 GB cap is 2 GB - 32 KB", 8, 512, 0x7FFFFFFF / 4096, 0x7FFFFFFF / 4096, 64, 512, 65535, 65535},
        {"a huge disk stops at 65,535 clusters", 8, 512, uint64_t(1) << 40, uint64_t(1) << 41, 64, 512, 65535, 65535},
        {"a little free space on a big disk", 8, 512, 3, 1000000, 64, 512, 0, 65535},
    };
    for (const Case& c : cases) {
        win::DISKFREE f = win32::DosDiskFigures(c.sectorsPerCluster, c.bytesPerSector, c.avail, c.total);
        EXPECT_EQ(f.sectorsPerCluster, c.wantSectors) << c.name;
        EXPECT_EQ(f.bytesPerSector, c.wantBytes) << c.name;
        EXPECT_EQ(f.availClusters, c.wantAvail) << c.name;
        EXPECT_EQ(f.totalClusters, c.wantTotal) << c.name;
    }
}

}  // namespace
