// A drive that is a folder of the host: the machine folder's "c/", "a/", ...
#pragma once

#include <memory>
#include <string>

#include "platform/host/drives/drive.h"

namespace host {

// root: the canonical path of the folder. Names are looked up without
// regard to case; no symbolic link below the root is ever followed. The
// volume label is label, or when that is empty the first line of the
// folder's .windows-label. Before its first change the drive locks its root
// folder (flock) for as long as it is open; while another program holds
// that lock, every change fails and the machine hears who holds it.
std::unique_ptr<Drive> MakeFolderDrive(const std::string& root, char letter, const std::string& label = "");

}  // namespace host
