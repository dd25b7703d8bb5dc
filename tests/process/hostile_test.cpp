// Drivers whose routine, behind a valid signature and adaptation spots, does
// what no expansion routine may: each update fails with one support box,
// leaves no temporary file and the old driver untouched.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/demo_machine.h"
#include "tests/support/process.h"

namespace {

using testing_support::BoxLine;
using testing_support::DemoFile;
using testing_support::ListDir;
using testing_support::ReadFile;
using testing_support::RunUpdater;
using testing_support::WriteFile;

struct Hostile {
    const char* what;
    std::string body;  // 32-bit code right after the signature
};

const std::vector<Hostile>& Routines() {
    static const std::vector<Hostile> list = {
        {"loops forever", "\xEB\xFE"},
        {"jumps outside its code", std::string("\xE9\x00\x10\x00\x00", 5)},
        {"returns outside its code", std::string("\x68\x00\x20\x00\x00\xC3", 6)},
        {"reads past the window", std::string("\x8B\x86\x00\x40\x00\x00", 6)},
        {"writes past the window", std::string("\x89\x86\x00\x40\x00\x00", 6)},
        {"executes INT 21h", "\xCD\x21"},
        {"executes INT 80h", "\xCD\x80"},
        {"executes HLT", "\xF4"},
        {"executes CLI", "\xFA"},
        {"executes IN", "\xE4\x60"},
        {"executes OUT", "\xE6\x60"},
        {"overflows its stack", "\x50\xEB\xFD"},
        {"loads a null selector", std::string("\x31\xC0\x8E\xD8\x8B\x00", 6)},
        {"loads the host's code selector", std::string("\x66\xB8\x0F\x00\x8E\xD8\x8B\x00", 8)},
        {"writes through the host's stack selector", std::string("\x66\xB8\x1F\x00\x8E\xC0\x26\xC7\x05\x00\x00\x00\x00\xEF\xBE\xAD\xDE\xEB\xFE", 19)},
        // mov dword [0x320F], 0x9090FEEB: the next instruction becomes JMP $.
        {"rewrites its own code", std::string("\xC7\x05\x0F\x32\x00\x00\xEB\xFE\x90\x90", 10)},
    };
    return list;
}

TEST(HostileRoutine, EveryUpdateFailsCleanly) {
    std::string driver = DemoFile("KESTRELV.101");
    size_t at = driver.find(std::string("\x60\xFC\x83\xF9\x04", 5));
    ASSERT_NE(at, std::string::npos);
    const std::string support =
        BoxLine("dialog", "Update failed", "Please call Orvane technical support for assistance", 16, 1);
    for (const Hostile& h : Routines()) {
        testing_support::DemoMachine m(false);
        std::string hostile = driver;
        hostile.replace(at + 5, h.body.size(), h.body);
        WriteFile(m.System("KESTRELV.386"), hostile);
        auto start = std::chrono::steady_clock::now();
        auto run = RunUpdater({"--machine", m.dir.path(), "--script", "press:101"}, 120);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.exitCode, 3) << h.what << ": " << run.errors;  // a failed update
        EXPECT_EQ(run.Events("box"), std::vector<std::string>{support}) << h.what;
        EXPECT_EQ(ListDir(m.Path("c/WINDOWS/SYSTEM")), std::vector<std::string>{"KESTRELV.386"}) << h.what;
        EXPECT_TRUE(ReadFile(m.System("KESTRELV.386")) == hostile) << h.what;
        std::printf("%-42s %.2f s\n", h.what, seconds);
    }
}

}  // namespace
