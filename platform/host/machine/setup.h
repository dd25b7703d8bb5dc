// The simulated Windows 3.1 machine: its set-up, for the host's main and for
// tests that call the updater's operations in process.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/machine/named_drive.h"
#include "platform/win16.h"

namespace host {

struct MachineOptions {
    std::string folder;                      // the machine folder
    std::string systemDir = "C:\\WINDOWS\\SYSTEM";
    uint8_t major = 3, minor = 10;           // GetVersion's bytes
    std::vector<NamedDrive> drives;           // folders or images, over the folder's drives of their letters
    std::string modulePath;                  // GetModuleFileName; default the running executable
};

// Opens the machine; false with a one-line reason.
bool OpenMachine(const MachineOptions& options, std::string* error);
// What the opened machine has to say about its drives, one line each (an
// image drive that another program holds or that answers as an unformatted
// diskette, and why).
const std::vector<std::string>& MachineNotices();
// What the opened machine found wrong with its drives' disks, for the
// transcript's disk event: the drive letter and one line (a volume it will
// not write and why, lost clusters).
const std::vector<std::pair<char, std::string>>& MachineDiskEvents();
// Closes every open file and forgets the machine, the windows and the faults.
void CloseMachine();
// One line for each DOS name that more than one host name gives, in the
// roots of the folder drives and the folders on the way to the system
// directory (every call on such a name is refused).
std::vector<std::string> AmbiguousNameWarnings();
// Free-space figures a test sets for a drive ('A'..'Z'); null clears them.
void SetDiskFree(char letter, const win::DISKFREE* figures);

}  // namespace host
