// The updater killed (SIGKILL) right after each platform call of an update,
// in turn. Recoverable: the old driver's bytes survive under KESTRELV.386 or
// a numbered backup name, and the next run either updates or reports one
// clean failure. Self-healing: the next start (for the diskette, the next
// press of its button) leaves a working KESTRELV.386, the old driver or the
// new one, with no file mended by hand. Over a damaged diskette image as
// drive A:, nothing is ever written to the image. The folder rows run again
// on a file system without RENAME_NOREPLACE or hard links (SMB, many FUSE
// mounts), whose errors strace injects (LeakSanitizer cannot run under it).
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/demo_machine.h"
#include "tests/support/diskette.h"
#include "tests/support/process.h"

namespace {

using testing_support::DemoFile;
using testing_support::Diskette;
using testing_support::ListDir;
using testing_support::ReadFile;
using testing_support::RunUpdater;

const char kCompleted[] = "The interrupted update was completed. Old KESTRELV.386 was kept as ";

enum class Target { Installed, Master };

struct Row {
    const char* name;
    Target target;
    bool image;     // drive A: is a.img of this kind, not the folder a/
    Diskette kind;
};

// The demo machine, its drive A: a folder or an image.
struct Machine {
    Machine(const Row& row, const std::string& imageBytes) : m(!row.image) {
        if (row.image) testing_support::WriteFile(Image(), imageBytes);
    }
    std::string Image() const { return m.Path("a.img"); }
    std::string Root(Target t) const { return t == Target::Installed ? m.Path("c/WINDOWS/SYSTEM") : m.Path("a"); }
    testing_support::DemoMachine m;
};

std::string Script(Target t) { return t == Target::Installed ? "press:101" : "press:102,answer:ok"; }

bool OldDriverSurvives(const std::string& dir, const std::string& old) {
    for (const std::string& n : ListDir(dir))
        if (n.compare(0, 9, "KESTRELV.") == 0 && ReadFile(dir + "/" + n) == old) return true;
    return false;
}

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

int FailureBoxes(const testing_support::Run& run) {
    int n = 0;
    for (const auto& b : run.Events("box")) n += b.find("\"caption\":\"Update failed\"") != std::string::npos;
    return n;
}

TEST_P(Crash, EveryCallOfEveryUpdate) {
    const std::vector<std::string>& wrapper = GetParam().wrapper;
    const Row rows[] = {
        {"installed copy", Target::Installed, false, Diskette::Master},
        {"installed copy, A: cross-linked", Target::Installed, true, Diskette::CrossLinked},
        {"installed copy, A: cut short", Target::Installed, true, Diskette::CutShort},
        {"master diskette", Target::Master, false, Diskette::Master},
        {"master diskette cross-linked", Target::Master, true, Diskette::CrossLinked},
        {"master diskette cut short", Target::Master, true, Diskette::CutShort},
    };
    const std::string newDriver = DemoFile("KESTRELV.103");
    unsigned tried = 0, recoverable = 0, healing = 0;
    for (const Row& row : rows) {
        if (row.image && !wrapper.empty()) continue;  // an image's renames are not the host's
        SCOPED_TRACE(row.name);
        std::string imageBytes;
        if (row.image) {
            testing_support::TempDir scratch;
            std::string why;
            ASSERT_TRUE(testing_support::MakeDiskette(row.kind, scratch.path() + "/a.img", &why)) << why;
            imageBytes = ReadFile(scratch.path() + "/a.img");
        }
        const std::string old = DemoFile(row.target == Target::Installed ? "KESTRELV.101" : "KESTRELV.100");
        unsigned points = 0;
        for (unsigned n = 1; n < 1000; ++n) {
            Machine m(row, imageBytes);
            std::string root = m.Root(row.target);
            auto killed = RunUpdater({"--machine", m.m.dir.path(), "--script", Script(row.target), "--crash-after",
                                      std::to_string(n)},
                                     60, wrapper);
            if (killed.exitCode == 0) break;  // the update made fewer calls: done
            ++points;
            bool survives = row.image && row.target == Target::Master ? ReadFile(m.Image()) == imageBytes
                                                                      : OldDriverSurvives(root, old);
            // The next start: for the installed copy the start alone, then a press.
            if (row.target == Target::Installed) {
                auto start = RunUpdater({"--machine", m.m.dir.path(), "--script", ""}, 60, wrapper);
                std::string driver = ReadFile(root + "/KESTRELV.386");
                bool heals = start.exitCode == 0 && (driver == old || driver == newDriver);
                EXPECT_TRUE(heals) << "killed after call " << n << ": no working driver after the next start";
                healing += heals;
            }
            auto next = RunUpdater({"--machine", m.m.dir.path(), "--script", Script(row.target)}, 60, wrapper);
            std::string driver = ReadFile(root + "/KESTRELV.386");
            if (row.target == Target::Master) {
                bool heals = next.exitCode == 0 &&
                             (row.image ? ReadFile(m.Image()) == imageBytes : driver == old || driver == newDriver);
                EXPECT_TRUE(heals) << "killed after call " << n << ": no working driver after the next press";
                healing += heals;
            }
            bool untouched = !row.image || ReadFile(m.Image()) == imageBytes;
            bool ok = survives && untouched && next.exitCode == 0 && FailureBoxes(next) <= 1 &&
                      (row.image && row.target == Target::Master ? true : OldDriverSurvives(root, old));
            EXPECT_TRUE(ok) << "killed after call " << n << ": old driver " << (survives ? "kept" : "lost")
                            << ", image " << (untouched ? "untouched" : "changed") << ", next run exit "
                            << next.exitCode << " with " << FailureBoxes(next) << " failures";
            recoverable += ok;
        }
        EXPECT_GT(points, row.image && row.target == Target::Master ? 2u : 20u);
        tried += points;
    }
    std::printf("crash points (%s): %u tried, %u recoverable, %u self-healing\n", GetParam().name, tried, recoverable,
                healing);
    EXPECT_EQ(tried, recoverable);
    EXPECT_EQ(tried, healing);
}

// Killed between the two renames, the target has the old driver as
// KESTRELV.001, the new one whole as KESTTEMP.001 and no KESTRELV.386; the
// next start (the next press, for the diskette) completes the update.
TEST(Crash, KilledBetweenTheRenamesTheNextStartCompletesTheUpdate) {
    const struct {
        Target target;
        const char* old;
        const char* script;  // the next run
        const char* keptAs;
    } cases[] = {
        {Target::Installed, "KESTRELV.101", "", "C:\\WINDOWS\\SYSTEM\\KESTRELV.001."},
        {Target::Master, "KESTRELV.100", "press:102,answer:ok,press:2", "A:\\KESTRELV.001."},
    };
    const std::string newDriver = DemoFile("KESTRELV.103");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old);
        const Row row = {"", c.target, false, Diskette::Master};
        bool found = false;
        for (unsigned n = 1; n < 1000 && !found; ++n) {
            Machine m(row, "");
            std::string root = m.Root(c.target);
            auto killed = RunUpdater({"--machine", m.m.dir.path(), "--script", Script(c.target), "--crash-after",
                                      std::to_string(n)});
            ASSERT_NE(killed.exitCode, 0) << "the update ended before the renames were cut";
            if (ListDir(root) != std::vector<std::string>{"KESTRELV.001", "KESTTEMP.001"} &&
                ListDir(root) != std::vector<std::string>{".windows-label", "KESTRELV.001", "KESTTEMP.001", "SETUP.EXE"})
                continue;
            found = true;
            ASSERT_EQ(ReadFile(root + "/KESTTEMP.001"), newDriver);
            auto next = RunUpdater({"--machine", m.m.dir.path(), "--script", c.script});
            EXPECT_EQ(next.exitCode, 0);
            std::vector<std::string> boxes = next.Events("box");
            std::string completed =
                testing_support::BoxLine("dialog", "Update Successful", kCompleted + std::string(c.keptAs), 0, 1);
            ASSERT_GE(boxes.size(), 1u);
            EXPECT_EQ(boxes[c.target == Target::Master ? 1 : 0], completed);
            EXPECT_EQ(ReadFile(root + "/KESTRELV.386"), newDriver);
            EXPECT_EQ(ReadFile(root + "/KESTRELV.001"), DemoFile(c.old));
            EXPECT_FALSE(testing_support::FileExists(root + "/KESTTEMP.001"));
        }
        EXPECT_TRUE(found);
    }
}

}  // namespace
