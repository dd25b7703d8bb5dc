// The updater killed (SIGKILL) or stopped (SIGTERM) right after each
// platform call of an update, in turn. Recoverable: the old driver's bytes
// survive under KESTRELV.386 or a numbered backup name, and the next run
// either updates or reports one clean failure. Self-healing: the next start
// leaves a working KESTRELV.386 (for the installed copy), and the next start
// and press leave the update done whole, with no file mended by hand: the
// new driver in place, the old one as a backup, on the diskette the new
// SETUP.EXE, and no temporary file left (KESTTEMP.NNN, SETUP.NNN). Over a
// damaged diskette image as drive A:, nothing is ever written to the image.
// The folder rows run again on a file system without RENAME_NOREPLACE or
// hard links (SMB, many FUSE mounts), whose errors strace injects
// (LeakSanitizer cannot run under it).
#include <gtest/gtest.h>
#include <signal.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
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

const char kCompleted[] = "The interrupted update was completed.  Old KESTRELV.386 was kept as ";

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

// The update done whole, as the next start and press leave it: the new
// driver in place, the old one kept as a backup, on the diskette the new
// SETUP.EXE; no temporary file.
::testing::AssertionResult DoneWhole(const std::string& dir, const std::string& old, bool master) {
    if (ReadFile(dir + "/KESTRELV.386") != DemoFile("KESTRELV.103"))
        return ::testing::AssertionFailure() << "not the new driver";
    if (!OldDriverSurvives(dir, old)) return ::testing::AssertionFailure() << "no backup of the old driver";
    if (master && ReadFile(dir + "/SETUP.EXE") != DemoFile("SETUP.EXE"))
        return ::testing::AssertionFailure() << "not the new SETUP.EXE";
    for (const std::string& n : ListDir(dir))
        if (n.compare(0, 9, "KESTTEMP.") == 0 || (n.compare(0, 6, "SETUP.") == 0 && n != "SETUP.EXE"))
            return ::testing::AssertionFailure() << n << " left";
    return ::testing::AssertionSuccess();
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
    const struct {
        const char* name;
        int number;
        int code;  // the exit code it gives once handled; 0 for SIGKILL, which is not
    } signals[] = {{"KILL", SIGKILL, 0}, {"TERM", SIGTERM, 143}};
    const std::string newDriver = DemoFile("KESTRELV.103");
    for (const Row& row : rows) {
        if (row.image && !wrapper.empty()) continue;  // an image's renames are not the host's
        std::string imageBytes;
        if (row.image) {
            testing_support::TempDir scratch;
            std::string why;
            ASSERT_TRUE(testing_support::MakeDiskette(row.kind, scratch.path() + "/a.img", &why)) << why;
            imageBytes = ReadFile(scratch.path() + "/a.img");
        }
        const std::string old = DemoFile(row.target == Target::Installed ? "KESTRELV.101" : "KESTRELV.100");
        // The diskette's damaged image is never written: its updates fail, and it stays as it was.
        const bool damaged = row.image && row.target == Target::Master;
        for (const auto& sig : signals) {
            SCOPED_TRACE(std::string(row.name) + ", SIG" + sig.name);
            unsigned points = 0, recoverable = 0, healing = 0;
            for (unsigned n = 1; n < 1000; ++n) {
                Machine m(row, imageBytes);
                std::string root = m.Root(row.target);
                auto stopped = RunUpdater({"--machine", m.m.dir.path(), "--script", Script(row.target),
                                           "--crash-after", std::to_string(n), "--crash-signal", sig.name},
                                          60, wrapper);
                if (sig.code ? stopped.exitCode != sig.code : stopped.signal != sig.number) break;  // ended first
                ++points;
                bool survives = damaged ? ReadFile(m.Image()) == imageBytes : OldDriverSurvives(root, old);
                // The next start: for the installed copy the start alone, then a press.
                bool heals = true;
                if (row.target == Target::Installed) {
                    auto start = RunUpdater({"--machine", m.m.dir.path(), "--script", ""}, 60, wrapper);
                    std::string driver = ReadFile(root + "/KESTRELV.386");
                    heals = start.exitCode == 0 && (driver == old || driver == newDriver);
                    EXPECT_TRUE(heals) << "stopped after call " << n << ": no working driver after the next start";
                }
                auto next = RunUpdater({"--machine", m.m.dir.path(), "--script", Script(row.target)}, 60, wrapper);
                ::testing::AssertionResult done =
                    damaged ? (ReadFile(m.Image()) == imageBytes ? ::testing::AssertionSuccess()
                                                                 : ::testing::AssertionFailure() << "image changed")
                            : DoneWhole(root, old, row.target == Target::Master);
                EXPECT_TRUE(done) << "stopped after call " << n << ": after the next press, " << done.message();
                heals = heals && done;
                bool untouched = !row.image || ReadFile(m.Image()) == imageBytes;
                bool ok = survives && untouched && next.exitCode == (damaged ? 3 : 0) && FailureBoxes(next) <= 1 &&
                          (damaged || OldDriverSurvives(root, old));
                EXPECT_TRUE(ok) << "stopped after call " << n << ": old driver " << (survives ? "kept" : "lost")
                                << ", image " << (untouched ? "untouched" : "changed") << ", next run exit "
                                << next.exitCode << " with " << FailureBoxes(next) << " failures";
                recoverable += ok;
                healing += heals;
            }
            EXPECT_GT(points, damaged ? 2u : 20u);
            std::printf("crash points (%s, %s, SIG%s): %u tried, %u recoverable, %u self-healing\n", GetParam().name,
                        row.name, sig.name, points, recoverable, healing);
            EXPECT_EQ(points, recoverable);
            EXPECT_EQ(points, healing);
        }
    }
}

// Killed between the two renames, the target has the old driver as
// KESTRELV.NNN, the new one whole as KESTTEMP.NNN of the same number and no
// KESTRELV.386; the next start (the next press, for the diskette, which then
// replaces SETUP.EXE too) completes the update, and its box names that
// backup, not the newest by date: here an earlier backup KESTRELV.001 of
// 1995 lies beside the cut update's KESTRELV.002, the old driver of 1994.
TEST(Crash, KilledBetweenTheRenamesTheNextStartCompletesTheUpdate) {
    const struct {
        Target target;
        bool earlierBackup;
        std::vector<std::string> cut;  // the target's files between the renames
        const char* keptAs;
    } cases[] = {
        {Target::Installed, false, {"KESTRELV.001", "KESTTEMP.001"}, "C:\\WINDOWS\\SYSTEM\\KESTRELV.001."},
        {Target::Master, false, {".windows-label", "KESTRELV.001", "KESTTEMP.001", "SETUP.EXE"}, "A:\\KESTRELV.001."},
        {Target::Installed, true, {"KESTRELV.001", "KESTRELV.002", "KESTTEMP.002"},
         "C:\\WINDOWS\\SYSTEM\\KESTRELV.002."},
        {Target::Master, true, {".windows-label", "KESTRELV.001", "KESTRELV.002", "KESTTEMP.002", "SETUP.EXE"},
         "A:\\KESTRELV.002."},
    };
    const std::string newDriver = DemoFile("KESTRELV.103");
    for (const auto& c : cases) {
        bool master = c.target == Target::Master;
        SCOPED_TRACE(std::string(master ? "master" : "installed") + (c.earlierBackup ? ", an earlier backup" : ""));
        const Row row = {"", c.target, false, Diskette::Master};
        const std::string old = DemoFile(master ? "KESTRELV.100" : "KESTRELV.101");
        const std::string number = c.earlierBackup ? "002" : "001";
        bool found = false;
        for (unsigned n = 1; n < 1000 && !found; ++n) {
            Machine m(row, "");
            std::string root = m.Root(c.target);
            if (c.earlierBackup) {
                testing_support::WriteFile(root + "/KESTRELV.001", "an earlier backup");
                ASSERT_EQ(system(("touch -d '1995-06-01 12:00' '" + root + "/KESTRELV.001'").c_str()), 0);
                ASSERT_EQ(system(("touch -d '1994-03-01 12:00' '" + root + "/KESTRELV.386'").c_str()), 0);
            }
            auto killed = RunUpdater({"--machine", m.m.dir.path(), "--script", Script(c.target), "--crash-after",
                                      std::to_string(n)});
            ASSERT_EQ(killed.signal, SIGKILL) << "the update ended before the renames were cut";
            if (ListDir(root) != c.cut) continue;
            found = true;
            ASSERT_EQ(ReadFile(root + "/KESTTEMP." + number), newDriver);
            auto next = RunUpdater({"--machine", m.m.dir.path(), "--script", master ? Script(c.target) : ""});
            EXPECT_EQ(next.exitCode, 0);
            std::vector<std::string> boxes = next.Events("box");
            std::string completed =
                testing_support::BoxLine("dialog", "Update Successful", kCompleted + std::string(c.keptAs), 0, 1);
            ASSERT_EQ(boxes.size(), master ? 2u : 1u);
            EXPECT_EQ(boxes.back(), completed);
            EXPECT_TRUE(DoneWhole(root, old, master));
            EXPECT_EQ(ReadFile(root + "/KESTRELV." + number), old);
        }
        EXPECT_TRUE(found);
    }
}

// What makes an update last, and no more: the new driver's bytes synced as
// its file closes, then the system folder once after each rename; nothing
// synced twice, or before there is anything to keep.
TEST(Crash, AnUpdateSyncsTheNewDriverThenEachRenameOnce) {
    testing_support::DemoMachine m(false);
    testing_support::TempDir scratch;
    const std::string log = scratch.path() + "/syncs";
    std::unique_ptr<testing_support::Started> run = testing_support::StartUpdater(
        {"--machine", m.dir.path(), "--script", "press:101"},
        {KESTREL_STRACE, "-f", "-qq", "-y", "-e", "trace=fsync,fdatasync,syncfs,sync,sync_file_range", "-o", log, "-E",
         "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(run->Finish().exitCode, 0);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(m.Path("c/WINDOWS/SYSTEM").c_str(), real), nullptr);
    const std::string system = real;
    std::vector<std::string> synced;
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) {
        size_t open = line.find('<'), close = line.find('>', open);
        synced.push_back(open == std::string::npos || close == std::string::npos ? line
                                                                                  : line.substr(open + 1, close - open - 1));
    }
    EXPECT_EQ(synced, (std::vector<std::string>{system + "/KESTTEMP.001", system, system}));
}

}  // namespace
