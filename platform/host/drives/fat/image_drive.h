// A drive that is a FAT12 or FAT16 volume in a disk image: a diskette image
// of 160 KB to 2.88 MB, a volume without a partition table, or a partition
// of a hard-disk image, raw or VHD (disk/).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host/drives/drive.h"

namespace host {

// What the check of a writable volume found when its drive opened, for the
// machine to tell: a line for the transcript's disk event, and whether
// standard error says it too (when the user can mend it).
struct DiskNote {
    std::string text;
    bool stderrToo;
};

// The image drive for letter; null with a one-line reason naming the file
// when it is not a FAT12 or FAT16 image. An image file without write
// permission is a write-protected diskette.
//
// partition 0 takes the image's volume, partition N its partition N, as
// disk/partition_choice.h chooses them; a table that DOS could not trust
// (entries that overlap or run past the disk, a chain that loops) refuses
// the drive.
//
// With failing given, an image that another program holds or writes (the
// reason "PATH: in use by HOLDER") is still a drive, one whose every call
// fails as a sharing violation; so is one that opens but holds no volume DOS
// could read (blank, cut short, a BPB of nonsense), whose every call fails
// as DOS fails on an unformatted diskette. The reason, ending in what the
// drive does, goes to *failing and error stays empty. Null then only when
// the file itself cannot be opened or used.
//
// A writable volume is checked as its drive opens (fat/check.h); what the
// check found goes to notes.
std::unique_ptr<Drive> MakeImageDrive(const std::string& path, unsigned partition, char letter, std::string* error,
                                      std::string* failing = nullptr, std::vector<DiskNote>* notes = nullptr);

}  // namespace host
