// kestrel-stamp's command line: one file, and one line when it cannot stamp it.
#include <gtest/gtest.h>

#include "tests/support/machine_dir.h"
#include "tests/tools/tool_run.h"

namespace {

using testing_support::TempDir;
using tool_run::Tool;

TEST(KestrelStamp, RefusesWithOneLine) {
    TempDir dir;
    const std::string text = dir.path() + "/notes.txt", none = dir.path() + "/none";
    testing_support::WriteFile(text, "not a program");
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    } cases[] = {
        {{}, 2, "kestrel-stamp: missing FILE (see kestrel-stamp --help)\n"},
        {{text, text}, 2, "kestrel-stamp: more than one FILE: '" + text + "' (see kestrel-stamp --help)\n"},
        {{"--force", text}, 2, "kestrel-stamp: unknown option '--force' (see kestrel-stamp --help)\n"},
        {{none}, 1, "kestrel-stamp: " + none + ": cannot open: No such file or directory\n"},
        {{text}, 1, "kestrel-stamp: " + text + ": neither an ELF nor a PE file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        auto run = Tool("kestrel-stamp", c.args);
        EXPECT_EQ(c.exitCode, run.exitCode);
        EXPECT_EQ(c.says, run.errors);
    }
    EXPECT_EQ(testing_support::ReadFile(text), "not a program");
    EXPECT_EQ(testing_support::ListDir(dir.path()), std::vector<std::string>{"notes.txt"});
}

}  // namespace
