// The updater killed right after each platform call of an update, in turn:
// the old driver's bytes survive under KESTRELV.386 or a numbered backup
// name, and the next run either updates or reports one clean failure.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/demo_machine.h"
#include "tests/support/process.h"

namespace {

using testing_support::DemoFile;
using testing_support::ListDir;
using testing_support::ReadFile;
using testing_support::RunUpdater;

bool OldDriverSurvives(const testing_support::DemoMachine& m, const std::string& old) {
    for (const std::string& n : ListDir(m.Path("c/WINDOWS/SYSTEM")))
        if (n.compare(0, 9, "KESTRELV.") == 0 && ReadFile(m.System(n)) == old) return true;
    return false;
}

// The updater's own file system, and one without RENAME_NOREPLACE or hard
// links (SMB, many FUSE mounts), whose errors strace injects (LeakSanitizer
// cannot run under it).
struct FileSystem {
    const char* id;
    const char* name;
    std::vector<std::string> wrapper;
};
void PrintTo(const FileSystem& f, std::ostream* os) { *os << f.name; }

class Crash : public ::testing::TestWithParam<FileSystem> {};

INSTANTIATE_TEST_SUITE_P(
    FileSystems, Crash,
    ::testing::Values(FileSystem{"ThisHost", "this host's", {}},
                      FileSystem{"NoHardLinks", "without hard links",
                                 {KESTREL_STRACE, "-f", "-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0",
                                  "-e", "trace=renameat2,link,linkat", "-e", "inject=renameat2:error=EINVAL", "-e",
                                  "inject=link,linkat:error=EPERM"}}),
    [](const ::testing::TestParamInfo<FileSystem>& info) { return std::string(info.param.id); });

TEST_P(Crash, EveryCallOfTheInstalledCopyUpdate) {
    const std::string old = DemoFile("KESTRELV.101");
    unsigned tried = 0, recoverable = 0;
    for (unsigned n = 1; n < 1000; ++n) {
        testing_support::DemoMachine m(false);
        auto killed = RunUpdater({"--machine", m.dir.path(), "--script", "press:101", "--crash-after",
                                  std::to_string(n)},
                                 60, GetParam().wrapper);
        if (killed.exitCode == 0) break;  // the update made fewer calls: done
        ++tried;
        bool survives = OldDriverSurvives(m, old);
        auto next = RunUpdater({"--machine", m.dir.path(), "--script", "press:101"}, 60, GetParam().wrapper);
        int failures = 0, successes = 0;
        for (const auto& b : next.Events("box")) {
            failures += b.find("\"caption\":\"Update failed\"") != std::string::npos;
            successes += b.find("\"caption\":\"Update Successful\"") != std::string::npos;
        }
        bool ok = survives && next.exitCode == 0 && failures + successes <= 1 && OldDriverSurvives(m, old);
        EXPECT_TRUE(ok) << "killed after call " << n << ": old driver " << (survives ? "kept" : "lost")
                        << ", next run exit " << next.exitCode << " with " << failures << " failures";
        recoverable += ok;
    }
    std::printf("crash points (%s): %u tried, %u recoverable\n", GetParam().name, tried, recoverable);
    EXPECT_GT(tried, 20u);
    EXPECT_EQ(tried, recoverable);
}

}  // namespace
