// Temporary folders for tests: a machine folder with its drives.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/host/machine/named_drive.h"

namespace testing_support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);  // empty when absent
bool FileExists(const std::string& path);
void MakeDirs(const std::string& path);
// Names in a folder, sorted; hidden files too.
std::vector<std::string> ListDir(const std::string& path);
// The modification time as local DOS date and time.
void FileDosDateTime(const std::string& path, unsigned* date, unsigned* time);
// A build output, e.g. "demo/KESTRELV.101".
std::string BuildFile(const std::string& relative);

// Runs a shell command (mtools told to skip its geometry check); its exit
// status, and standard output and error together in out.
int Shell(const std::string& command, std::string* out = nullptr);
// s quoted for the shell.
std::string ShellQuote(const std::string& s);

// Drives as --drive names them ("C=PATH", "A=disk.img:2"), each parsed as
// the option is; and back as that text, with the labels given.
std::vector<host::NamedDrive> Drives(const std::vector<std::string>& texts);
std::vector<std::string> DriveTexts(const std::vector<host::NamedDrive>& drives);
std::map<char, std::string> DriveLabels(const std::vector<host::NamedDrive>& drives);

}  // namespace testing_support
