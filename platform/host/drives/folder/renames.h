// Renames that never replace a file, whatever the file system can do.
#pragma once

namespace host {

// Moves a file to a name that must be free, never replacing a file:
// renameat2 with RENAME_NOREPLACE; where the kernel or the file system
// lacks it, a hard link and an unlink; where hard links fail too (FAT,
// exFAT, SMB, many FUSE mounts), a rename over an empty file of our own
// that first takes the name. 0 or an errno value.
int MoveNoReplace(int fromDir, const char* from, int toDir, const char* to);

}  // namespace host
