// The state of the simulated machine: what its set-up (setup.h) fills in
// and KERNEL's calls read, the drive table among it. The ground of
// machine/: it includes only drives/drive.h and platform/win16.h, and
// kernel/ may include it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/drives/drive.h"

namespace host {

struct SimulatedMachine {
    bool open = false;
    std::string folder;  // canonical
    std::string systemDir;
    std::string modulePath;
    uint8_t major = 3, minor = 10;
    std::map<char, std::unique_ptr<Drive>> drives;
    std::vector<std::string> notices;  // MachineNotices
    std::vector<std::pair<char, std::string>> diskEvents;  // MachineDiskEvents
    // Figures set by tests or options: the disk as it was at start; what the
    // program writes and deletes since then counts against them.
    std::map<char, win::DISKFREE> diskFree;
    std::map<char, long long> diskUsed;
};

SimulatedMachine& Simulated();

// The drive for a letter ('A'..'Z', as the drive table keeps them), or null.
Drive* DriveFor(char letter);

}  // namespace host
