// The folders' watches (folder_watch.h), by inotify: a folder is watched
// through /proc/self/fd, so the watch is on the very folder its descriptor
// holds, whatever its path has become.
#include "platform/host/drives/folder/folder_watch.h"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/host/drives/folder/folder_calls.h"

namespace host {
namespace folder_watch {
namespace {

const int kUnopened = -2;
int instance = kUnopened;  // -1: none can be had
std::vector<std::pair<int, WatchedFolder*>> folders;  // by watch: a few

std::vector<std::pair<int, WatchedFolder*>>::iterator Of(int watch) {
    auto it = folders.begin();
    while (it != folders.end() && it->first != watch) ++it;
    return it;
}

const uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose every change passes through this kernel (overlayfs's
// layers may not be changed beneath it while it is mounted).
bool Local(long type) {
    switch (type) {
        case EXT4_SUPER_MAGIC:  // ext2, ext3 too
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case MSDOS_SUPER_MAGIC:  // vfat
        case EXFAT_SUPER_MAGIC:
        case OVERLAYFS_SUPER_MAGIC: return true;
        default: return false;
    }
}

// Every folder knows nothing for sure any more (events were lost); with
// unwatched, its watch has ended too (the instance is gone).
void LoseAll(bool unwatched) {
    std::vector<int> watches;
    for (const auto& f : folders) watches.push_back(f.first);
    if (unwatched) {
        for (int w : watches) {
            auto it = Of(w);
            if (it == folders.end()) continue;
            WatchedFolder* f = it->second;
            folders.erase(it);
            f->Lost(true);
        }
        return;
    }
    for (int w : watches) {
        auto it = Of(w);
        if (it != folders.end()) it->second->Lost(false);
    }
}

}  // namespace

int Watch(int dir, WatchedFolder* folder) {
    struct statfs fs;
    if (::fstatfs(dir, &fs) != 0 || !Local(long(fs.f_type))) return -1;
    if (instance == kUnopened) instance = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (instance < 0) return -1;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", dir);
    int watch = folder_calls::AddWatch(instance, path, kMask);
    if (watch < 0 || Of(watch) != folders.end()) return -1;  // a folder kept twice (a bind mount) keeps none
    folders.emplace_back(watch, folder);
    return watch;
}

void Unwatch(int watch) {
    auto it = Of(watch);
    if (it == folders.end()) return;
    folders.erase(it);
    ::inotify_rm_watch(instance, watch);
}

void CatchUp() {
    if (instance < 0 || folders.empty()) return;
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = ::read(instance, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {  // the instance is of no use: every folder goes unwatched
            LoseAll(true);
            ::close(instance);
            instance = -1;
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += ssize_t(sizeof *e + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                LoseAll(false);
                continue;
            }
            auto it = Of(e->wd);
            if (it == folders.end()) continue;  // a watch ended since
            WatchedFolder* f = it->second;
            if (e->mask & IN_IGNORED) {
                folders.erase(it);
                f->Lost(true);
            } else if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                f->Lost(false);
            } else if (e->len && (e->mask & (IN_CREATE | IN_MOVED_TO))) {
                f->NameChanged(e->name, true);
            } else if (e->len && (e->mask & (IN_DELETE | IN_MOVED_FROM))) {
                f->NameChanged(e->name, false);
            }
        }
        // A read that left room for another event took every one queued.
        if (size_t(n) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buffer) return;
    }
}

}  // namespace folder_watch
}  // namespace host
