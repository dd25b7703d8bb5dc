// Folder drives on file systems of other kinds: for the life of an
// AsFileSystem, the folder drives' system calls (platform/host/folder_calls.h)
// give the errors such a file system gives, and are counted.
#pragma once

#include <cerrno>

namespace testing_support {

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
    // Calls made since it began.
    static unsigned renameat2Calls, linkCalls, renameatCalls;
};

}  // namespace testing_support
