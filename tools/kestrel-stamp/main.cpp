// kestrel-stamp FILE: sets RCDATA 99 of a finished updater (ELF or PE) so
// that the file's checksum is 0, and checks the result.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "tools/common/tool.h"
#include "tools/kestrel-stamp/stamp.h"

const tool::Usage kUsage = {
    "kestrel-stamp", "FILE",
    "Sets the integrity stamp (RCDATA 99) of a finished updater, ELF or PE, so that its checksum is 0.",
    {}, "FILE", 1, 1};

int main(int argc, char** argv) {
    tool::Args args(kUsage, argc, argv);
    const std::string path = args.Operands()[0];
    std::ifstream in(path, std::ios::binary);
    if (!in) tool::Die(path + ": cannot open: " + tool::Reason());
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::string error;
    if (!stamp::StampImage(&file, &error)) tool::Die(path + ": " + error);
    // The stamped file replaces the old one whole, with its mode, so that a
    // copy of it that is running is never written into.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) tool::Die(path + ": cannot read its mode: " + tool::Reason());
    std::string temp = path + ".stamping";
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
    int why = ok ? 0 : errno;
    if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false, why = errno;
    if (!ok) {
        unlink(temp.c_str());
        errno = why;
        tool::Die(path + ": cannot write: " + tool::Reason());
    }
    return 0;
}
