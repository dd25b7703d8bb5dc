// The no-replace renames (renames.h): the three ways, each tried where the
// one before cannot be had.
#include "platform/host/drives/folder/renames.h"

#include <fcntl.h>
#include <stdio.h>  // RENAME_NOREPLACE
#include <sys/stat.h>

#include <cerrno>

#include "platform/host/drives/folder/folder_calls.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

namespace host {
namespace {

namespace sys = folder_calls;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The file systems' answers to a hard link they cannot make.
bool NoHardLinks(int e) { return e == EPERM || e == EOPNOTSUPP || e == EMLINK || e == ENOSYS; }

// Where neither renameat2's RENAME_NOREPLACE nor hard links work: reserve
// the name with an empty file of our own (O_EXCL), then rename over it,
// but only while the name still holds that file. The probe stays open to
// the end, so that no other file can take its inode number meanwhile. 0 or
// an errno value.
int RenameOverProbe(int fromDir, const char* from, int toDir, const char* to) {
    Fd probe(sys::OpenAt(toDir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (probe.get() < 0) return errno;
    struct stat mine, now;
    if (::fstat(probe.get(), &mine) != 0) return errno;
    if (sys::FstatAt(toDir, to, &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(mine, now)) return EEXIST;
    if (sys::RenameAt(fromDir, from, toDir, to) == 0) return 0;
    int e = errno;
    if (sys::FstatAt(toDir, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(mine, now)) sys::UnlinkAt(toDir, to, 0);
    return e;
}

}  // namespace

int MoveNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    if (sys::RenameAt2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (sys::LinkAt(fromDir, from, toDir, to, 0) == 0) {
        if (sys::UnlinkAt(fromDir, from, 0) == 0) return 0;
        int e = errno;
        sys::UnlinkAt(toDir, to, 0);
        return e;
    }
    if (!NoHardLinks(errno)) return errno;
    return RenameOverProbe(fromDir, from, toDir, to);
}

}  // namespace host
