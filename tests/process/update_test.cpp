// Both updates end to end, run by the real binary, once with the machine's
// drives as folders and once as FAT images: one table of scenarios, each
// the drives before, the user's script, the boxes shown, and the files
// afterwards (bytes, names, the payload's DOS date and time).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>

#include "tests/support/demo_machine.h"
#include "tests/support/machine_dir.h"
#include "tests/support/machine_disk.h"
#include "tests/support/process.h"

namespace {

using testing_support::BoxLine;
using testing_support::BuildFile;
using testing_support::DemoFile;
using testing_support::DriveKind;
using testing_support::MachineDisk;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::RunUpdater;
using RunResult = testing_support::Run;

const char kSupport[] = "Please call Orvane technical support for assistance";
const char kConfirm[] =
    "Please insert the master diskette.  Make sure the write protect slider is in the closed position.";

std::string Failure(const std::string& text) { return BoxLine("dialog", "Update failed", text, 16, 1); }
std::string Success(const std::string& backup) {
    return BoxLine("dialog", "Update Successful", "Old KESTRELV.386 saved as " + backup, 0, 1);
}
std::string Confirmation(int result = 1) { return BoxLine("dialog", "Update Master Diskette", kConfirm, 1, result); }

const unsigned kPayloadDate = 0x2023;  // 1996-01-03
const unsigned kPayloadTime = 0x3800;  // 07:00:00

// A file on a drive: a demo file by name ("NAME:N" its first N bytes), or
// "=" and the bytes themselves.
struct File {
    const char* path;
    const char* content;
};
std::string Content(const char* content) {
    if (content[0] == '=') return content + 1;
    std::string name = content;
    size_t colon = name.find(':');
    if (colon == std::string::npos) return DemoFile(name);
    return DemoFile(name.substr(0, colon)).substr(0, std::stoul(name.substr(colon + 1)));
}

// A drive before the run: its letter, its label (null: none), its files.
struct Drive {
    char letter;
    const char* label;
    std::vector<File> files;
};

const char kSystem[] = "WINDOWS/SYSTEM";
const Drive kInstalled = {'C', nullptr, {{"WINDOWS/SYSTEM/KESTRELV.386", "KESTRELV.101"}}};
const Drive kMasterInA = {'A', "KESTREL_DSK", {{"KESTRELV.386", "KESTRELV.100"}, {"SETUP.EXE", "SETUP.OLD"}}};

Drive WithFiles(Drive d, std::vector<File> files) {
    d.files = std::move(files);
    return d;
}
Drive Labelled(Drive d, const char* label) {
    d.label = label;
    return d;
}
Drive InDrive(Drive d, char letter) {
    d.letter = letter;
    return d;
}

// A file afterwards: its bytes (as File's content), and whether it carries
// the payload's date and time.
struct Holds {
    char letter;
    File file;
    bool stamped;
};
// The names in a drive's folder afterwards.
struct Names {
    char letter;
    const char* folder;
    std::vector<std::string> names;
};

struct Scenario {
    const char* name;
    std::vector<Drive> drives;
    const char* script;
    std::vector<std::string> options;
    std::vector<std::string> boxes;
    unsigned cursorEvents;  // the hourglass and back, or none (and then the pointer stays too)
    std::vector<Holds> holds;
    std::vector<Names> names;
    std::string untouched;  // drives left exactly as they were
    int exitCode = 0;       // 3: the update failed, 4: cancelled
};

const Scenario kScenarios[] = {
    {"the installed copy", {kInstalled, kMasterInA}, "press:101", {},
     {Success("C:\\WINDOWS\\SYSTEM\\KESTRELV.001")}, 2,
     {{'C', {"WINDOWS/SYSTEM/KESTRELV.386", "KESTRELV.103"}, true}, {'C', {"WINDOWS/SYSTEM/KESTRELV.001", "KESTRELV.101"}, false}},
     {{'C', kSystem, {"KESTRELV.001", "KESTRELV.386"}}}, "A"},
    {"the installed copy takes the next backup number",
     {WithFiles(kInstalled, {{"WINDOWS/SYSTEM/KESTRELV.386", "KESTRELV.101"},
                             {"WINDOWS/SYSTEM/KESTRELV.001", "=an earlier backup"},
                             {"WINDOWS/SYSTEM/KESTTEMP.001", "=left by an earlier failure"}})},
     "click:101", {}, {Success("C:\\WINDOWS\\SYSTEM\\KESTRELV.002")}, 2,
     {{'C', {"WINDOWS/SYSTEM/KESTRELV.002", "KESTRELV.101"}, false},
      {'C', {"WINDOWS/SYSTEM/KESTRELV.001", "=an earlier backup"}, false},
      {'C', {"WINDOWS/SYSTEM/KESTTEMP.001", "=left by an earlier failure"}, false}},
     {{'C', kSystem, {"KESTRELV.001", "KESTRELV.002", "KESTRELV.386", "KESTTEMP.001"}}}, ""},
    {"the installed copy, the disk full at exactly the driver's length", {kInstalled}, "press:101",
     {"--disk-free", "C=9999,4229,19,1"}, {Failure("Target disk is full")}, 2,
     {{'C', {"WINDOWS/SYSTEM/KESTRELV.386", "KESTRELV.101"}, false}}, {{'C', kSystem, {"KESTRELV.386"}}}, "", 3},
    {"the installed copy, one byte more than the driver's length free", {kInstalled}, "press:101",
     {"--disk-free", "C=9999,4230,19,1"}, {Success("C:\\WINDOWS\\SYSTEM\\KESTRELV.001")}, 2,
     {{'C', {"WINDOWS/SYSTEM/KESTRELV.386", "KESTRELV.103"}, true}}, {{'C', kSystem, {"KESTRELV.001", "KESTRELV.386"}}},
     ""},
    {"the master diskette in A:", {kInstalled, kMasterInA}, "press:102,answer:ok", {},
     {Confirmation(), Success("A:\\KESTRELV.001")}, 2,
     {{'A', {"KESTRELV.386", "KESTRELV.103"}, true}, {'A', {"SETUP.EXE", "SETUP.EXE"}, true},
      {'A', {"KESTRELV.001", "KESTRELV.100"}, false}, {'C', {"WINDOWS/SYSTEM/KESTRELV.386", "KESTRELV.101"}, false}},
     {{'A', "", {"KESTRELV.001", "KESTRELV.386", "SETUP.EXE"}}}, "C"},
    {"cancelled", {kInstalled, kMasterInA}, "key:enter,answer:cancel", {}, {Confirmation(2)}, 0, {}, {}, "AC", 4},
    {"the master diskette in B:, A: empty", {kInstalled, Labelled(InDrive(kMasterInA, 'B'), "KESTRELDSK")},
     "press:102", {}, {Confirmation(), Success("B:\\KESTRELV.001")}, 2,
     {{'B', {"KESTRELV.386", "KESTRELV.103"}, true}, {'B', {"SETUP.EXE", "SETUP.EXE"}, true}},
     {{'B', "", {"KESTRELV.001", "KESTRELV.386", "SETUP.EXE"}}}, ""},
    {"labels in both drives: A: first", {kInstalled, Labelled(kMasterInA, "kestreldsk"), {'B', "KESTREL_DSK", {}}},
     "press:102", {}, {Confirmation(), Success("A:\\KESTRELV.001")}, 2, {{'A', {"KESTRELV.386", "KESTRELV.103"}, true}},
     {}, "B"},
    {"no label", {kInstalled, Labelled(kMasterInA, nullptr)}, "press:102", {},
     {Confirmation(), Failure("Diskette labeled KESTREL_DSK was not found")}, 2, {}, {}, "A", 3},
    {"another label", {kInstalled, Labelled(kMasterInA, "KESTREL")}, "press:102", {},
     {Confirmation(), Failure("Diskette labeled KESTREL_DSK was not found")}, 2, {}, {}, "A", 3},
    {"a diskette driver without the routine",
     {kInstalled, WithFiles(kMasterInA, {{"KESTRELV.386", "SETUP.OLD"}, {"SETUP.EXE", "SETUP.OLD"}})}, "press:102", {},
     {Confirmation(), Failure("Unknown version of Kestrel")}, 2, {}, {}, "A", 3},
    {"no driver on the diskette", {kInstalled, WithFiles(kMasterInA, {{"SETUP.EXE", "SETUP.OLD"}})}, "press:102", {},
     {Confirmation(), Failure("Unknown version of Kestrel")}, 2, {}, {{'A', "", {"SETUP.EXE"}}}, "A", 3},
    {"the new setup program already there",
     {kInstalled, WithFiles(kMasterInA, {{"KESTRELV.386", "KESTRELV.100"}, {"SETUP.EXE", "SETUP.EXE"}})}, "press:102", {},
     {Confirmation(), Success("A:\\KESTRELV.001")}, 2,
     {{'A', {"KESTRELV.386", "KESTRELV.103"}, true}, {'A', {"SETUP.EXE", "SETUP.EXE"}, false}},
     {{'A', "", {"KESTRELV.001", "KESTRELV.386", "SETUP.EXE"}}}, ""},
    // 90,112 bytes free: the driver fits, the setup program then does not.
    {"room for the driver, not the setup program", {kInstalled, kMasterInA}, "press:102",
     {"--disk-free", "A=2847,44,4,512"}, {Confirmation(), Success("A:\\KESTRELV.001")}, 2,
     {{'A', {"KESTRELV.386", "KESTRELV.103"}, true}, {'A', {"SETUP.EXE", "SETUP.OLD"}, false}},
     {{'A', "", {"KESTRELV.001", "KESTRELV.386", "SETUP.EXE"}}}, ""},
    // The next press of that diskette, as full: the new driver is written anew to be compared.
    {"the setup program still without room",
     {kInstalled, WithFiles(kMasterInA, {{"KESTRELV.386", "KESTRELV.103"}, {"KESTRELV.001", "KESTRELV.100"},
                                         {"SETUP.EXE", "SETUP.OLD"}})},
     "press:102", {"--disk-free", "A=2847,20,4,512"}, {Confirmation(), Failure("Target disk is full")}, 2,
     {{'A', {"SETUP.EXE", "SETUP.OLD"}, false}}, {{'A', "", {"KESTRELV.001", "KESTRELV.386", "SETUP.EXE"}}}, "",
     3},
    // A press cut while it wrote SETUP.001: the next one writes it anew and deletes the part.
    {"a setup replacement cut short",
     {kInstalled, WithFiles(kMasterInA, {{"KESTRELV.386", "KESTRELV.103"}, {"KESTRELV.001", "KESTRELV.100"},
                                         {"SETUP.001", "SETUP.EXE:8192"}, {"SETUP.EXE", "SETUP.OLD"}})},
     "press:102", {},
     {Confirmation(), BoxLine("dialog", "Update Successful",
                              "The interrupted update was completed.  SETUP.EXE was replaced.", 0, 1)},
     2, {{'A', {"SETUP.EXE", "SETUP.EXE"}, true}}, {{'A', "", {"KESTRELV.001", "KESTRELV.386", "SETUP.EXE"}}}, ""},
};

class UpdateScenario : public ::testing::TestWithParam<std::tuple<size_t, DriveKind>> {
protected:
    const Scenario& S() const { return kScenarios[std::get<0>(GetParam())]; }
    MachineDisk Disk(char letter) const { return MachineDisk(std::get<1>(GetParam()), dir_.path(), letter); }
    testing_support::TempDir dir_;
};

TEST_P(UpdateScenario, Holds) {
    const Scenario& s = S();
    for (const Drive& d : s.drives) {
        MachineDisk disk = Disk(d.letter);
        disk.Make(d.label);
        if (d.letter == 'C') disk.MakeDir(kSystem);
        for (const File& f : d.files) disk.Put(f.path, Content(f.content));
    }
    std::map<char, std::string> before;
    for (char letter : s.untouched) before[letter] = Disk(letter).Snapshot();

    std::vector<std::string> args = {"--machine", dir_.path(), "--script", s.script};
    args.insert(args.end(), s.options.begin(), s.options.end());
    RunResult run = RunUpdater(args);
    EXPECT_EQ(run.exitCode, s.exitCode) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.Events("box"), s.boxes);
    EXPECT_EQ(run.Events("cursor").size(), s.cursorEvents);
    if (s.cursorEvents == 0) {
        EXPECT_TRUE(run.Events("pointer").empty());
    }
    for (const Holds& h : s.holds) {
        MachineDisk disk = Disk(h.letter);
        SCOPED_TRACE(std::string(1, h.letter) + ":" + h.file.path);
        EXPECT_TRUE(disk.Get(h.file.path) == Content(h.file.content)) << "the bytes differ";
        EXPECT_EQ(disk.Stamped(h.file.path, kPayloadDate, kPayloadTime), h.stamped);
    }
    for (const Names& n : s.names) EXPECT_EQ(Disk(n.letter).Names(n.folder), n.names) << n.letter << ":" << n.folder;
    for (const auto& b : before) EXPECT_EQ(Disk(b.first).Snapshot(), b.second) << b.first << ": changed";
    for (const Drive& d : s.drives) {
        std::string report;
        EXPECT_TRUE(Disk(d.letter).Clean(&report)) << d.letter << ": " << report;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, UpdateScenario,
    ::testing::Combine(::testing::Range(size_t(0), sizeof kScenarios / sizeof kScenarios[0]),
                       ::testing::ValuesIn(testing_support::kDriveKinds)),
    [](const ::testing::TestParamInfo<std::tuple<size_t, DriveKind>>& info) {
        std::string name;
        for (const char* c = kScenarios[std::get<0>(info.param)].name; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name + "_" + testing_support::DriveKindName(std::get<1>(info.param));
    });

// The installed copy's run as a person sees it, and the next press.
class InstalledCopy : public ::testing::TestWithParam<DriveKind> {
protected:
    testing_support::TempDir dir_;
};

TEST_P(InstalledCopy, TranscriptAndTheNextPress) {
    MachineDisk c(GetParam(), dir_.path(), 'C');
    c.Make(nullptr);
    c.Put("WINDOWS/SYSTEM/KESTRELV.386", DemoFile("KESTRELV.101"));
    RunResult run = RunUpdater({"--machine", dir_.path(), "--script", "press:101"});
    ASSERT_FALSE(run.transcript.empty());
    EXPECT_EQ(run.transcript[0],
              "{\"event\":\"dialog\",\"x\":134,\"y\":46,\"focus\":102,\"buttons\":["
              "{\"id\":101,\"text\":\"Update &Installed Version (1.01)\",\"enabled\":true},"
              "{\"id\":102,\"text\":\"Update &Master Diskette\",\"enabled\":true},"
              "{\"id\":2,\"text\":\"E&xit\",\"enabled\":true}]}");
    // Pressed from the keyboard with the pointer elsewhere: it moves onto the button.
    EXPECT_EQ(run.Events("pointer"), std::vector<std::string>{"{\"event\":\"pointer\",\"x\":320,\"y\":292}"});
    EXPECT_EQ(run.Events("cursor"), (std::vector<std::string>{"{\"event\":\"cursor\",\"shape\":\"wait\"}",
                                                              "{\"event\":\"cursor\",\"shape\":\"arrow\"}"}));
    EXPECT_EQ(run.transcript.back(), "{\"event\":\"exit\",\"code\":0}");

    // Again, by a click, which leaves the pointer where the mouse put it: the driver is current now.
    run = RunUpdater({"--machine", dir_.path(), "--script", "click:101"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.Events("box"), std::vector<std::string>{Failure("Target version is already current")});
    EXPECT_TRUE(run.Events("pointer").empty());
    EXPECT_EQ(c.Names("WINDOWS/SYSTEM"), (std::vector<std::string>{"KESTRELV.001", "KESTRELV.386"}));
}

INSTANTIATE_TEST_SUITE_P(Drives, InstalledCopy, ::testing::ValuesIn(testing_support::kDriveKinds),
                         [](const ::testing::TestParamInfo<DriveKind>& info) {
                             return testing_support::DriveKindName(info.param);
                         });

// Payloads spoiled at build time (tests/process/variant.cmake): a chunk of
// no bytes, one too long for the input area, a digest of other bytes.
TEST(SpoiledPayload, NeverInstalls) {
    for (const char* variant : {"zerochunk", "bigchunk", "baddigest"}) {
        SCOPED_TRACE(variant);
        testing_support::DemoMachine m;
        std::string t = m.Path("transcript");
        RunResult run = RunProgram(BuildFile(std::string("kestrel-updater-") + variant),
                                   {"--machine", m.dir.path(), "--ui", "script", "--script", "press:101", "--transcript", t});
        EXPECT_EQ(run.exitCode, 3) << run.errors;  // a failed update
        std::string all = ReadFile(t), line;
        for (char c : all) {
            if (c != '\n') {
                line += c;
                continue;
            }
            run.transcript.push_back(line);
            line.clear();
        }
        EXPECT_EQ(run.Events("box"), std::vector<std::string>{Failure(kSupport)});
        EXPECT_EQ(testing_support::ListDir(m.System("")), std::vector<std::string>{"KESTRELV.386"});
        EXPECT_EQ(ReadFile(m.System("KESTRELV.386")), DemoFile("KESTRELV.101"));
        std::remove(t.c_str());
    }
}

}  // namespace
