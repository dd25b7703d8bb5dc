// Numbered names: the first free .NNN, up to .999.
#include <gtest/gtest.h>

#include "tests/support/in_process.h"
#include "update/numbered_names.h"

namespace {

using namespace win;
using testing_support::MakeDirs;
using testing_support::WriteFile;

class NumberedNamesTest : public testing_support::InProcessMachine {};

TEST_F(NumberedNamesTest, NumberedNameTakesTheFirstGap) {
    char name[260];
    ASSERT_EQ(MakeNumberedName("C:\\WINDOWS\\SYSTEM\\kesttemp.386", name), 1);
    EXPECT_STREQ(name, "C:\\WINDOWS\\SYSTEM\\kesttemp.001");
    WriteFile(Host("c/WINDOWS/SYSTEM/SETUP.001"), "x");
    WriteFile(Host("c/WINDOWS/SYSTEM/setup.003"), "x");  // any case counts
    ASSERT_EQ(MakeNumberedName("C:\\WINDOWS\\SYSTEM\\SETUP.EXE", name), 1);
    EXPECT_STREQ(name, "C:\\WINDOWS\\SYSTEM\\SETUP.002");
    // Only the last dot is replaced.
    MakeDirs(Host("c/SYS.D"));
    ASSERT_EQ(MakeNumberedName("C:\\SYS.D\\KESTRELV.386", name), 1);
    EXPECT_STREQ(name, "C:\\SYS.D\\KESTRELV.001");
}

TEST_F(NumberedNamesTest, NumberedNameGivesUpAfter999) {
    char name[260];
    for (int i = 1; i <= 999; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "K.%03d", i);
        WriteFile(Host(std::string("c/") + n), "");
    }
    EXPECT_EQ(MakeNumberedName("C:\\K.386", name), 0);
    EXPECT_STREQ(name, "C:\\K.999");
    // A directory that does not exist: every test fails with error 3.
    EXPECT_EQ(MakeNumberedName("C:\\NOWHERE\\K.386", name), 0);
    // No dot, or a name that would not fit, is refused.
    EXPECT_EQ(MakeNumberedName("C:\\NODOT", name), 0);
    std::string longName = "C:\\" + std::string(253, 'A') + ".386";
    EXPECT_EQ(MakeNumberedName(longName.c_str(), name), 0);
}

}  // namespace
