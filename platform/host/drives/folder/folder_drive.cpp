// Folder drives: DOS files over POSIX files.
//
// A drive's folder is reached only through directory descriptors: its root
// is opened once, and each call walks its path from there one folder at a
// time (openat with O_NOFOLLOW | O_DIRECTORY), looks each name up in the
// folder's names, and opens, renames and deletes relative to the folder's
// descriptor. The folders on the way stay open, and their names known, for
// as long as a watch tells of every change in them (folder_tree.h); every
// call first hears the changes made since the last one, so a name gone is
// not acted on and one made is not missed. No symbolic link is followed,
// only regular files are opened, new files are created with O_EXCL, and a
// folder swapped for a link while the program runs leads nowhere outside
// the drive. No file that existed is ever opened for writing: one that a
// create empties gets a new file in its place. Before its first change a
// drive takes an exclusive flock on its root folder and keeps it while it
// is open: one updater writes a drive at a time.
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

#include "platform/host/base/results.h"
#include "platform/host/base/text.h"
#include "platform/host/drives/folder/folder_calls.h"
#include "platform/host/drives/folder/folder_file.h"
#include "platform/host/drives/folder/folder_tree.h"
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

class FolderDrive : public Drive {
public:
    FolderDrive(std::string root, char letter, std::string label)
        : rootPath_(std::move(root)), label_(std::move(label)), letter_(letter),
          tree_(::open(rootPath_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), rootPath_) {}

    WORD Open(const DosPath& path, OpenMode mode, std::unique_ptr<DriveFile>* file) override {
        tree_.CatchUp();
        std::shared_ptr<Folder> dir;
        std::string name;
        WORD e = Find(path, &dir, &name);
        if (e) return e;
        if (mode == OpenMode::Read) {
            if (name.empty()) return win::DOSERR_FILE_NOT_FOUND;
            Fd fd(sys::OpenAt(dir->fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
            if (fd.get() < 0) return ErrnoToDos(errno);
            if (!Regular(fd.get())) return win::DOSERR_ACCESS_DENIED;
            *file = MakeFolderFile(fd.Release(), false);
            return 0;
        }
        if ((e = Lock()) != 0) return e;
        if (name.empty()) {
            Fd fd(sys::OpenAt(dir->fd(), path.back().c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
            if (fd.get() < 0) return ErrnoToDos(errno, win::DOSERR_PATH_NOT_FOUND);
            // Its name is made lasting with its bytes, by the sync of a new
            // file when it closes (ext4, XFS, Btrfs log the two together),
            // and by the sync of the folder after the rename that follows.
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
        if (sys::FstatAt(dir->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_nlink != 1 || ::faccessat(dir->fd(), name.c_str(), W_OK, AT_EACCESS) != 0)
            return win::DOSERR_ACCESS_DENIED;
        static const char kNew[] = ".kestrel-new";  // no DOS name
        sys::UnlinkAt(dir->fd(), kNew, 0);
        Fd fd(sys::OpenAt(dir->fd(), kNew, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
        if (fd.get() < 0) return ErrnoToDos(errno);
        if (sys::RenameAt(dir->fd(), kNew, dir->fd(), name.c_str()) != 0) {
            int e = errno;
            sys::UnlinkAt(dir->fd(), kNew, 0);
            return ErrnoToDos(e);
        }
        ::fsync(dir->fd());
        *file = MakeFolderFile(fd.Release(), true);
        return 0;
    }

    // As Read would open it, without the open: a regular file we may read.
    // What a name is (a file, a folder, a link) changes only with the name,
    // which the folder's watch tells: the type its read gave is looked at
    // again only where it gave none.
    WORD Exists(const DosPath& path) override {
        tree_.CatchUp();
        std::shared_ptr<Folder> dir;
        std::string name;
        unsigned char type = DT_UNKNOWN;
        WORD e = Find(path, &dir, &name, &type);
        if (e) return e;
        if (name.empty()) return win::DOSERR_FILE_NOT_FOUND;
        struct stat st;
        if (type == DT_UNKNOWN) {
            if (sys::FstatAt(dir->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrnoToDos(errno);
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_DIR;
        }
        if (type == DT_LNK) return ErrnoToDos(ELOOP);  // what O_NOFOLLOW gives
        if (type != DT_REG) return win::DOSERR_ACCESS_DENIED;
        if (::faccessat(dir->fd(), name.c_str(), R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return ErrnoToDos(errno);
        return 0;
    }

    WORD Delete(const DosPath& path) override {
        tree_.CatchUp();
        std::shared_ptr<Folder> dir;
        std::string name;
        WORD e = Find(path, &dir, &name);
        if (e) return e;
        if (name.empty()) return win::DOSERR_FILE_NOT_FOUND;
        struct stat st;
        if (sys::FstatAt(dir->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrnoToDos(errno);
        if (!S_ISREG(st.st_mode)) return win::DOSERR_ACCESS_DENIED;
        if ((e = Lock()) != 0) return e;
        if (sys::UnlinkAt(dir->fd(), name.c_str(), 0) != 0) return ErrnoToDos(errno);
        ::fsync(dir->fd());
        return 0;
    }

    WORD Rename(const DosPath& from, const DosPath& to) override {
        tree_.CatchUp();
        std::shared_ptr<Folder> fromDir, toDir;
        std::string fromName, toName;
        WORD e = Find(from, &fromDir, &fromName);
        if (e) return e;
        if (fromName.empty()) return win::DOSERR_FILE_NOT_FOUND;
        struct stat st;
        if (sys::FstatAt(fromDir->fd(), fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrnoToDos(errno);
        if (!S_ISREG(st.st_mode)) return win::DOSERR_ACCESS_DENIED;
        e = Find(to, &toDir, &toName);
        if (e) return e;
        if (!toName.empty()) return win::DOSERR_ACCESS_DENIED;  // never replaces
        if ((e = Lock()) != 0) return e;
        int r = MoveNoReplace(fromDir->fd(), fromName.c_str(), toDir->fd(), to.back().c_str());
        if (r) return ErrnoToDos(r);
        // A folder that holds both names is synced once.
        ::fsync(toDir->fd());
        if (!std::equal(from.begin(), from.end() - 1, to.begin(), to.end() - 1)) ::fsync(fromDir->fd());
        return 0;
    }

    WORD DiskFree(win::DISKFREE* f) override {
        struct statvfs vfs;
        if (tree_.root() < 0 || ::fstatvfs(tree_.root(), &vfs) != 0) return 0xFFFF;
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
        if (tree_.root() < 0) return win::DOSERR_NO_MORE_FILES;
        if (!label_.empty()) {
            *label = label_.substr(0, 11);
            return 0;
        }
        Fd fd(sys::OpenAt(tree_.root(), ".windows-label", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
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
        tree_.CatchUp();
        std::vector<std::string> lines;
        std::shared_ptr<Folder> dir;
        const FolderNames* names;
        if (tree_.Walk(folder, folder.size(), &dir) || !(names = dir->Names())) return lines;
        for (const auto& group : names->Ambiguous()) {
            std::string list;
            for (size_t i = 0; i < group.second.size(); ++i)
                list += (i == 0 ? "" : i + 1 == group.second.size() ? " and " : ", ") + group.second[i];
            lines.push_back("the folder " + dir->HostPath() + " holds " + list + ", one DOS name: every call on " +
                            group.first + " there is refused (access denied)");
        }
        return lines;
    }

private:
    // The drive's lock, taken before its first change and kept: 0, or a
    // sharing violation while another holds it (the machine hears who, as
    // often as a change is refused). A file system without flock takes none.
    WORD Lock() {
        if (locked_ || tree_.root() < 0) return 0;
        if (::flock(tree_.root(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
            locked_ = true;
            return 0;
        }
        struct stat st = {};
        ::fstat(tree_.root(), &st);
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

    // Walks to the folder that holds path's last component and looks that
    // up: dir gets the folder, name the component's host name, or empty when
    // no entry has that name.
    WORD Find(const DosPath& path, std::shared_ptr<Folder>* dir, std::string* name, unsigned char* type = nullptr) {
        name->clear();
        if (path.empty()) return win::DOSERR_FILE_NOT_FOUND;
        WORD e = tree_.Walk(path, path.size() - 1, dir);
        if (e) return e;
        Match m;
        if (!(*dir)->Look(path.back(), &m, name, type)) return win::DOSERR_PATH_NOT_FOUND;
        if (m == Match::Several) {
            name->clear();
            return win::DOSERR_ACCESS_DENIED;
        }
        return 0;
    }

    std::string rootPath_;
    std::string label_;
    char letter_;
    FolderTree tree_;
    bool locked_ = false;
};

}  // namespace

std::unique_ptr<Drive> MakeFolderDrive(const std::string& root, char letter, const std::string& label) {
    return std::unique_ptr<Drive>(new FolderDrive(root, letter, label));
}

}  // namespace host
