// The system calls by which folder drives open, create, rename and delete
// files, through a table that tests may change to give the answers of other
// file systems (no hard links, no renameat2 flags) or to act between two
// calls.
#pragma once

#include <sys/types.h>

namespace host {

struct FolderCalls {
    int (*openat)(int dir, const char* name, int flags, mode_t mode);
    int (*renameat2)(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
    int (*renameat)(int fromDir, const char* from, int toDir, const char* to);
    int (*linkat)(int fromDir, const char* from, int toDir, const char* to, int flags);
    int (*unlinkat)(int dir, const char* name, int flags);
};

// The table the folder drives call through.
FolderCalls& FolderSystemCalls();
// The system's own calls, to put back.
const FolderCalls& RealFolderCalls();

}  // namespace host
