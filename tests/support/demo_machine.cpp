#include "tests/support/demo_machine.h"

namespace testing_support {

std::string DemoFile(const std::string& name) { return ReadFile(BuildFile("demo/" + name)); }

DemoMachine::DemoMachine(bool withDiskette) {
    MakeDirs(Path("c/WINDOWS/SYSTEM"));
    WriteFile(System("KESTRELV.386"), DemoFile("KESTRELV.101"));
    if (withDiskette) {
        MakeDirs(Path("a"));
        MakeDirs(Path("b"));
        WriteFile(Path("a/.windows-label"), "KESTREL_DSK\n");
        WriteFile(Path("a/KESTRELV.386"), DemoFile("KESTRELV.100"));
        WriteFile(Path("a/SETUP.EXE"), DemoFile("SETUP.OLD"));
    }
}

}  // namespace testing_support
