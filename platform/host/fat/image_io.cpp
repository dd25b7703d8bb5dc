// Image file I/O over pread, pwrite and fsync.
#include "platform/host/fat/image_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/seam.h"

namespace host {
namespace fat {
namespace {

bool SeamFails(const char* operation) { return SeamFailure(SeamCall::ImageIo, operation) != 0; }

}  // namespace

ImageIo::~ImageIo() {
    if (fd_ >= 0) ::close(fd_);
}

bool ImageIo::Open(const std::string& path, std::string* error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = path + ": not a regular file";
        return false;
    }
    // Root may write any file: a file without write permission is a
    // write-protected diskette all the same.
    readOnly_ = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    if (!readOnly_) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) readOnly_ = true;
    }
    if (readOnly_) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // No two drives (nor two machines) write one image.
    if (::flock(fd_, (readOnly_ ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        *error = path + (errno == EWOULDBLOCK ? ": in use by another drive or program" : ": " + std::string(std::strerror(errno)));
        return false;
    }
    size_ = uint64_t(st.st_size);
    return true;
}

win::WORD ImageIo::Read(uint64_t offset, void* buffer, size_t count) {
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

win::WORD ImageIo::Write(uint64_t offset, const void* buffer, size_t count) {
    if (readOnly_) return win::DOSERR_WRITE_PROTECT;
    if (SeamFails("image write")) return DOSERR_WRITE_FAULT;
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd_, static_cast<const char*>(buffer) + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EROFS || errno == EBADF)) return win::DOSERR_WRITE_PROTECT;
        if (n <= 0) return DOSERR_WRITE_FAULT;
        done += size_t(n);
    }
    return 0;
}

win::WORD ImageIo::Sync() {
    if (readOnly_) return 0;
    if (SeamFails("image sync")) return DOSERR_WRITE_FAULT;
    return ::fsync(fd_) == 0 ? 0 : DOSERR_WRITE_FAULT;
}

}  // namespace fat
}  // namespace host
