// platform/host/drives/folder/: drives that are folders of the host: the
// drive (folder_drive), the folders it keeps open (folder_tree) with their
// names (folder_names) and watches (folder_watch), its open files
// (folder_file), the renames that never replace (renames) and the system
// calls under them (folder_calls). It may include drives/'s own files,
// base/, platform/win16.h and formats/.
//
// The folder drives' system calls.
#include "platform/host/drives/folder/folder_calls.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/host/base/seam.h"

namespace host {
namespace folder_calls {
namespace {

// True (errno set) when the test seam fails the call.
bool SeamFails(const char* operation) {
    int e = SeamFailure(SeamCall::System, operation);
    if (e) errno = e;
    return e != 0;
}

}  // namespace

int OpenAt(int dir, const char* name, int flags, mode_t mode) {
    return SeamFails("openat") ? -1 : ::openat(dir, name, flags, mode);
}

int FstatAt(int dir, const char* name, struct stat* st, int flags) {
    return SeamFails("fstatat") ? -1 : ::fstatat(dir, name, st, flags);
}

// Called directly: not every C library has the wrapper.
int RenameAt2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (SeamFails("renameat2")) return -1;
#ifdef SYS_renameat2
    return int(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
#else
    errno = ENOSYS;
    return -1;
#endif
}

int RenameAt(int fromDir, const char* from, int toDir, const char* to) {
    return SeamFails("renameat") ? -1 : ::renameat(fromDir, from, toDir, to);
}

int LinkAt(int fromDir, const char* from, int toDir, const char* to, int flags) {
    return SeamFails("linkat") ? -1 : ::linkat(fromDir, from, toDir, to, flags);
}

int UnlinkAt(int dir, const char* name, int flags) {
    return SeamFails("unlinkat") ? -1 : ::unlinkat(dir, name, flags);
}

int AddWatch(int instance, const char* path, uint32_t mask) {
    return SeamFails("inotify_add_watch") ? -1 : ::inotify_add_watch(instance, path, mask);
}

}  // namespace folder_calls
}  // namespace host
