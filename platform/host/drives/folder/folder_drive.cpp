// Folder drives: DOS files over POSIX files.
//
// A drive's folder is reached only through directory descriptors: its root
// is opened once, and each call walks its path from there one folder at a
// time (openat with O_NOFOLLOW | O_DIRECTORY), looks each name up by reading
// the folder through its descriptor, and opens, renames and deletes relative
// to the folder's descriptor. No symbolic link is followed, only regular
// files are opened, new files are created with O_EXCL, and a path is walked
// once per call, so a folder swapped for a link while the program runs
// leads nowhere outside the drive. No file that existed is ever opened for
// writing: one that a create empties gets a new file in its place. Before
// its first change a drive takes an exclusive flock on its root folder and
// keeps it while it is open: one updater writes a drive at a time.
#include "platform/host/drives/folder/folder_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/host/base/results.h"
#include "platform/host/base/text.h"
#include "platform/host/drives/folder/folder_calls.h"
#include "platform/host/drives/folder/folder_file.h"
#include "platform/host/drives/folder/renames.h"
#include "platform/host/drives/holders.h"

namespace host {
namespace {

namespace sys = folder_calls;
using win::WORD;

WORD ErrnoToDos(int e, WORD missing = win::DOSERR_FILE_NOT_FOUND) {
    NoteFailureDetail(std::strerror(e));  // what befell the file, as the system says it
    switch (e) {
        case ENOENT: return missing;
        case ENOTDIR: return win::DOSERR_PATH_NOT_FOUND;
        case EROFS: return win::DOSERR_WRITE_PROTECT;
        case EMFILE:
        case ENFILE: return win::DOSERR_TOO_MANY_OPEN;
        default: return win::DOSERR_ACCESS_DENIED;  // EACCES, EPERM, EEXIST, ELOOP (a link), ...
    }
}

// The names in a folder, read through a copy of its descriptor; false when
// it cannot be read.
bool ReadNames(int dir, std::vector<std::string>* names) {
    int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    DIR* d = ::fdopendir(copy);
    if (!d) {
        ::close(copy);
        return false;
    }
    ::rewinddir(d);  // the copy shares the position with every other
    while (struct dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
    ::closedir(d);
    return true;
}

// What a folder holds under one DOS name.
enum class Match { None, One, Several, Unreadable };

// name is the DOS name (upper case); host gets the one host name that gives it.
Match Lookup(int dir, const std::string& name, std::string* host) {
    std::vector<std::string> names;
    if (!ReadNames(dir, &names)) return Match::Unreadable;
    int hits = 0;
    for (const std::string& n : names) {
        if (Upper(n) != name) continue;
        if (hits++ == 0) *host = n;
    }
    return hits == 0 ? Match::None : hits == 1 ? Match::One : Match::Several;
}

// A host name DOS can reach: 8.3, so that upper-cased it is a DOS name.
bool DosShaped(const std::string& n) {
    size_t dot = n.find('.');
    size_t base = std::min(dot, n.size()), ext = dot == std::string::npos ? 0 : n.size() - dot - 1;
    return base >= 1 && base <= 8 && ext <= 3 && (dot == std::string::npos || n.find('.', dot + 1) == std::string::npos);
}

class FolderDrive : public Drive {
public:
    FolderDrive(std::string root, char letter, std::string label)
        : rootPath_(std::move(root)), label_(std::move(label)), letter_(letter),
          root_(::open(rootPath_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}

    WORD Open(const DosPath& path, OpenMode mode, std::unique_ptr<DriveFile>* file) override {
        Fd dir;
        std::string name;
        WORD e = Find(path, &dir, &name);
        if (e) return e;
            if (mode == OpenMode::Read) {
            if (name.empty()) return win::DOSERR_FILE_NOT_FOUND;
            Fd fd(sys::OpenAt(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
            if (fd.get() < 0) return ErrnoToDos(errno);
            if (!Regular(fd.get())) return win::DOSERR_ACCESS_DENIED;
            *file = MakeFolderFile(fd.Release(), false);
            return 0;
        }
        if ((e = Lock()) != 0) return e;
        if (name.empty()) {
            Fd fd(sys::OpenAt(dir.get(), path.back().c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
            if (fd.get() < 0) return ErrnoToDos(errno, win::DOSERR_PATH_NOT_FOUND);
            ::fsync(dir.get());
            *file = MakeFolderFile(fd.Release(), true);
            return 0;
        }
        if (mode == OpenMode::CreateNew) return win::DOSERR_ACCESS_DENIED;
        // An existing file is emptied, as DOS empties it, by a new file that
        // takes its name: the old one is never opened for writing, so no
        // other name it has or gets meanwhile (a hard link from outside the
        // drive, come and gone) ever leads our bytes out. One that has
        // another name when we look, or that we may not write, is refused.
        struct stat st;
        if (sys::FstatAt(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_nlink != 1 || ::faccessat(dir.get(), name.c_str(), W_OK, AT_EACCESS) != 0)
            return win::DOSERR_ACCESS_DENIED;
        static const char kNew[] = ".kestrel-new";  // no DOS name
        sys::UnlinkAt(dir.get(), kNew, 0);
        Fd fd(sys::OpenAt(dir.get(), kNew, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
        if (fd.get() < 0) return ErrnoToDos(errno);
        if (sys::RenameAt(dir.get(), kNew, dir.get(), name.c_str()) != 0) {
            int e = errno;
            sys::UnlinkAt(dir.get(), kNew, 0);
            return ErrnoToDos(e);
        }
        ::fsync(dir.get());
        *file = MakeFolderFile(fd.Release(), true);
        return 0;
    }

    WORD Delete(const DosPath& path) override {
        Fd dir;
        std::string name;
        WORD e = Find(path, &dir, &name);
        if (e) return e;
        if (name.empty()) return win::DOSERR_FILE_NOT_FOUND;
        struct stat st;
        if (sys::FstatAt(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrnoToDos(errno);
        if (!S_ISREG(st.st_mode)) return win::DOSERR_ACCESS_DENIED;
        if ((e = Lock()) != 0) return e;
        if (sys::UnlinkAt(dir.get(), name.c_str(), 0) != 0) return ErrnoToDos(errno);
        ::fsync(dir.get());
        return 0;
    }

    WORD Rename(const DosPath& from, const DosPath& to) override {
        Fd fromDir, toDir;
        std::string fromName, toName;
        WORD e = Find(from, &fromDir, &fromName);
        if (e) return e;
        if (fromName.empty()) return win::DOSERR_FILE_NOT_FOUND;
        struct stat st;
        if (sys::FstatAt(fromDir.get(), fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrnoToDos(errno);
        if (!S_ISREG(st.st_mode)) return win::DOSERR_ACCESS_DENIED;
        e = Find(to, &toDir, &toName);
        if (e) return e;
        if (!toName.empty()) return win::DOSERR_ACCESS_DENIED;  // never replaces
        if ((e = Lock()) != 0) return e;
        int r = MoveNoReplace(fromDir.get(), fromName.c_str(), toDir.get(), to.back().c_str());
        if (r) return ErrnoToDos(r);
        ::fsync(toDir.get());
        ::fsync(fromDir.get());
        return 0;
    }

    WORD DiskFree(win::DISKFREE* f) override {
        struct statvfs vfs;
        if (root_.get() < 0 || ::fstatvfs(root_.get(), &vfs) != 0) return 0xFFFF;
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

    // The label given, or the first line of .windows-label, a regular file
    // (a FIFO there would otherwise wait for a writer for good).
    WORD Label(std::string* label) override {
        if (root_.get() < 0) return win::DOSERR_NO_MORE_FILES;
        if (!label_.empty()) {
            *label = label_.substr(0, 11);
            return 0;
        }
        Fd fd(sys::OpenAt(root_.get(), ".windows-label", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
        if (fd.get() < 0 || !Regular(fd.get())) return win::DOSERR_NO_MORE_FILES;
        char buf[64];
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n <= 0) return win::DOSERR_NO_MORE_FILES;
        std::string s(buf, size_t(n));
        size_t nl = s.find_first_of("\r\n");
        if (nl != std::string::npos) s.resize(nl);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
        if (s.empty()) return win::DOSERR_NO_MORE_FILES;
        // Eleven characters, or twelve written as DOS shows them (KESTREL_.DSK).
        s.resize(std::min(s.size(), s.find('.') <= 8 ? size_t(12) : size_t(11)));
        *label = s;
        return 0;
    }

    std::vector<std::string> AmbiguousNames(const DosPath& folder) override {
        std::vector<std::string> lines, names;
        Fd dir;
        std::string host;
        if (Walk(folder, folder.size(), &dir, &host) || !ReadNames(dir.get(), &names)) return lines;
        std::map<std::string, std::vector<std::string>> byDosName;
        for (const std::string& n : names)
            if (DosShaped(n)) byDosName[Upper(n)].push_back(n);
        for (auto& group : byDosName) {
            if (group.second.size() < 2) continue;
            std::sort(group.second.begin(), group.second.end());
            std::string list;
            for (size_t i = 0; i < group.second.size(); ++i)
                list += (i == 0 ? "" : i + 1 == group.second.size() ? " and " : ", ") + group.second[i];
            lines.push_back("the folder " + host + " holds " + list + ", one DOS name: every call on " +
                            group.first + " there is refused (access denied)");
        }
        return lines;
    }

private:
    // The drive's lock, taken before its first change and kept: 0, or a
    // sharing violation while another holds it (the machine hears who, as
    // often as a change is refused). A file system without flock takes none.
    WORD Lock() {
        if (locked_ || root_.get() < 0) return 0;
        if (::flock(root_.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
            locked_ = true;
            return 0;
        }
        struct stat st = {};
        ::fstat(root_.get(), &st);
        std::string text = rootPath_;
        text += ": ";
        std::string holder = InUseBy(st.st_dev, st.st_ino, false);
        text += holder;
        text += "; nothing is written to it meanwhile";
        DriveNotice(letter_, text);
        NoteFailureDetail(holder.c_str());
        return win::DOSERR_SHARING_VIOLATION;
    }

    static bool Regular(int fd) {
        struct stat st;
        return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    }

    // Opens the folder of the first count components of path, walking from
    // the root one folder at a time; host gets its host path. A DOS name
    // that more than one host name gives is refused.
    WORD Walk(const DosPath& path, size_t count, Fd* dir, std::string* host) {
        if (root_.get() < 0) return win::DOSERR_PATH_NOT_FOUND;
        dir->Reset(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
        if (dir->get() < 0) return ErrnoToDos(errno);
        *host = rootPath_;
        for (size_t i = 0; i < count; ++i) {
            std::string found;
            Match m = Lookup(dir->get(), path[i], &found);
            if (m == Match::Several) return win::DOSERR_ACCESS_DENIED;
            if (m != Match::One) return win::DOSERR_PATH_NOT_FOUND;
            dir->Reset(sys::OpenAt(dir->get(), found.c_str(),
                                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
            if (dir->get() < 0) return errno == EMFILE || errno == ENFILE ? win::DOSERR_TOO_MANY_OPEN
                                                                          : win::DOSERR_PATH_NOT_FOUND;
            *host += "/" + found;
        }
        return 0;
    }

    // Walks to the folder that holds path's last component and looks that
    // up: dir gets the folder's descriptor, name the component's host name,
    // or empty when no entry has that name.
    WORD Find(const DosPath& path, Fd* dir, std::string* name) {
        name->clear();
        if (path.empty()) return win::DOSERR_FILE_NOT_FOUND;
        std::string host;
        WORD e = Walk(path, path.size() - 1, dir, &host);
        if (e) return e;
        switch (Lookup(dir->get(), path.back(), name)) {
            case Match::None: return 0;
            case Match::One: return 0;
            case Match::Several: name->clear(); return win::DOSERR_ACCESS_DENIED;
            default: return win::DOSERR_PATH_NOT_FOUND;
        }
    }

    std::string rootPath_;
    std::string label_;
    char letter_;
    Fd root_;
    bool locked_ = false;
};

}  // namespace

std::unique_ptr<Drive> MakeFolderDrive(const std::string& root, char letter, const std::string& label) {
    return std::unique_ptr<Drive>(new FolderDrive(root, letter, label));
}

}  // namespace host
