// A drive of a test machine folder, either kind the machine knows: the
// folder LETTER/ (its label in .windows-label) or the FAT image LETTER.img
// (made, read and checked with mtools and fsck.fat). Tests that should hold
// on both kinds take the kind as a parameter.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

enum class DriveKind { Folder, Image };
const char* DriveKindName(DriveKind kind);  // "Folder", "Image"

class MachineDisk {
public:
    MachineDisk(DriveKind kind, const std::string& machine, char letter);
    // Makes the drive afresh and empty, labelled (null: no label): a 1.44 MB
    // diskette for A: and B:, a 16 MB FAT16 disk for any other letter.
    void Make(const char* label);
    // No drive at all.
    void Remove();
    // Paths with "/", from the root: "WINDOWS/SYSTEM/KESTRELV.386".
    void MakeDir(const std::string& path);
    void Put(const std::string& path, const std::string& bytes);
    std::string Get(const std::string& path);  // empty when absent
    // The names in a folder, sorted, upper case (the label file left out).
    std::vector<std::string> Names(const std::string& folder = "");
    // The file's DOS date and time as the disk keeps them (minutes, for an image).
    bool Stamped(const std::string& path, unsigned date, unsigned time);
    // fsck.fat finds nothing to mend (a folder always passes); its report in report.
    bool Clean(std::string* report = nullptr);
    // Everything the drive holds (an image's bytes; a folder's names, bytes
    // and times), to tell whether a run changed it.
    std::string Snapshot();

private:
    std::string Image() const;
    std::string Folder() const;
    DriveKind kind_;
    std::string machine_;
    char letter_;
};

}  // namespace testing_support
