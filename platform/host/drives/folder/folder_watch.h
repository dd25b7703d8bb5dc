// Watches on the folders that folder drives keep open: one inotify instance
// for the process, each watch telling, in order, every name made, removed
// or renamed in its folder by any process, however close together (no
// timestamp's granularity hides one). Only folders of local file systems are
// watched, where every change passes through this kernel; a folder of NFS,
// SMB, FUSE or anything else has no watch, and its drive reads it again at
// every look.
#pragma once

namespace host {

// What a watch tells its folder.
class WatchedFolder {
public:
    virtual ~WatchedFolder() = default;
    // A name made (created, renamed to) or gone (deleted, renamed away).
    virtual void NameChanged(const char* name, bool made) = 0;
    // What the folder knows may be untrue: it moved or went itself, or
    // changes were lost; unwatched, its watch has ended too.
    virtual void Lost(bool unwatched) = 0;
};

namespace folder_watch {

// A watch for folder on the folder open at dir, taken before the folder is
// read: its number, or -1 when it can have none (a file system of another
// kind, no inotify, the folder kept twice).
int Watch(int dir, WatchedFolder* folder);
// The watch ends; its folder hears nothing more.
void Unwatch(int watch);
// Tells each folder every change made since the last call.
void CatchUp();

}  // namespace folder_watch
}  // namespace host
