// The drives of a DOSBox (or DOSBox-X) configuration: its [autoexec]
// section's MOUNT and IMGMOUNT lines, read into the drive list the host
// options make (named_drive.h). A disk mounted by BIOS number for DOSBox's
// BOOT (IMGMOUNT 0|1|2|3 FILE -fs none) is the drive a DOS booted from it
// sees: 0 and 1 the diskettes A: and B:, 2 and 3 the first and second hard
// disk, whose FAT partitions DOS letters C:, D:, ... (LetterHardDisks). What
// DOSBox would mount that this machine has no drive for (a CD-ROM or ISO
// image, an overlay, a read-only mount) is left out with a note.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/machine/named_drive.h"

namespace host {
namespace disk {
class Image;
}

struct DosboxDrives {
    // In the file's order, a mounted folder's -label as written.
    std::vector<NamedDrive> drives;
    // One line for each mount left out: its letter (0 when it has none) and why.
    std::vector<std::pair<char, std::string>> notes;
    // The hard disks by BIOS number, 2 or 3, in the file's order.
    struct HardDisk {
        unsigned number;
        std::string path, where;  // where: "NAME line N"
    };
    std::vector<HardDisk> hardDisks;
};

// Parses the text of the configuration called name; relative paths are
// taken from folder (the file's own), "~/" from home. False with a one-line
// reason ("NAME line N: what"); notes end "(NAME line N)".
bool ParseDosboxConf(const std::string& text, const std::string& name, const std::string& folder,
                     const std::string& home, DosboxDrives* out, std::string* error);
// Reads the file and parses it.
bool ReadDosboxConf(const std::string& path, DosboxDrives* out, std::string* error);
// The hard disks' FAT partitions added to the drives ("C=hdd.img:1"), as
// DOS letters them; a letter the configuration mounts already keeps its
// drive, and the partition is left out with a note. The images stay open in
// held (for the machine to find them so). False with a one-line reason when
// a disk cannot be read; one another program holds is its first letter's
// drive still, for the machine to say so.
bool LetterHardDisks(DosboxDrives* conf, std::vector<std::shared_ptr<disk::Image>>* held, std::string* error);
// The configuration's drives put before those of the command line (drives),
// which win: a letter drives gives is not taken from the configuration, nor
// its label.
void AddDosboxDrives(const DosboxDrives& conf, std::vector<NamedDrive>* drives);

}  // namespace host
