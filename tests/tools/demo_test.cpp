// The demo files and the demo machine.
#include <gtest/gtest.h>

#include "tests/tools/le_reader.h"
#include "tests/tools/tool_run.h"

namespace {

using testing_support::BuildFile;
using testing_support::TempDir;
using tool_run::Bytes;

// The size a DOS loader computes from e_cblp and e_cp.
size_t MzImageEnd(const std::vector<uint8_t>& f) {
    size_t last = le_reader::U16(f, 2), pages = le_reader::U16(f, 4);
    return pages * 512 - (last ? 512 - last : 0);
}

TEST(DemoFiles, SetupProgramsAreExecutablesOfTheirVersion) {
    struct Case {
        const char* file;
        size_t size;
        const char* banner;
    } cases[] = {
        {"demo/SETUP.EXE", 16656, "Kestrel Setup version 1.03"},
        {"demo/SETUP.OLD", 15888, "Kestrel Setup version 1.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> f = Bytes(BuildFile(c.file));
        ASSERT_EQ(c.size, f.size());
        EXPECT_EQ('M', f[0]);
        EXPECT_EQ('Z', f[1]);
        EXPECT_EQ(f.size(), MzImageEnd(f));
        size_t header = le_reader::U16(f, 8) * 16, relocations = le_reader::U16(f, 6), table = le_reader::U16(f, 0x18);
        EXPECT_LE(table + 4 * relocations, header);
        for (size_t r = 0; r < relocations; ++r)
            EXPECT_LT(header + le_reader::U16(f, table + 4 * r) + 16 * le_reader::U16(f, table + 4 * r + 2), f.size());
        std::string text(f.begin(), f.end());
        EXPECT_NE(std::string::npos, text.find(c.banner));
    }
}

TEST(DemoFiles, SetupMakerIsDeterministicAndStrict) {
    TempDir dir;
    for (const char* name : {"/a", "/b"})
        ASSERT_EQ(0, tool_run::Tool("kestrel-setup", {"--file-version", "1.02", "--size", "9000", "-o", dir.path() + name}).exitCode);
    EXPECT_EQ(Bytes(dir.path() + "/a"), Bytes(dir.path() + "/b"));
    EXPECT_EQ(9000u, Bytes(dir.path() + "/a").size());
    struct Case {
        std::vector<std::string> args;
        int exitCode;  // 2: the command line is wrong; 1: the file cannot be written
        std::string says;
    } cases[] = {
        {{"--file-version", "1.02", "--size", "100", "-o", dir.path() + "/c"}, 2,
         "kestrel-setup: --size: at least 609 bytes (see kestrel-setup --help)\n"},
        {{"--file-version", "102", "--size", "9000", "-o", dir.path() + "/c"}, 2,
         "kestrel-setup: --file-version: bad value '102' (MAJOR.MINOR) (see kestrel-setup --help)\n"},
        {{"--size", "9000", "-o", dir.path() + "/c"}, 2,
         "kestrel-setup: missing --file-version MAJOR.MINOR (see kestrel-setup --help)\n"},
        {{"--file-version", "1.02", "--size", "9000", "-o", dir.path() + "/no/c"}, 1,
         "kestrel-setup: " + dir.path() + "/no/c: cannot write: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto run = tool_run::Tool("kestrel-setup", c.args);
        EXPECT_EQ(c.exitCode, run.exitCode);
        EXPECT_EQ(c.says, run.errors);
    }
}

TEST(DemoMachine, HasTheInstalledCopyAndTheMasterDiskette) {
    TempDir dir;
    const std::string machine = dir.path() + "/machine";
    const std::string script = std::string(KESTREL_SOURCE_DIR) + "/tools/demo/make-machine";
    for (int round = 0; round < 2; ++round) {  // a second run makes it afresh
        auto run = testing_support::RunProgram(script, {testing_support::BuildFile(""), machine});
        ASSERT_EQ(0, run.exitCode) << run.errors;
        le_reader::Driver installed = le_reader::Read(Bytes(machine + "/c/WINDOWS/SYSTEM/KESTRELV.386"));
        le_reader::Driver master = le_reader::Read(Bytes(machine + "/a/KESTRELV.386"));
        ASSERT_EQ("", installed.error);
        ASSERT_EQ("", master.error);
        EXPECT_EQ(1, installed.minor);
        EXPECT_EQ(0, master.minor);
        EXPECT_EQ("KESTREL_DSK\n", testing_support::ReadFile(machine + "/a/.windows-label"));
        EXPECT_EQ(Bytes(BuildFile("demo/SETUP.OLD")), Bytes(machine + "/a/SETUP.EXE"));
        EXPECT_EQ(std::vector<std::string>{}, testing_support::ListDir(machine + "/b"));
        if (round == 0) testing_support::WriteFile(machine + "/c/WINDOWS/SYSTEM/KESTRELV.001", "left over");
        else EXPECT_FALSE(testing_support::FileExists(machine + "/c/WINDOWS/SYSTEM/KESTRELV.001"));
    }

    testing_support::MakeDirs(dir.path() + "/other");
    testing_support::WriteFile(dir.path() + "/other/keep", "x");
    auto run = testing_support::RunProgram(script, {testing_support::BuildFile(""), dir.path() + "/other"});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.errors.find("refusing")) << run.errors;
    EXPECT_TRUE(testing_support::FileExists(dir.path() + "/other/keep"));
}

}  // namespace
