// Test seam: folder drives on file systems of other kinds. For the life of
// an AsFileSystem, the folder drives' renameat2 and linkat give the errors
// such a file system gives, as standing errors of the one fault injector
// (faults.h), and the system calls are counted.
#pragma once

#include <cerrno>

namespace seams {

struct FileSystemKind {
    const char* name;
    int renameat2Error;  // 0: renameat2 works
    int linkError;       // 0: hard links work
};

// ext4 and the like; a FUSE or SMB mount without RENAME_NOREPLACE; an old
// kernel; FAT, exFAT and SMB, which make no hard links; a driver owned by
// another user under fs.protected_hardlinks.
const FileSystemKind kRenameAndLinks = {"renameat2 and hard links", 0, 0};
const FileSystemKind kNoNoReplace = {"no RENAME_NOREPLACE (EINVAL), hard links", EINVAL, 0};
const FileSystemKind kNoRenameat2 = {"no renameat2 (ENOSYS), hard links", ENOSYS, 0};
const FileSystemKind kNoHardLinks = {"no RENAME_NOREPLACE (EINVAL), no hard links (EPERM)", EINVAL, EPERM};
const FileSystemKind kLinksUnsupported = {"no renameat2 (ENOSYS), hard links unsupported (EOPNOTSUPP)", ENOSYS, EOPNOTSUPP};
const FileSystemKind kTooManyLinks = {"no RENAME_NOREPLACE (EINVAL), too many links (EMLINK)", EINVAL, EMLINK};
const FileSystemKind kProtectedLinks = {"renameat2, hard links refused (EPERM)", 0, EPERM};

class AsFileSystem {
public:
    explicit AsFileSystem(const FileSystemKind& kind);
    ~AsFileSystem();
    AsFileSystem(const AsFileSystem&) = delete;
    AsFileSystem& operator=(const AsFileSystem&) = delete;
    // Calls of a system call ("renameat2", "linkat", "renameat") made since it began.
    unsigned Calls(const char* operation) const;

private:
    unsigned renameat2At_, linkatAt_, renameatAt_;
};

}  // namespace seams
