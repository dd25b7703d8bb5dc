// Other processes with a file open, through /proc.
#include "platform/host/drives/holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

// The start of a small file in buf, NUL-terminated (empty when it cannot be read).
void ReadStart(const char* path, char* buf, size_t size) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    ssize_t n = fd < 0 ? 0 : ::read(fd, buf, size - 1);
    if (fd >= 0) ::close(fd);
    buf[n > 0 ? n : 0] = 0;
}

}  // namespace

std::string InUseBy(dev_t dev, ino_t ino, bool writers) {
    char best[112] = "", path[540], info[4096];
    int bestRank = 0;  // 3 holds a lock, 2 writes, 1 reads
    DIR* procs = ::opendir("/proc");
    while (struct dirent* p = procs ? ::readdir(procs) : nullptr) {
        const char* pid = p->d_name;
        if (pid[0] < '1' || pid[0] > '9' || std::atol(pid) == long(::getpid())) continue;
        std::snprintf(path, sizeof path, "/proc/%s/fd", pid);
        DIR* fds = ::opendir(path);
        while (struct dirent* f = fds ? ::readdir(fds) : nullptr) {
            struct stat st;
            std::snprintf(path, sizeof path, "/proc/%s/fd/%s", pid, f->d_name);
            if (::stat(path, &st) != 0 || st.st_dev != dev || st.st_ino != ino) continue;
            std::snprintf(path, sizeof path, "/proc/%s/fdinfo/%s", pid, f->d_name);
            ReadStart(path, info, sizeof info);
            const char* flags = std::strstr(info, "flags:");
            bool writes = flags && (std::strtoul(flags + 6, nullptr, 8) & O_ACCMODE) != O_RDONLY;
            int rank = std::strstr(info, "\nlock:") ? 3 : writes ? 2 : 1;
            if ((writers && !writes) || rank <= bestRank) continue;
            bestRank = rank;
            // The program's name as it was started: argv[0] without its folder.
            std::snprintf(path, sizeof path, "/proc/%s/cmdline", pid);
            ReadStart(path, info, 64);
            const char* slash = std::strrchr(info, '/');
            std::snprintf(best, sizeof best, "in use by %.64s (pid %.20s)", slash ? slash + 1 : info, pid);
        }
        if (fds) ::closedir(fds);
    }
    if (procs) ::closedir(procs);
    return best[0] || writers ? best : "in use by another program";
}

}  // namespace host
