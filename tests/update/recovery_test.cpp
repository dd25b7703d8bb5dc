// An update cut between its two renames (no KESTRELV.386, the old driver as
// KESTRELV.NNN, the new one whole as KESTTEMP.NNN) completed by a rename: at
// start-up for the installed copy, after the label search for the diskette.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/update/update_fixture.h"
#include "update/procedures.h"

namespace {

using testing_support::ListDir;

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
        std::string other = newDriver_;  // the new driver's length, one byte changed
        other[1000] ^= 1;
        return other;
    }
};

struct File {
    const char* name;
    const char* kind;  // old, older, new, partial, empty, other
    const char* date;  // empty: now
};

TEST_F(RecoveryTest, InstalledCopyAtStartUp) {
    const char kCompleted[] = "The interrupted update was completed. Old KESTRELV.386 was kept as ";
    const struct {
        const char* name;
        std::vector<File> before;
        const char* keptAs;  // null: nothing happens
        std::vector<File> after;
    } cases[] = {
        {"cut between the renames", {{"KESTRELV.001", "old", ""}, {"KESTTEMP.001", "new", ""}},
         "C:\\WINDOWS\\SYSTEM\\KESTRELV.001.", {{"KESTRELV.001", "old", ""}, {"KESTRELV.386", "new", ""}}},
        {"no backup", {{"KESTTEMP.001", "new", ""}}, "not found.", {{"KESTRELV.386", "new", ""}}},
        {"the newest backup by date and time",
         {{"KESTRELV.001", "old", "1995-06-01 12:00:00"}, {"KESTRELV.002", "older", "1994-01-01 12:00:00"},
          {"KESTTEMP.001", "new", ""}},
         "C:\\WINDOWS\\SYSTEM\\KESTRELV.001.",
         {{"KESTRELV.001", "old", ""}, {"KESTRELV.002", "older", ""}, {"KESTRELV.386", "new", ""}}},
        {"of two alike, the later number",
         {{"KESTRELV.001", "older", "1995-06-01 12:00:00"}, {"KESTRELV.002", "old", "1995-06-01 12:00:00"},
          {"KESTTEMP.001", "new", ""}},
         "C:\\WINDOWS\\SYSTEM\\KESTRELV.002.",
         {{"KESTRELV.001", "older", ""}, {"KESTRELV.002", "old", ""}, {"KESTRELV.386", "new", ""}}},
        {"the whole one among others",
         {{"KESTRELV.001", "old", ""}, {"KESTTEMP.001", "partial", ""}, {"KESTTEMP.002", "new", ""}},
         "C:\\WINDOWS\\SYSTEM\\KESTRELV.001.",
         {{"KESTRELV.001", "old", ""}, {"KESTRELV.386", "new", ""}, {"KESTTEMP.001", "partial", ""}}},
        {"a partial temporary file is left alone", {{"KESTRELV.001", "old", ""}, {"KESTTEMP.001", "partial", ""}},
         nullptr, {{"KESTRELV.001", "old", ""}, {"KESTTEMP.001", "partial", ""}}},
        {"the length of the new driver, other bytes", {{"KESTRELV.001", "old", ""}, {"KESTTEMP.001", "other", ""}},
         nullptr, {{"KESTRELV.001", "old", ""}, {"KESTTEMP.001", "other", ""}}},
        {"an empty driver, cut in a rename over a file that held the name first",
         {{"KESTRELV.001", "old", ""}, {"KESTRELV.386", "empty", ""}, {"KESTTEMP.001", "new", ""}},
         "C:\\WINDOWS\\SYSTEM\\KESTRELV.001.", {{"KESTRELV.001", "old", ""}, {"KESTRELV.386", "new", ""}}},
        {"an empty driver and no whole new one", {{"KESTRELV.386", "empty", ""}, {"KESTTEMP.001", "partial", ""}},
         nullptr, {{"KESTRELV.386", "empty", ""}, {"KESTTEMP.001", "partial", ""}}},
        {"a driver in place", {{"KESTRELV.386", "old", ""}, {"KESTTEMP.001", "new", ""}}, nullptr,
         {{"KESTRELV.386", "old", ""}, {"KESTTEMP.001", "new", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshMachine();
        std::remove(System("KESTRELV.386").c_str());
        for (const File& f : c.before) {
            testing_support::WriteFile(System(f.name), Contents(f.kind));
            if (*f.date) SetDate(System(f.name), f.date);
        }
        CompleteInstalledUpdate(dialog_);
        if (c.keptAs) {
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].text, kCompleted + std::string(c.keptAs));
            EXPECT_EQ(boxes_[0].caption, "Update Successful");
            EXPECT_EQ(boxes_[0].flags, 0u);
            EXPECT_TRUE(boxes_[0].owned);
        } else {
            EXPECT_TRUE(boxes_.empty());
        }
        std::vector<std::string> names;
        for (const File& f : c.after) {
            names.push_back(f.name);
            EXPECT_TRUE(Read("c/WINDOWS/SYSTEM/" + std::string(f.name)) == Contents(f.kind)) << f.name;
        }
        EXPECT_EQ(ListDir(Host("c/WINDOWS/SYSTEM")), names);
    }
}

// On the diskette the press completes the cut update, then goes on as any
// press: the driver is current now.
TEST_F(RecoveryTest, MasterDisketteAfterTheLabel) {
    std::remove(Host("a/KESTRELV.386").c_str());
    testing_support::WriteFile(Host("a/KESTRELV.001"), oldDiskette_);
    testing_support::WriteFile(Host("a/KESTTEMP.001"), newDriver_);
    UpdateMasterDiskette(dialog_);
    ASSERT_EQ(boxes_.size(), 3u);
    EXPECT_EQ(boxes_[0].caption, "Update Master Diskette");
    EXPECT_EQ(boxes_[1].text, "The interrupted update was completed. Old KESTRELV.386 was kept as A:\\KESTRELV.001.");
    EXPECT_EQ(boxes_[2].text, "Target version is already current");
    EXPECT_TRUE(Read("a/KESTRELV.386") == newDriver_);
    EXPECT_TRUE(Read("a/KESTRELV.001") == oldDiskette_);
    EXPECT_EQ(ListDir(Host("a")), (std::vector<std::string>{".windows-label", "KESTRELV.001", "KESTRELV.386", "SETUP.EXE"}));
}

}  // namespace
