// The folders a folder drive keeps open (folder_tree.h).
#include "platform/host/drives/folder/folder_tree.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/host/base/text.h"

namespace host {

Folder::Folder(int fd, std::string hostPath, std::string hostName)
    : fd_(fd), hostPath_(std::move(hostPath)), hostName_(std::move(hostName)) {}

Folder::~Folder() { Detach(); }

const FolderNames* Folder::Names() {
    if (fd() < 0) return nullptr;
    if (!watchTried_) {  // the watch before the first read, so that no change falls between
        watchTried_ = true;
        watch_ = folder_watch::Watch(fd(), this);
    }
    if (!known_) {
        if (!names_.Read(fd())) return nullptr;
        known_ = watch_ >= 0;
    }
    return &names_;
}

bool Folder::Look(const std::string& dos, Match* match, std::string* host, unsigned char* type) {
    const FolderNames* names = Names();
    if (!names) return false;
    *match = names->Find(dos, host, type);
    return true;
}

void Folder::NameChanged(const char* name, bool made) {
    if (known_) made ? names_.Add(name) : names_.Remove(name);
    // A folder kept below by that DOS name is another's now, or gone.
    auto it = below_.find(Upper(name));
    if (it != below_.end()) {
        it->second->Detach();
        below_.erase(it);
    }
}

void Folder::Lost(bool unwatched) {
    known_ = false;
    if (unwatched) watch_ = -1;
    for (auto& b : below_) b.second->Detach();
    below_.clear();
}

void Folder::Detach() {
    if (watch_ >= 0) folder_watch::Unwatch(watch_);
    watch_ = -1;
    watchTried_ = true;  // a folder off the way is read at each look
    known_ = false;
    for (auto& b : below_) b.second->Detach();
    below_.clear();
}

FolderTree::FolderTree(int root, const std::string& rootPath) : root_(std::make_shared<Folder>(root, rootPath, "")) {}

win::WORD FolderTree::Walk(const DosPath& path, size_t count, std::shared_ptr<Folder>* folder) {
    if (root_->fd() < 0) return win::DOSERR_PATH_NOT_FOUND;
    std::shared_ptr<Folder> f = root_;
    for (size_t i = 0; i < count; ++i) {
        Match m;
        std::string host;
        if (!f->Look(path[i], &m, &host)) return win::DOSERR_PATH_NOT_FOUND;
        if (m == Match::Several) return win::DOSERR_ACCESS_DENIED;
        if (m != Match::One) return win::DOSERR_PATH_NOT_FOUND;
        // Kept while f's watch tells of every change of the name; opened
        // again otherwise.
        bool keep = f->watch_ >= 0;
        auto kept = keep ? f->below_.find(path[i]) : f->below_.end();
        if (kept != f->below_.end() && kept->second->hostName_ == host) {
            f = kept->second;
            continue;
        }
        int fd = folder_calls::OpenAt(f->fd(), host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0) return errno == EMFILE || errno == ENFILE ? win::DOSERR_TOO_MANY_OPEN : win::DOSERR_PATH_NOT_FOUND;
        auto next = std::make_shared<Folder>(fd, f->hostPath_ + "/" + host, host);
        if (!keep) {
            next->watchTried_ = true;  // opened again at the next walk: no watch
        } else {
            if (kept != f->below_.end()) kept->second->Detach();
            f->below_[path[i]] = next;
        }
        f = next;
    }
    *folder = f;
    return 0;
}

}  // namespace host
