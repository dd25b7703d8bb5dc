// Open files of folder drives: reads served from a read-ahead, writes
// straight through, the date and time as the file's modification time.
#include "platform/host/drives/folder/folder_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/host/drives/dos_time.h"

namespace host {
namespace {

using win::WORD;

const size_t kReadAhead = 128 * 1024;  // bytes read at a time, per open file
const size_t kPage = 4096;

// The read-ahead buffer of the file closed last, kept for the next one:
// files are opened and closed one after another, and a buffer of fresh
// pages each time would cost their page faults each time.
char* spareAhead = nullptr;

char* TakeReadAhead() {
    char* p = spareAhead;
    spareAhead = nullptr;
    if (!p && ::posix_memalign(reinterpret_cast<void**>(&p), kPage, kReadAhead) != 0) p = nullptr;
    return p;
}

void GiveBackReadAhead(char* p) {
    if (!p) return;
    if (spareAhead)
        std::free(p);
    else
        spareAhead = p;
}

class FolderFile : public DriveFile {
public:
    FolderFile(int fd, bool written) : fd_(fd), readable_(!written), written_(written) {}
    ~FolderFile() override {
        if (fd_ >= 0) ::close(fd_);
        GiveBackReadAhead(ahead_);
    }
    // Served from the read-ahead: the file is read in page-aligned pieces
    // of kReadAhead bytes, whatever the caller's counts.
    long Read(void* buffer, unsigned long count) override {
        if (!readable_) return -1;
        char* out = static_cast<char*>(buffer);
        unsigned long done = 0;
        while (done < count) {
            if (pos_ >= aheadAt_ && pos_ < aheadAt_ + aheadLength_) {
                size_t from = size_t(pos_ - aheadAt_);
                size_t n = std::min<size_t>(count - done, aheadLength_ - from);
                std::memcpy(out + done, ahead_ + from, n);
                done += n;
                pos_ += n;
                continue;
            }
            if (!ahead_ && !(ahead_ = TakeReadAhead())) return -1;
            uint64_t at = pos_ - pos_ % kPage;
            ssize_t n;
            do n = ::pread(fd_, ahead_, kReadAhead, off_t(at));
            while (n < 0 && errno == EINTR);
            aheadLength_ = 0;
            if (n < 0) return -1;
            aheadAt_ = at;
            aheadLength_ = size_t(n);
            if (pos_ >= at + uint64_t(n)) break;  // the end of the file
        }
        return long(done);
    }
    long Write(const void* buffer, unsigned long count) override {
        aheadLength_ = 0;  // the read-ahead no longer holds the file's bytes
        unsigned long done = 0;
        while (done < count) {
            ssize_t n = ::pwrite(fd_, static_cast<const char*>(buffer) + done, count - done, off_t(pos_));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return done ? long(done) : (errno == ENOSPC ? 0 : -1);
            done += static_cast<unsigned long>(n);
            pos_ += uint64_t(n);
        }
        written_ = true;
        return long(done);
    }
    long Seek(long offset, int origin) override {
        long long base = 0;
        if (origin == 1) {
            base = (long long)pos_;
        } else if (origin == 2) {
            base = Length();
            if (base < 0) return -1;
        } else if (origin != 0) {
            return -1;
        }
        long long at = base + offset;
        if (at < 0 || at > 0xFFFFFFFFll) return -1;
        pos_ = uint64_t(at);
        return long(at);
    }
    long Length() override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return -1;
        return long(st.st_size);
    }
    WORD SetDateTime(WORD date, WORD time) override {
        stamp_ = DosDateTimeToHostTime(date, time);
        stamped_ = true;
        return Apply() ? 0 : win::DOSERR_ACCESS_DENIED;
    }
    WORD GetDateTime(WORD* date, WORD* time) override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return win::DOSERR_ACCESS_DENIED;
        HostTimeToDosDateTime((long long)st.st_mtime, date, time);
        return 0;
    }
    WORD Close() override {
        WORD result = 0;
        if (written_ && ::fsync(fd_) != 0) result = win::DOSERR_ACCESS_DENIED;
        if (stamped_ && !Apply()) result = win::DOSERR_ACCESS_DENIED;
        if (::close(fd_) != 0) result = win::DOSERR_ACCESS_DENIED;
        fd_ = -1;
        return result;
    }

private:
    bool Apply() {
        struct timespec times[2];
        times[0].tv_sec = time_t(stamp_);
        times[0].tv_nsec = 0;
        times[1] = times[0];
        return ::futimens(fd_, times) == 0;
    }
    int fd_;
    bool readable_;
    bool written_;
    bool stamped_ = false;
    long long stamp_ = 0;
    uint64_t pos_ = 0;
    char* ahead_ = nullptr;  // kReadAhead bytes from aheadAt_, aheadLength_ of them the file's
    uint64_t aheadAt_ = 0;
    size_t aheadLength_ = 0;
};

}  // namespace

std::unique_ptr<DriveFile> MakeFolderFile(int fd, bool written) {
    return std::unique_ptr<DriveFile>(new FolderFile(fd, written));
}

std::unique_ptr<DriveFile> OpenHostFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::unique_ptr<DriveFile>(new FolderFile(fd, false));
}

}  // namespace host
