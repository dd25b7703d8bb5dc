// An open file of a folder drive, over a host file's descriptor.
#pragma once

#include <memory>
#include <string>

#include "platform/host/drives/drive.h"

namespace host {

// The file open on fd, which it closes: written, a file the drive has just
// created or emptied (it is synced when closed), else one opened to read.
std::unique_ptr<DriveFile> MakeFolderFile(int fd, bool written);

// A host file opened for reading by its exact host path (the module file).
std::unique_ptr<DriveFile> OpenHostFile(const std::string& path);

}  // namespace host
