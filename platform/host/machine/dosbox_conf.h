// The drives of a DOSBox (or DOSBox-X) configuration: its [autoexec]
// section's MOUNT and IMGMOUNT lines, read into the drive list the host
// options make (named_drive.h). What DOSBox would mount that this machine
// has no drive for (a CD-ROM or ISO image, a drive by BIOS number, an
// overlay) is left out with a note.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/host/machine/named_drive.h"

namespace host {

struct DosboxDrives {
    // In the file's order, a mounted folder's -label as written.
    std::vector<NamedDrive> drives;
    // One line for each mount left out: its letter (0 when it has none) and why.
    std::vector<std::pair<char, std::string>> notes;
};

// Parses the text of the configuration called name; relative paths are
// taken from folder (the file's own), "~/" from home. False with a one-line
// reason ("NAME line N: what"); notes end "(NAME line N)".
bool ParseDosboxConf(const std::string& text, const std::string& name, const std::string& folder,
                     const std::string& home, DosboxDrives* out, std::string* error);
// Reads the file and parses it.
bool ReadDosboxConf(const std::string& path, DosboxDrives* out, std::string* error);
// The configuration's drives put before those of the command line (drives),
// which win: a letter drives gives is not taken from the configuration, nor
// its label.
void AddDosboxDrives(const DosboxDrives& conf, std::vector<NamedDrive>* drives);

}  // namespace host
