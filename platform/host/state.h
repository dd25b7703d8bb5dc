// State of the simulated machine shared by the host's files.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/drive.h"
#include "platform/host/machine.h"

namespace host {

struct MachineState {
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
    win::UINT errorMode = 0;
};

MachineState& Machine();

// Shows the system's critical-error box for a drive (as Windows does when
// the error mode lets it); gives nothing, the caller fails the call.
void CriticalError(char letter);

// What a drive has to say while the program runs, such as who holds it:
// the transcript's disk event, and one line on standard error.
void DriveNotice(char letter, const std::string& text);

// Closes every open file (CloseMachine).
void CloseAllFiles();
// Closes every open file, then deletes the files this run created and left
// unfinished: still open, or closed with nothing changed after them.
void DeleteUnfinishedFiles();

}  // namespace host
