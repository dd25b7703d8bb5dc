// The demo machine of the build's demo files, for tests: C: with driver 1.01
// installed, A: the master diskette (label KESTREL_DSK, driver 1.00, the
// older SETUP.EXE), B: empty.
#pragma once

#include <string>

#include "tests/support/machine_dir.h"

namespace testing_support {

std::string DemoFile(const std::string& name);  // KESTRELV.100, .101, .103, SETUP.OLD, SETUP.EXE

struct DemoMachine {
    explicit DemoMachine(bool withDiskette = true);
    std::string Path(const std::string& relative) const { return dir.path() + "/" + relative; }
    std::string System(const std::string& name) const { return Path("c/WINDOWS/SYSTEM/" + name); }
    TempDir dir;
};

}  // namespace testing_support
