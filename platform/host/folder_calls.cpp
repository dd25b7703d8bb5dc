// The folder drives' system calls.
#include "platform/host/folder_calls.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace host {
namespace {

int OpenAt(int dir, const char* name, int flags, mode_t mode) { return ::openat(dir, name, flags, mode); }

// Called directly: not every C library has the wrapper.
int RenameAt2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
#ifdef SYS_renameat2
    return int(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
#else
    errno = ENOSYS;
    return -1;
#endif
}

int RenameAt(int fromDir, const char* from, int toDir, const char* to) { return ::renameat(fromDir, from, toDir, to); }

int LinkAt(int fromDir, const char* from, int toDir, const char* to, int flags) {
    return ::linkat(fromDir, from, toDir, to, flags);
}

int UnlinkAt(int dir, const char* name, int flags) { return ::unlinkat(dir, name, flags); }

const FolderCalls kReal = {OpenAt, RenameAt2, RenameAt, LinkAt, UnlinkAt};
FolderCalls current = kReal;

}  // namespace

FolderCalls& FolderSystemCalls() { return current; }
const FolderCalls& RealFolderCalls() { return kReal; }

}  // namespace host
