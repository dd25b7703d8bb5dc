// Folder drives: DOS files over POSIX files.
#include "platform/host/folder_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/host/faults.h"

namespace host {
namespace {

using win::WORD;

std::string Upper(const std::string& s) {
    std::string u = s;
    for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

WORD ErrnoToDos(int e, WORD missing = win::DOSERR_FILE_NOT_FOUND) {
    switch (e) {
        case ENOENT: return missing;
        case ENOTDIR: return win::DOSERR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EEXIST: return win::DOSERR_ACCESS_DENIED;
        case EROFS: return win::DOSERR_WRITE_PROTECT;
        case EMFILE:
        case ENFILE: return win::DOSERR_TOO_MANY_OPEN;
        default: return win::DOSERR_ACCESS_DENIED;
    }
}

void SyncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

class FolderFile : public DriveFile {
public:
    FolderFile(int fd, bool written) : fd_(fd), written_(written) {}
    ~FolderFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    long Read(void* buffer, unsigned long count) override {
        unsigned long done = 0;
        while (done < count) {
            ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            done += static_cast<unsigned long>(n);
        }
        return long(done);
    }
    long Write(const void* buffer, unsigned long count) override {
        unsigned long done = 0;
        while (done < count) {
            ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return done ? long(done) : (errno == ENOSPC ? 0 : -1);
            done += static_cast<unsigned long>(n);
        }
        written_ = true;
        return long(done);
    }
    long Seek(long offset, int origin) override {
        int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
        off_t r = ::lseek(fd_, offset, whence);
        return r < 0 ? -1 : long(r);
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
    bool written_;
    bool stamped_ = false;
    long long stamp_ = 0;
};

class FolderDrive : public Drive {
public:
    explicit FolderDrive(std::string root) : root_(std::move(root)) {}

    WORD Open(const DosPath& path, OpenMode mode, std::unique_ptr<DriveFile>* file) override {
        std::string dir, name;
        WORD e = Resolve(path, &dir, &name);
        if (e) return e;
        if (mode == OpenMode::Read) {
            if (name.empty()) return win::DOSERR_FILE_NOT_FOUND;
            std::string full = dir + "/" + name;
            struct stat st;
            if (::lstat(full.c_str(), &st) != 0) return ErrnoToDos(errno);
            if (!S_ISREG(st.st_mode)) return win::DOSERR_ACCESS_DENIED;
            int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return ErrnoToDos(errno);
            file->reset(new FolderFile(fd, false));
            return 0;
        }
        bool fresh = name.empty();
        if (fresh) name = path.back();
        std::string full = dir + "/" + name;
        if (!fresh) {
            struct stat st;
            if (::lstat(full.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return win::DOSERR_ACCESS_DENIED;
        }
        int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return ErrnoToDos(errno, win::DOSERR_PATH_NOT_FOUND);
        if (fresh) SyncDirectory(dir);
        file->reset(new FolderFile(fd, true));
        return 0;
    }

    WORD Exists(const DosPath& path) override {
        std::string dir, name;
        WORD e = Resolve(path, &dir, &name);
        if (e) return e;
        if (name.empty()) return win::DOSERR_FILE_NOT_FOUND;
        struct stat st;
        std::string full = dir + "/" + name;
        if (::lstat(full.c_str(), &st) != 0) return ErrnoToDos(errno);
        if (!S_ISREG(st.st_mode)) return win::DOSERR_ACCESS_DENIED;
        if (::access(full.c_str(), R_OK) != 0) return win::DOSERR_ACCESS_DENIED;
        return 0;
    }

    WORD Delete(const DosPath& path) override {
        std::string dir, name;
        WORD e = Resolve(path, &dir, &name);
        if (e) return e;
        if (name.empty()) return win::DOSERR_FILE_NOT_FOUND;
        std::string full = dir + "/" + name;
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0) return ErrnoToDos(errno);
        if (!S_ISREG(st.st_mode)) return win::DOSERR_ACCESS_DENIED;
        if (::unlink(full.c_str()) != 0) return ErrnoToDos(errno);
        SyncDirectory(dir);
        return 0;
    }

    WORD Rename(const DosPath& from, const DosPath& to) override {
        std::string fromDir, fromName, toDir, toName;
        WORD e = Resolve(from, &fromDir, &fromName);
        if (e) return e;
        if (fromName.empty()) return win::DOSERR_FILE_NOT_FOUND;
        e = Resolve(to, &toDir, &toName);
        if (e) return e;
        if (!toName.empty()) return win::DOSERR_ACCESS_DENIED;  // never replaces
        std::string src = fromDir + "/" + fromName, dst = toDir + "/" + to.back();
        struct stat st;
        if (::lstat(src.c_str(), &st) != 0) return ErrnoToDos(errno);
        if (!S_ISREG(st.st_mode)) return win::DOSERR_ACCESS_DENIED;
        // link then unlink: fails when the target exists, never replaces it.
        if (::link(src.c_str(), dst.c_str()) != 0) return ErrnoToDos(errno);
        if (::unlink(src.c_str()) != 0) {
            int saved = errno;
            ::unlink(dst.c_str());
            return ErrnoToDos(saved);
        }
        SyncDirectory(toDir);
        if (fromDir != toDir) SyncDirectory(fromDir);
        return 0;
    }

    WORD DiskFree(win::DISKFREE* f) override {
        struct statvfs vfs;
        if (::statvfs(root_.c_str(), &vfs) != 0) return 0xFFFF;
        // As DOS reports a large disk: 512-byte sectors, the smallest
        // cluster that keeps the count in 16 bits, at most 64 sectors.
        unsigned long long total = (unsigned long long)vfs.f_blocks * vfs.f_frsize;
        unsigned long long avail = (unsigned long long)vfs.f_bavail * vfs.f_frsize;
        unsigned spc = 1;
        while (spc < 64 && total / (512ull * spc) > 65535) spc *= 2;
        unsigned long long cluster = 512ull * spc;
        unsigned long long tc = total / cluster, ac = avail / cluster;
        f->bytesPerSector = 512;
        f->sectorsPerCluster = WORD(spc);
        f->totalClusters = WORD(tc > 65535 ? 65535 : tc);
        f->availClusters = WORD(ac > 65535 ? 65535 : ac);
        return 0;
    }

    WORD Label(std::string* label) override {
        std::string path = root_ + "/.windows-label";
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return win::DOSERR_NO_MORE_FILES;
        char buf[64];
        ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        if (n <= 0) return win::DOSERR_NO_MORE_FILES;
        std::string s(buf, size_t(n));
        size_t nl = s.find_first_of("\r\n");
        if (nl != std::string::npos) s.resize(nl);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
        if (s.empty()) return win::DOSERR_NO_MORE_FILES;
        if (s.size() > 11) s.resize(11);
        *label = s;
        return 0;
    }

private:
    // Walks the directories of path (all but its last component) and looks
    // up the last. dir gets the host folder; name the host name of the last
    // component, or empty when no entry has that name.
    WORD Resolve(const DosPath& path, std::string* dir, std::string* name) {
        *dir = root_;
        name->clear();
        if (path.empty()) return win::DOSERR_FILE_NOT_FOUND;
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            std::string found;
            if (!Lookup(*dir, path[i], &found)) return win::DOSERR_PATH_NOT_FOUND;
            std::string next = *dir + "/" + found;
            struct stat st;
            if (::lstat(next.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return win::DOSERR_PATH_NOT_FOUND;
            *dir = next;
        }
        std::string found;
        if (Lookup(*dir, path.back(), &found)) {
            struct stat st;
            std::string full = *dir + "/" + found;
            if (::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return win::DOSERR_ACCESS_DENIED;
            *name = found;
        }
        return 0;
    }

    static bool Lookup(const std::string& dir, const std::string& component, std::string* found) {
        DIR* d = ::opendir(dir.c_str());
        if (!d) return false;
        bool hit = false;
        while (struct dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            if (Upper(n) == component) {
                *found = n;
                hit = true;
                if (n == component) break;  // an exact match wins over a case variant
            }
        }
        ::closedir(d);
        return hit;
    }

    std::string root_;
};

}  // namespace

std::unique_ptr<Drive> MakeFolderDrive(const std::string& root) {
    return std::unique_ptr<Drive>(new FolderDrive(root));
}

std::unique_ptr<DriveFile> OpenHostFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::unique_ptr<DriveFile>(new FolderFile(fd, false));
}

long long DosDateTimeToHostTime(win::WORD date, win::WORD time) {
    struct tm t = {};
    t.tm_year = ((date >> 9) & 0x7F) + 80;
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    t.tm_mday = date & 0x1F;
    t.tm_hour = (time >> 11) & 0x1F;
    t.tm_min = (time >> 5) & 0x3F;
    t.tm_sec = (time & 0x1F) * 2;
    t.tm_isdst = -1;
    return (long long)std::mktime(&t);
}

void HostTimeToDosDateTime(long long value, win::WORD* date, win::WORD* time) {
    time_t v = time_t(value);
    struct tm t;
    localtime_r(&v, &t);
    *date = win::WORD(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    *time = win::WORD((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

}  // namespace host
