// Image file I/O over pread, pwrite and fsync.
#include "platform/host/drives/disk/file_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/base/seam.h"
#include "platform/host/base/text.h"
#include "platform/host/drives/disk/host_device.h"
#include "platform/host/drives/holders.h"

namespace host {
namespace disk {
namespace {

bool SeamFails(const char* operation) { return SeamFailure(SeamCall::ImageIo, operation) != 0; }

// Ends the reason begun in error; false.
bool Fail(std::string* error, const char* why) {
    *error += why;
    return false;
}

// QEMU's image locks (block/file-posix.c): an open file description's read
// lock on byte 100 + N for each block-layer permission N it holds, and on
// byte 200 + N for each it denies to others; a lock that another open
// holds on the byte opposite one of ours is a conflict. The permissions: 0
// consistent read, 1 write, 2 unchanged write, 3 resize. We hold what a
// writer of the disk needs (consistent read, write, resize) and deny write
// and resize, as a QEMU guest's disk does; as QEMU does, the locks come
// first and the test after, so that of two openers one sees the other.
// False on a conflict; a file system without these locks takes none.
// Without take, only the test: whether another QEMU holds the image so.
const unsigned kQemuHeld = 0xB, kQemuDenied = 0xA;  // bits 0, 1, 3; bits 1, 3

bool TakeQemuLocks(int fd, bool take = true) {
    for (int pass = take ? 0 : 1; pass < 2; ++pass)
        for (int n = 0; n < 4; ++n)
            for (int base = 100; base <= 200; base += 100) {
                unsigned ours = base == 100 ? kQemuHeld : kQemuDenied, theirs = base == 100 ? kQemuDenied : kQemuHeld;
                if (!(((pass == 0 ? ours : theirs) >> n) & 1)) continue;
                struct flock l = {};
                l.l_type = pass == 0 ? F_RDLCK : F_WRLCK;
                l.l_whence = SEEK_SET;
                l.l_start = base + n;
                l.l_len = 1;
                if (::fcntl(fd, pass == 0 ? F_OFD_SETLK : F_OFD_GETLK, &l) != 0)
                    return !(errno == EAGAIN || errno == EACCES);
                if (pass == 1 && l.l_type != F_UNLCK) return false;
            }
    return true;
}

}  // namespace

FileDevice::~FileDevice() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileDevice::Open(const std::string& path, std::string* error, bool qemuLocks, bool readOnly) {
    path_ = path;
    *error = path + ": ";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Fail(error, std::strerror(errno));
    // A block device is a disk like an image file, opened exclusively: the
    // kernel refuses one that is mounted or that another has so.
    const bool device = S_ISBLK(st.st_mode);
    if (!S_ISREG(st.st_mode) && !device) return Fail(error, "not a regular file or a block device");
    const int exclusive = device ? O_EXCL : 0;
    // Root may write any file: a file without write permission is a
    // write-protected disk all the same.
    readOnly_ = readOnly || (!device && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0);
    if (!readOnly_) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | exclusive);
        if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) readOnly_ = true;
    }
    if (readOnly_) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | exclusive);
    if (fd_ < 0 && device && errno == EBUSY) {
        std::string mount = MountedAt(st.st_rdev);
        inUse_ = true;
        return Fail(error, (mount.empty() ? InUseBy(st.st_dev, st.st_ino, false) : "mounted at " + mount).c_str());
    }
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return Fail(error, std::strerror(errno));
    size_ = uint64_t(st.st_size);
    if (device && !DeviceBytes(fd_, &size_)) return Fail(error, std::strerror(errno));
    dev_ = uint64_t(st.st_dev);
    ino_ = uint64_t(st.st_ino);
    // No two programs write one image: its flock, QEMU's locks, no other
    // process with it open for writing, no VMware lock folder beside it.
    bool held = ::flock(fd_, (readOnly_ ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0;
    if (held && errno != EWOULDBLOCK) return Fail(error, std::strerror(errno));
    // One that QEMU holds, qemu-nbd will find so, and say why.
    std::string why;
    if (held || (!readOnly_ && (qemuLocks || TakeQemuLocks(fd_, false)))) why = InUseBy(st.st_dev, st.st_ino, !held);
    if (why.empty() && !readOnly_ && ::stat((path + ".lck").c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        why = "in use by VMware (" + path + ".lck)";
    inUse_ = !why.empty();
    if (inUse_) return Fail(error, why.c_str());
    error->clear();
    return !qemuLocks || LockAsQemu(error);
}

bool FileDevice::LockAsQemu(std::string* error) {
    if (readOnly_ || TakeQemuLocks(fd_)) return true;
    struct stat st;
    inUse_ = true;
    *error = Format("%s: %s", path_.c_str(),
                    ::fstat(fd_, &st) == 0 ? InUseBy(st.st_dev, st.st_ino, false).c_str() : "in use by another program");
    return false;
}

win::WORD FileDevice::Read(uint64_t offset, void* buffer, size_t count) {
    if (SeamFails("image read")) return DOSERR_READ_FAULT;
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return DOSERR_READ_FAULT;
        done += size_t(n);
    }
    return 0;
}

win::WORD FileDevice::Write(uint64_t offset, const void* buffer, size_t count) {
    if (readOnly_) return win::DOSERR_WRITE_PROTECT;
    if (SeamFails("image write")) return DOSERR_WRITE_FAULT;
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd_, static_cast<const char*>(buffer) + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EROFS || errno == EBADF)) return win::DOSERR_WRITE_PROTECT;
        if (n <= 0) return DOSERR_WRITE_FAULT;
        done += size_t(n);
        size_ = std::max(size_, offset + done);
    }
    return 0;
}

win::WORD FileDevice::Flush() {
    if (readOnly_) return 0;
    if (SeamFails("image sync")) return DOSERR_WRITE_FAULT;
    return ::fsync(fd_) == 0 ? 0 : DOSERR_WRITE_FAULT;
}

}  // namespace disk
}  // namespace host
