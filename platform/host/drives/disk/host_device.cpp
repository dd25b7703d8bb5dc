// A block device's size and mounts.
#include "platform/host/drives/disk/host_device.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace host {
namespace disk {
namespace {

// A field of /proc/self/mounts: blanks and the like are octal escapes (\040).
std::string Unescaped(const char* field) {
    std::string s;
    for (const char* p = field; *p; ++p) {
        // A first digit of at most 3 keeps the value within a byte: \040 gives 0 * 64 + 4 * 8 + 0
        // = 32, a space. The tests run left to right, so a field that ends inside an escape is not
        // read past its null.
        if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' && p[3] >= '0' && p[3] <= '7') {
            s += char((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
            p += 3;
        } else {
            s += *p;
        }
    }
    return s;
}

}  // namespace

bool DeviceBytes(int fd, uint64_t* bytes) { return ::ioctl(fd, BLKGETSIZE64, bytes) == 0; }

std::string MountedAt(dev_t rdev) {
    FILE* mounts = std::fopen("/proc/self/mounts", "re");
    if (!mounts) return "";
    char line[8192], device[4096], dir[4096];
    std::string at;
    while (at.empty() && std::fgets(line, sizeof line, mounts)) {
        if (std::sscanf(line, "%4095s %4095s", device, dir) != 2 || device[0] != '/') continue;
        struct stat st;
        // Matched by device number, not by name: stat follows links, so another path to the same
        // device still counts. The first match ends the loop.
        if (::stat(Unescaped(device).c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == rdev)
            at = Unescaped(dir);
    }
    std::fclose(mounts);
    return at;
}

}  // namespace disk
}  // namespace host
