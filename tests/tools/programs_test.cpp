// What every program of the build says of itself (--help, -h, --version, a
// bad option), and what `cmake --install` puts where.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/demo_machine.h"
#include "tests/support/machine_dir.h"
#include "tests/support/process.h"

namespace {

using testing_support::BuildFile;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempDir;

const struct Program {
    const char* name;
    const char* usage;    // the first line of --help
    const char* version;  // all of --version
} kPrograms[] = {
    {"kestrel-updater", "Usage: kestrel-updater --machine DIR [options]\n",
     "kestrel-updater 1.03\nInstalls Kestrel for Windows 1.03; its payload is dated 1996-01-03 07:00:00.\n"},
    {"kestrel-pack", "Usage: kestrel-pack [--date YYYY-MM-DD] [--time HH:MM:SS] [--no-digest] -o OUTDIR SRCDIR\n",
     "kestrel-pack 1.03\n"},
    {"kestrel-stamp", "Usage: kestrel-stamp FILE\n", "kestrel-stamp 1.03\n"},
    {"kestrel-vxd",
     "Usage: kestrel-vxd --file-version MAJOR.MINOR [--device-id N] [--ddb-device-id N] [--size BYTES] "
     "[--routine-at OFFSET | --no-routine] [--routine-file BIN] [--decoy OFFSET]... -o FILE\n",
     "kestrel-vxd 1.03\n"},
    {"kestrel-setup", "Usage: kestrel-setup --file-version MAJOR.MINOR --size BYTES -o FILE\n", "kestrel-setup 1.03\n"},
};

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

TEST(Programs, HelpVersionAndABadOptionAlike) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const std::string path = BuildFile(p.name);
        auto help = RunProgram(path, {"--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(FirstLine(help.output), p.usage);
        EXPECT_NE(help.output.find("\n  -h, --help "), std::string::npos) << help.output;
        EXPECT_NE(help.output.find("\n  --version "), std::string::npos);
        EXPECT_NE(help.output.find("\nExit status:\n"), std::string::npos);
        EXPECT_EQ(help.errors, "");

        auto h = RunProgram(path, {"-h"});
        EXPECT_EQ(h.exitCode, 0);
        EXPECT_EQ(h.output, help.output);

        auto version = RunProgram(path, {"--version"});
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.output, p.version);
        EXPECT_EQ(version.errors, "");

        auto bad = RunProgram(path, {"--frobnicate"});
        EXPECT_EQ(bad.exitCode, 2);
        EXPECT_EQ(bad.errors, std::string(p.name) + ": unknown option '--frobnicate' (see " + p.name + " --help)\n");
        EXPECT_EQ(bad.output, "");
    }
}

// Each tool takes an option's value after "=" as the updater does, refuses
// "=" on an option that takes none, and gives the system's reason for a file
// it cannot open or write.
TEST(Programs, ValuesAfterEqualsAndTheSystemsReason) {
    TempDir dir;
    const std::string d = dir.path(), none = d + "/none", nowhere = d + "/no/such/dir/x";
    testing_support::MakeDirs(d + "/src");
    testing_support::WriteFile(d + "/src/KESTRELV.386", "driver");
    testing_support::WriteFile(d + "/src/SETUP.EXE", "setup");
    testing_support::WriteFile(d + "/a-file", "x");
    const struct {
        const char* tool;
        std::vector<std::string> args;
        int exitCode;
        std::string says;    // all of standard error
        std::string output;  // a file it writes, when it succeeds
    } cases[] = {
        {"kestrel-vxd", {"--file-version=1.01", "-o", d + "/a.386"}, 0, "", d + "/a.386"},
        {"kestrel-vxd", {"--file-version=1.01", "--size=9000", "--decoy=100", "--decoy=200", "-o", d + "/b.386"}, 0,
         "", d + "/b.386"},
        {"kestrel-vxd", {"--file-version=", "-o", d + "/c.386"}, 2,
         "kestrel-vxd: --file-version: bad value '' (MAJOR.MINOR, e.g. 1.03) (see kestrel-vxd --help)\n", ""},
        {"kestrel-vxd", {"--file-version=1.01", "--no-routine=yes", "-o", d + "/c.386"}, 2,
         "kestrel-vxd: --no-routine: takes no value (see kestrel-vxd --help)\n", ""},
        {"kestrel-vxd", {"--frobnicate=1"}, 2, "kestrel-vxd: unknown option '--frobnicate' (see kestrel-vxd --help)\n",
         ""},
        {"kestrel-vxd", {"--file-version=1.01", "-o=" + d + "/c.386"}, 2,
         "kestrel-vxd: unknown option '-o=" + d + "/c.386' (see kestrel-vxd --help)\n", ""},
        {"kestrel-vxd", {"--file-version=1.01", "--routine-file=" + none, "-o", d + "/c.386"}, 1,
         "kestrel-vxd: " + none + ": cannot open: No such file or directory\n", ""},
        {"kestrel-vxd", {"--file-version=1.01", "-o", nowhere}, 1,
         "kestrel-vxd: " + nowhere + ": cannot write: No such file or directory\n", ""},
        {"kestrel-vxd", {"--file-version=1.01", "-o", d + "/a-file/x"}, 1,
         "kestrel-vxd: " + d + "/a-file/x: cannot write: Not a directory\n", ""},
        {"kestrel-setup", {"--file-version=1.00", "--size=16656", "-o", d + "/SETUP.OLD"}, 0, "", d + "/SETUP.OLD"},
        {"kestrel-setup", {"--file-version=1.00", "--size=16656", "-o", nowhere}, 1,
         "kestrel-setup: " + nowhere + ": cannot write: No such file or directory\n", ""},
        {"kestrel-pack", {"--date=1996-01-03", "--time=07:00:00", "-o", d + "/out", d + "/src"}, 0, "",
         d + "/out/header.bin"},
        {"kestrel-pack", {"--no-digest=1", "-o", d + "/out", d + "/src"}, 2,
         "kestrel-pack: --no-digest: takes no value (see kestrel-pack --help)\n", ""},
        {"kestrel-pack", {"-o", d + "/a-file/out", d + "/src"}, 1,
         "kestrel-pack: " + d + "/a-file/out: cannot create: Not a directory\n", ""},
        {"kestrel-stamp", {none}, 1, "kestrel-stamp: " + none + ": cannot open: No such file or directory\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + (c.args.empty() ? "" : c.args[0]));
        auto run = RunProgram(BuildFile(c.tool), c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
        EXPECT_EQ(run.errors, c.says);
        if (!c.output.empty()) {
            EXPECT_TRUE(testing_support::FileExists(c.output)) << c.output;
        }
    }
    EXPECT_FALSE(testing_support::FileExists(d + "/c.386"));
}

bool Executable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// The programs go to bin/ as they were built (the updater's integrity stamp
// covers every byte, so the installed copy must pass its own self-check),
// each with its manual page in share/man/man1/, which man renders.
TEST(Programs, InstallPutsEachBesideItsManualPage) {
    TempDir prefix;
    std::string out;
    ASSERT_EQ(testing_support::Shell(testing_support::ShellQuote(KESTREL_CMAKE) + " --install " +
                                         testing_support::ShellQuote(KESTREL_BUILD_DIR) + " --prefix " +
                                         testing_support::ShellQuote(prefix.path()),
                                     &out),
              0)
        << out;
    std::vector<std::string> bin, pages;
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const std::string installed = prefix.path() + "/bin/" + p.name;
        EXPECT_TRUE(Executable(installed));
        EXPECT_EQ(ReadFile(installed), ReadFile(BuildFile(p.name))) << "copied byte for byte";
        bin.push_back(p.name);
        pages.push_back(std::string(p.name) + ".1");

        std::string page;
        ASSERT_EQ(testing_support::Shell("MANWIDTH=80 man -l " +
                                             testing_support::ShellQuote(prefix.path() + "/share/man/man1/" + p.name +
                                                                         ".1") +
                                             " 2>&1",
                                         &page),
                  0)
            << page;
        // The help text, and from man/PROGRAM.h2m the examples (each a run of
        // the program) and the files it reads and writes.
        for (const std::string& part :
             {"NAME\n       " + std::string(p.name) + " ", "SYNOPSIS\n       " + std::string(p.name) + " ",
              std::string("DESCRIPTION\n"), std::string("OPTIONS\n"), std::string("   Exit status:\n       0 "),
              std::string("FILES\n"), std::string("EXAMPLES\n"), "\n         " + std::string(p.name) + " ", std::string("SEE ALSO\n")})
            EXPECT_NE(page.find("\n" + part), std::string::npos) << part << "\n" << page;
        EXPECT_EQ(page.find("Installs Kestrel"), std::string::npos) << "no --version sentence left at the end";
        if (std::string(p.name) == "kestrel-updater") {
            for (const char* event : {"dialog", "action", "cursor", "pointer", "box", "disk", "exit"})
                EXPECT_TRUE(page.find("\n       " + std::string(event) + " ") != std::string::npos ||
                            page.find("\n       " + std::string(event) + "\n") != std::string::npos)
                    << "the transcript's " << event << " event\n" << page;
        }
        EXPECT_NE(page.find("       -h, --help\n"), std::string::npos) << page;
        EXPECT_NE(page.find("       --version\n"), std::string::npos) << page;
    }
    std::sort(bin.begin(), bin.end());
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(testing_support::ListDir(prefix.path() + "/bin"), bin) << "nothing else";
    EXPECT_EQ(testing_support::ListDir(prefix.path() + "/share/man/man1"), pages);

    // The installed updater passes its self-check and runs the dialog.
    testing_support::DemoMachine machine;
    auto run = RunProgram(prefix.path() + "/bin/kestrel-updater",
                          {"--machine", machine.dir.path(), "--ui", "script", "--script", "press:2"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
}

}  // namespace
