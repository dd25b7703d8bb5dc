// The ways out before the program runs, on a machine whose drives are
// images (a diskette and a FAT16 volume) and a folder: each is one line on
// standard error and exit code 2, the images as they were, whatever drives
// are open when it comes.
#include <gtest/gtest.h>

#include "tests/support/machine_dir.h"
#include "tests/support/process.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::Shell;
using testing_support::ShellQuote;
using testing_support::TempDir;
using testing_support::UpdaterPath;

TEST(EarlyExit, EachIsOneLineAndExitTwoWithImageDrivesOpen) {
    TempDir machine;
    const std::string m = machine.path();
    testing_support::MakeDirs(m + "/b");
    ASSERT_EQ(Shell("PATH=$PATH:/usr/sbin:/sbin; mkfs.fat -C -n KESTREL_DSK " + ShellQuote(m + "/a.img") +
                    " 1440 && mkfs.fat -C -F 16 " + ShellQuote(m + "/c.img") + " 16384"),
              0);
    const std::string a = ReadFile(m + "/a.img"), c = ReadFile(m + "/c.img");
    const std::string see = " (see kestrel-updater --help)";
    const struct {
        std::vector<std::string> args;
        bool terminal;      // run on a terminal of its own (script(1)), TERM=dumb
        std::string error;  // after "kestrel-updater: "
    } cases[] = {
        {{"--ui", "script", "--script", "wave:hello"}, false, "--script: bad action 'wave:hello'" + see},
        {{"--ui", "script", "--script", "press:999"}, false,
         "--script: bad action 'press:999': the dialog has no control 999 (its buttons are 101, 102 and 2)" + see},
        {{"--ui", "script", "--transcript", m + "/none/t"}, false,
         "cannot write the transcript: " + m + "/none/t: No such file or directory"},
        {{"--ui", "tui"}, true, "terminal type 'dumb' cannot move its cursor (use --ui script)"},
    };
    for (const auto& c0 : cases) {
        SCOPED_TRACE(c0.error);
        std::vector<std::string> args = {"--machine", m};
        args.insert(args.end(), c0.args.begin(), c0.args.end());
        testing_support::Run run;
        if (c0.terminal) {
            std::string command = "TERM=dumb " + ShellQuote(UpdaterPath());
            for (const std::string& a : args) command += " " + ShellQuote(a);
            run = RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"});
            for (char ch : run.output)
                if (ch != '\r') run.errors += ch;  // the terminal's, standard error's too
        } else {
            run = RunProgram(UpdaterPath(), args);
        }
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.errors, "kestrel-updater: " + c0.error + "\n");
        EXPECT_TRUE(ReadFile(m + "/a.img") == a && ReadFile(m + "/c.img") == c);
    }
}

}  // namespace
