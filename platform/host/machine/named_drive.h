// A drive of the simulated machine as it is named, once, whatever names
// it: --drive LETTER=PATH, a machine folder's entry ("c/", "a.img") or a
// DOSBox configuration's MOUNT or IMGMOUNT line (dosbox_conf.h).
#pragma once

#include <string>

namespace host {

struct NamedDrive {
    char letter = 0;          // 'A' to 'Z'
    std::string path;         // a folder, or an image file
    unsigned partition = 0;   // of an image: 0 its volume, N its partition N
    std::string label;        // a folder's volume label; empty: its .windows-label's
};

// The drive of letter ('A' to 'Z') at path: "PATH:N" is partition N of the
// image PATH, unless "PATH:N" itself is a file or a folder, or PATH is none.
NamedDrive NameDrive(char letter, const std::string& path);
// "LETTER=PATH" as --drive gives it, the letter in either case; false with
// what is wrong.
bool ParseNamedDrive(const std::string& text, NamedDrive* named, std::string* error);
// "disk.img:2" -> "disk.img" and 2; false when name ends in no ":N" (N from 1).
bool SplitPartitionNumber(const std::string& name, std::string* path, unsigned* number);

}  // namespace host
