// The folders of a folder drive, kept open from its root down the paths
// its calls walk: each with its names (folder_names.h), which its watch
// (folder_watch.h) keeps true, and the folders below it that were walked.
// A folder without a watch is read again at every look, and what lies
// below it is opened again at every walk.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/host/drives/drive.h"
#include "platform/host/drives/folder/folder_calls.h"
#include "platform/host/drives/folder/folder_names.h"
#include "platform/host/drives/folder/folder_watch.h"

namespace host {

class Folder : public WatchedFolder {
public:
    Folder(int fd, std::string hostPath, std::string hostName);
    ~Folder() override;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& HostPath() const { return hostPath_; }
    // Its names now, or null when it cannot be read.
    const FolderNames* Names();
    // What it holds under the DOS name dos (host: the host name of One, type
    // its d_type or DT_UNKNOWN). false when it cannot be read.
    bool Look(const std::string& dos, Match* match, std::string* host, unsigned char* type = nullptr);

private:
    friend class FolderTree;
    void NameChanged(const char* name, bool made) override;
    void Lost(bool unwatched) override;
    // No longer on the drive's way: its watch ends, and so do those below.
    void Detach();

    Fd fd_;
    std::string hostPath_, hostName_;
    int watch_ = -1;
    bool watchTried_ = false;
    bool known_ = false;  // names_ is what the folder holds
    FolderNames names_;
    std::map<std::string, std::shared_ptr<Folder>> below_;  // by DOS name, while watched
};

class FolderTree {
public:
    // root: the drive's root folder, open (or -1), at rootPath.
    FolderTree(int root, const std::string& rootPath);
    int root() const { return root_->fd(); }
    // Hears every change made since the last call: once at the start of each
    // call of the drive.
    void CatchUp() { folder_watch::CatchUp(); }
    // The folder of the first count components of path, walked from the
    // root one folder at a time, each opened with O_NOFOLLOW | O_DIRECTORY;
    // a DOS name that more than one host name gives is refused. 0, or the
    // DOS error.
    win::WORD Walk(const DosPath& path, size_t count, std::shared_ptr<Folder>* folder);

private:
    std::shared_ptr<Folder> root_;
};

}  // namespace host
