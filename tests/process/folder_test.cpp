// Machine folders a hostile user or a careless copy leaves behind, end to
// end: the running program gives DOS's answers, writes nothing and says
// once on standard error what it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/support/demo_machine.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BoxLine;
using testing_support::DemoFile;
using testing_support::DemoMachine;
using testing_support::RunUpdater;
using testing_support::WriteFile;

// The dialog's first state with button 101 as the probe left it.
std::string Dialog(const std::string& version, bool enabled) {
    return "{\"event\":\"dialog\",\"x\":134,\"y\":46,\"focus\":102,\"buttons\":["
           "{\"id\":101,\"text\":\"Update &Installed Version " + version + "\",\"enabled\":" +
           (enabled ? "true" : "false") + "},"
           "{\"id\":102,\"text\":\"Update &Master Diskette\",\"enabled\":true},"
           "{\"id\":2,\"text\":\"E&xit\",\"enabled\":true}]}";
}
const char kConfirm[] =
    "Please insert the master diskette.  Make sure the write protect slider is in the closed position.";

// Every entry below dir: its name, kind, and a regular file's bytes.
std::string Tree(const std::string& dir) {
    std::string out;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        out += e.path().string() + " " + std::to_string(int(e.symlink_status().type()));
        if (e.symlink_status().type() == fs::file_type::regular) out += " " + testing_support::ReadFile(e.path());
        out += "\n";
    }
    return out;
}

void Put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
}
uint32_t Get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + i]);
    return v;
}

// The demo driver 1.01 with its DOS stub dropped, so that its LE header
// lies at 64, right after the MZ header, and its new-header field set to
// 0xFFFFFFFF. The LE header's offsets are set for a reader that takes it
// from 64 while adding 0xFFFFFFFF: such a reader would find the entry
// bundle and the DDB and show version 1.01.
std::string DriverWithNewHeaderAtTheLastPosition() {
    std::string demo = DemoFile("KESTRELV.101");
    uint32_t le = Get32(demo, 0x3C);
    std::string d = demo.substr(0, 64) + demo.substr(le);
    uint32_t shift = le - 64;
    Put32(d, 0x3C, 0xFFFFFFFF);
    uint32_t bundle = 64 + Get32(d, 64 + 0x5C);
    Put32(d, 64 + 0x5C, bundle + 1);  // 0xFFFFFFFF + bundle + 1 wraps to bundle
    Put32(d, 64 + 0x80, Get32(d, 64 + 0x80) - shift);
    return d;
}

TEST(HostileFolder, TheProgramAnswersAsDosAndWritesNothing) {
    struct Case {
        const char* what;
        std::function<void(DemoMachine&)> make;
        const char* script;
        std::string dialog;
        std::vector<std::string> boxes;
        std::string errors;  // standard error, with MACHINE for the machine folder
        int exitCode;        // 5: the script's press was ignored (the button disabled); 3: the update failed
    } cases[] = {
        {"new-header offset 0xFFFFFFFF, an LE header at 64",
         [](DemoMachine& m) { WriteFile(m.System("KESTRELV.386"), DriverWithNewHeaderAtTheLastPosition()); },
         "press:101", Dialog("(0.00)", false), {}, "", 5},
        {"KESTRELV.386 and kestrelv.386 installed",
         [](DemoMachine& m) { WriteFile(m.System("kestrelv.386"), DemoFile("KESTRELV.100")); }, "press:101",
         Dialog("(0.00)", false), {},
         "kestrel-updater: the folder MACHINE/c/WINDOWS/SYSTEM holds KESTRELV.386 and kestrelv.386, one DOS name: "
         "every call on KESTRELV.386 there is refused (access denied)\n", 5},
        {"KESTRELV.386 and KestrelV.386 on the diskette",
         [](DemoMachine& m) { WriteFile(m.Path("a/KestrelV.386"), DemoFile("KESTRELV.101")); }, "press:102",
         Dialog("(1.01)", true),
         {BoxLine("dialog", "Update Master Diskette", kConfirm, 1, 1),
          BoxLine("dialog", "Update failed", "Unknown version of Kestrel", 16, 1)},
         "kestrel-updater: the folder MACHINE/a holds KESTRELV.386 and KestrelV.386, one DOS name: every call on "
         "KESTRELV.386 there is refused (access denied)\n"
         "kestrel-updater: A:\\KESTRELV.386: access denied\n", 3},
        {"a FIFO as the diskette's label",
         [](DemoMachine& m) {
             fs::remove(m.Path("a/.windows-label"));
             ASSERT_EQ(mkfifo(m.Path("a/.windows-label").c_str(), 0644), 0);
         },
         "press:102", Dialog("(1.01)", true),
         {BoxLine("dialog", "Update Master Diskette", kConfirm, 1, 1),
          BoxLine("dialog", "Update failed", "Diskette labeled KESTREL_DSK was not found", 16, 1)},
         "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemoMachine m;
        c.make(m);
        std::string before = Tree(m.dir.path());
        auto run = RunUpdater({"--machine", m.dir.path(), "--script", c.script}, 30);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
        ASSERT_FALSE(run.transcript.empty());
        EXPECT_EQ(run.transcript[0], c.dialog);
        EXPECT_EQ(run.Events("box"), c.boxes);
        std::string errors = c.errors;
        size_t at = errors.find("MACHINE");
        if (at != std::string::npos) errors.replace(at, 7, fs::canonical(m.dir.path()).string());
        EXPECT_EQ(run.errors, errors);
        EXPECT_EQ(Tree(m.dir.path()), before);
    }
}

}  // namespace
