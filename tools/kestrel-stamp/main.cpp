// kestrel-stamp FILE: sets RCDATA 99 of a finished updater (ELF or PE) so
// that the file's checksum is 0, and checks the result.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "tools/kestrel-stamp/stamp.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrel-stamp FILE\n");
        return 2;
    }
    const char* path = argv[1];
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kestrel-stamp: %s: cannot open\n", path);
        return 1;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::string error;
    if (!stamp::StampImage(&file, &error)) {
        std::fprintf(stderr, "kestrel-stamp: %s: %s\n", path, error.c_str());
        return 1;
    }
    // The stamped file replaces the old one whole, with its mode, so that a
    // copy of it that is running is never written into.
    struct stat st;
    if (stat(path, &st) != 0) {
        std::fprintf(stderr, "kestrel-stamp: %s: cannot read its mode\n", path);
        return 1;
    }
    std::string temp = std::string(path) + ".stamping";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 07777);
    bool ok = fd >= 0;
    size_t done = 0;
    while (ok && done < file.size()) {
        ssize_t n = write(fd, file.data() + done, file.size() - done);
        if (n <= 0) ok = false;
        else done += size_t(n);
    }
    if (fd >= 0) {
        ok = ok && fchmod(fd, st.st_mode & 07777) == 0 && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
    }
    if (!ok || rename(temp.c_str(), path) != 0) {
        unlink(temp.c_str());
        std::fprintf(stderr, "kestrel-stamp: %s: cannot write\n", path);
        return 1;
    }
    return 0;
}
