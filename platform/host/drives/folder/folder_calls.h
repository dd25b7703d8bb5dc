// The system calls by which folder drives open, create, rename and delete
// files, look at a name before they change it, and watch a folder. Each
// asks the test seam first ("openat", "fstatat", "renameat2", "renameat",
// "linkat", "unlinkat", "inotify_add_watch": seam.h), so that tests can
// give the answers of other file systems (no hard links, no renameat2
// flags, no watches) or act between two calls; in the shipped program they
// are the system's own. And the descriptor they give, closed when it goes
// (Fd).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

namespace host {
namespace folder_calls {

int OpenAt(int dir, const char* name, int flags, mode_t mode);
int FstatAt(int dir, const char* name, struct stat* st, int flags);
int RenameAt2(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
int RenameAt(int fromDir, const char* from, int toDir, const char* to);
int LinkAt(int fromDir, const char* from, int toDir, const char* to, int flags);
int UnlinkAt(int dir, const char* name, int flags);
int AddWatch(int instance, const char* path, uint32_t mask);

}  // namespace folder_calls

// A descriptor, closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int Release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

}  // namespace host
