// What an interrupted run left, finished by the next: an update cut between
// its two renames (no KESTRELV.386, the old driver as KESTRELV.NNN, the new
// one whole as KESTTEMP.NNN of the same number) completed at start-up for
// the installed copy, after the label search for the diskette, which then
// goes on to its setup program; a setup replacement cut anywhere completed
// by the next press; the partial files of interrupted runs deleted.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/update/update_fixture.h"
#include "update/procedures.h"

namespace {

using testing_support::ListDir;

const char kCompleted[] = "The interrupted update was completed.  Old KESTRELV.386 was kept as ";
const char kNoBackup[] = "The interrupted update was completed.  No backup of the old KESTRELV.386 was found.";
const char kSetupCompleted[] = "The interrupted update was completed.  SETUP.EXE was replaced.";

struct File {
    const char* name;
    const char* kind;  // old, older, new, partial, empty, longer, other; setup, oldsetup, partialsetup
    const char* date;  // empty: now
};

class RecoveryTest : public UpdateFixture {
protected:
    // The file's modification time, local "YYYY-MM-DD HH:MM:SS".
    void SetDate(const std::string& path, const std::string& when) {
        ASSERT_EQ(system(("touch -d '" + when + "' '" + path + "'").c_str()), 0);
    }
    std::string Contents(const std::string& kind) {
        if (kind == "old") return oldInstalled_;
        if (kind == "older") return oldDiskette_;
        if (kind == "new") return newDriver_;
        if (kind == "partial") return newDriver_.substr(0, 40000);
        if (kind == "empty") return "";
        if (kind == "longer") return newDriver_ + "!";
        if (kind == "setup") return newSetup_;
        if (kind == "oldsetup") return oldSetup_;
        if (kind == "partialsetup") return newSetup_.substr(0, 8192);
        std::string other = newDriver_;  // the new driver's length, one byte changed
        other[1000] ^= 1;
        return other;
    }
    // The folder holds exactly these files (and the label file, on A:).
    void Put(const std::string& folder, const std::vector<File>& files) {
        ASSERT_EQ(system(("rm -f '" + Host(folder) + "'/*").c_str()), 0);
        for (const File& f : files) {
            testing_support::WriteFile(Host(folder + "/" + f.name), Contents(f.kind));
            if (*f.date) SetDate(Host(folder + "/" + f.name), f.date);
        }
    }
    void ExpectFiles(const std::string& folder, const std::vector<File>& files) {
        std::vector<std::string> names;
        if (folder == "a") names.push_back(".windows-label");
        for (const File& f : files) {
            names.push_back(f.name);
            EXPECT_TRUE(Read(folder + "/" + f.name) == Contents(f.kind)) << f.name << " is not " << f.kind;
        }
        EXPECT_EQ(ListDir(Host(folder)), names);
    }
};

TEST_F(RecoveryTest, InstalledCopyAtStartUp) {
    const struct {
        const char* name;
        std::vector<File> before;
        const char* box;  // null: nothing happens
        std::vector<File> after;
    } cases[] = {
        {"cut between the renames", {{"KESTRELV.001", "old", ""}, {"KESTTEMP.001", "new", ""}},
         "C:\\WINDOWS\\SYSTEM\\KESTRELV.001.", {{"KESTRELV.001", "old", ""}, {"KESTRELV.386", "new", ""}}},
        {"no backup", {{"KESTTEMP.001", "new", ""}}, nullptr, {{"KESTRELV.386", "new", ""}}},
        // The backup of the temporary file's number, not the newest by date.
        {"an older backup of a later date",
         {{"KESTRELV.001", "older", "1995-06-01 12:00:00"}, {"KESTRELV.002", "old", "1994-01-01 12:00:00"},
          {"KESTTEMP.002", "new", ""}},
         "C:\\WINDOWS\\SYSTEM\\KESTRELV.002.",
         {{"KESTRELV.001", "older", ""}, {"KESTRELV.002", "old", ""}, {"KESTRELV.386", "new", ""}}},
        {"a backup of another number only", {{"KESTRELV.002", "old", ""}, {"KESTTEMP.001", "new", ""}}, nullptr,
         {{"KESTRELV.002", "old", ""}, {"KESTRELV.386", "new", ""}}},
        {"the whole one among others: the partial and empty ones deleted",
         {{"KESTRELV.002", "old", ""}, {"KESTTEMP.001", "partial", ""}, {"KESTTEMP.002", "new", ""},
          {"KESTTEMP.003", "empty", ""}},
         "C:\\WINDOWS\\SYSTEM\\KESTRELV.002.", {{"KESTRELV.002", "old", ""}, {"KESTRELV.386", "new", ""}}},
        {"a file of the new driver's length, other bytes, is not ours",
         {{"KESTRELV.002", "old", ""}, {"KESTTEMP.001", "other", ""}, {"KESTTEMP.002", "new", ""}},
         "C:\\WINDOWS\\SYSTEM\\KESTRELV.002.",
         {{"KESTRELV.002", "old", ""}, {"KESTRELV.386", "new", ""}, {"KESTTEMP.001", "other", ""}}},
        {"a partial temporary file alone is left alone", {{"KESTRELV.001", "old", ""}, {"KESTTEMP.001", "partial", ""}},
         "", {{"KESTRELV.001", "old", ""}, {"KESTTEMP.001", "partial", ""}}},
        {"an empty driver, cut in a rename over a file that held the name first",
         {{"KESTRELV.001", "old", ""}, {"KESTRELV.386", "empty", ""}, {"KESTTEMP.001", "new", ""}},
         "C:\\WINDOWS\\SYSTEM\\KESTRELV.001.", {{"KESTRELV.001", "old", ""}, {"KESTRELV.386", "new", ""}}},
        {"an empty driver and no whole new one", {{"KESTRELV.386", "empty", ""}, {"KESTTEMP.001", "partial", ""}}, "",
         {{"KESTRELV.386", "empty", ""}, {"KESTTEMP.001", "partial", ""}}},
        {"a driver in place", {{"KESTRELV.386", "old", ""}, {"KESTTEMP.001", "new", ""}}, "",
         {{"KESTRELV.386", "old", ""}, {"KESTTEMP.001", "new", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshMachine();
        Put("c/WINDOWS/SYSTEM", c.before);
        CompleteInstalledUpdate(dialog_);
        if (!c.box || *c.box) {
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].text, c.box ? kCompleted + std::string(c.box) : kNoBackup);
            EXPECT_EQ(boxes_[0].caption, "Update Successful");
            EXPECT_EQ(boxes_[0].flags, 0u);
            EXPECT_TRUE(boxes_[0].owned);
        } else {
            EXPECT_TRUE(boxes_.empty());
        }
        ExpectFiles("c/WINDOWS/SYSTEM", c.after);
    }
}

// A press on the diskette finishes whatever an interrupted press left: the
// driver's second rename, then the setup program (written afresh, or the
// whole one left taken); it goes on as any press when there is nothing to
// finish.
TEST_F(RecoveryTest, MasterDisketteFinishesTheWholeUpdate) {
    const std::string confirm = "Update Master Diskette";
    const std::vector<File> updated = {{"KESTRELV.001", "older", ""}, {"KESTRELV.386", "new", ""}, {"SETUP.EXE", "setup", ""}};
    const struct {
        const char* name;
        std::vector<File> before;
        std::string box;  // the box after the confirmation
        std::vector<File> after;
    } cases[] = {
        {"cut between the renames",
         {{"KESTRELV.001", "older", ""}, {"KESTTEMP.001", "new", ""}, {"SETUP.EXE", "oldsetup", ""}},
         kCompleted + std::string("A:\\KESTRELV.001."), updated},
        {"cut while SETUP.001 was written",
         {{"KESTRELV.001", "older", ""}, {"KESTRELV.386", "new", ""}, {"SETUP.001", "partialsetup", ""},
          {"SETUP.EXE", "oldsetup", ""}},
         kSetupCompleted, updated},
        {"cut before the old SETUP.EXE was deleted",
         {{"KESTRELV.001", "older", ""}, {"KESTRELV.386", "new", ""}, {"SETUP.001", "setup", ""},
          {"SETUP.EXE", "oldsetup", ""}},
         kSetupCompleted, updated},
        {"cut before SETUP.001 took its name",
         {{"KESTRELV.001", "older", ""}, {"KESTRELV.386", "new", ""}, {"SETUP.001", "setup", ""}}, kSetupCompleted,
         updated},
        {"an empty SETUP.EXE, cut in a rename over a file that held the name first",
         {{"KESTRELV.001", "older", ""}, {"KESTRELV.386", "new", ""}, {"SETUP.001", "setup", ""},
          {"SETUP.EXE", "empty", ""}},
         kSetupCompleted, updated},
        {"the setup program never replaced",
         {{"KESTRELV.001", "older", ""}, {"KESTRELV.386", "new", ""}, {"SETUP.EXE", "oldsetup", ""}}, kSetupCompleted,
         updated},
        {"a SETUP.001 that is not ours stays",
         {{"KESTRELV.001", "older", ""}, {"KESTRELV.386", "new", ""}, {"SETUP.001", "oldsetup", ""},
          {"SETUP.EXE", "oldsetup", ""}},
         kSetupCompleted,
         {{"KESTRELV.001", "older", ""}, {"KESTRELV.386", "new", ""}, {"SETUP.001", "oldsetup", ""},
          {"SETUP.EXE", "setup", ""}}},
        {"all done", updated, "Target version is already current", updated},
        {"a partial and an empty KESTTEMP of an interrupted press deleted",
         {{"KESTRELV.386", "older", ""}, {"KESTTEMP.001", "partial", ""}, {"KESTTEMP.002", "empty", ""},
          {"SETUP.EXE", "oldsetup", ""}},
         "Old KESTRELV.386 saved as A:\\KESTRELV.003",
         {{"KESTRELV.003", "older", ""}, {"KESTRELV.386", "new", ""}, {"SETUP.EXE", "setup", ""}}},
        {"a KESTTEMP of the new driver whole beside the old driver deleted",
         {{"KESTRELV.386", "older", ""}, {"KESTTEMP.001", "new", ""}, {"SETUP.EXE", "oldsetup", ""}},
         "Old KESTRELV.386 saved as A:\\KESTRELV.002",
         {{"KESTRELV.002", "older", ""}, {"KESTRELV.386", "new", ""}, {"SETUP.EXE", "setup", ""}}},
        {"a KESTTEMP longer than the new driver is not ours",
         {{"KESTRELV.386", "older", ""}, {"KESTTEMP.001", "longer", ""}, {"SETUP.EXE", "oldsetup", ""}},
         "Old KESTRELV.386 saved as A:\\KESTRELV.002",
         {{"KESTRELV.002", "older", ""}, {"KESTRELV.386", "new", ""}, {"KESTTEMP.001", "longer", ""},
          {"SETUP.EXE", "setup", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshMachine();
        Put("a", c.before);
        UpdateMasterDiskette(dialog_);
        EXPECT_EQ(boxes_.size(), 2u);
        if (boxes_.size() < 2) continue;
        EXPECT_EQ(boxes_[0].caption, confirm);
        EXPECT_EQ(boxes_[1].text, c.box);
        ExpectFiles("a", c.after);
        // Whatever the press finished, the next one has nothing left to do.
        boxes_.clear();
        UpdateMasterDiskette(dialog_);
        EXPECT_EQ(boxes_.size(), 2u);
        if (boxes_.size() == 2) {
            EXPECT_EQ(boxes_[1].text, "Target version is already current");
        }
    }
}

}  // namespace
