// qemu-nbd started by libnbd's socket activation, and NBD requests to it.
#include "platform/host/disk/nbd_device.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libnbd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/disk/image_format.h"
#include "platform/host/holders.h"
#include "platform/host/seam.h"
#include "platform/host/text.h"

namespace host {
namespace disk {
namespace {

bool SeamFails(const char* operation) { return SeamFailure(SeamCall::ImageIo, operation) != 0; }

// libnbd, loaded when the first image in one of QEMU's formats opens: the
// program needs it for those alone, and linked, its libraries would make the
// program export (and keep) most of its C++ runtime.
struct Libnbd {
    decltype(&nbd_create) create;
    decltype(&nbd_close) close;
    decltype(&nbd_get_error) error;
    decltype(&nbd_get_errno) errnum;
    decltype(&nbd_connect_systemd_socket_activation) connect;
    decltype(&nbd_aio_get_fd) fd;
    decltype(&nbd_get_size) size;
    decltype(&nbd_is_read_only) readOnly;
    decltype(&nbd_get_block_size) blockSize;
    decltype(&nbd_shutdown) shutdown;
    decltype(&nbd_pread) pread;
    decltype(&nbd_pwrite) pwrite;
    decltype(&nbd_flush) flush;
};

// A call's address as dlsym gives it (POSIX makes a function's so).
template <typename F>
bool Load(void* so, const char* name, F* slot) {
    void* p = ::dlsym(so, name);
    std::memcpy(slot, &p, sizeof p);
    return p != nullptr;
}

// Null when libnbd cannot be loaded.
const Libnbd* Nbd() {
    static Libnbd lib;
    static int loaded = -1;
    if (loaded < 0) {
        void* so = ::dlopen("libnbd.so.0", RTLD_NOW | RTLD_LOCAL);
        loaded = so && Load(so, "nbd_create", &lib.create) && Load(so, "nbd_close", &lib.close) &&
                 Load(so, "nbd_get_error", &lib.error) && Load(so, "nbd_get_errno", &lib.errnum) &&
                 Load(so, "nbd_connect_systemd_socket_activation", &lib.connect) &&
                 Load(so, "nbd_aio_get_fd", &lib.fd) && Load(so, "nbd_get_size", &lib.size) &&
                 Load(so, "nbd_is_read_only", &lib.readOnly) && Load(so, "nbd_get_block_size", &lib.blockSize) &&
                 Load(so, "nbd_shutdown", &lib.shutdown) && Load(so, "nbd_pread", &lib.pread) &&
                 Load(so, "nbd_pwrite", &lib.pwrite) && Load(so, "nbd_flush", &lib.flush);
    }
    return loaded ? &lib : nullptr;
}

// The longest request sent at once (qemu-nbd takes up to 32 MB): a
// multiple of any block size a server gives.
const size_t kMaxRequest = 4u << 20;

// qemu-nbd as the shell would find it in PATH; empty when it is nowhere.
std::string FindQemuNbd() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/bin:/usr/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t colon = std::min(dirs.find(':', at), dirs.size());
        std::string dir = dirs.substr(at, colon - at), file = (dir.empty() ? "." : dir) + "/qemu-nbd";
        struct stat st;
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return file;
        at = colon + 1;
    }
    return "";
}

// What qemu-nbd said before it gave up, in one line: its error without the
// "qemu-nbd: Failed to blk_new_open 'PATH': " that starts it.
std::string QemuReason(int fd) {
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0 || text.size() > 65536) break;
        text.append(buf, size_t(n));
        at += n;
    }
    std::string line;
    for (size_t at = 0; at < text.size();) {
        size_t nl = std::min(text.find('\n', at), text.size());
        std::string l = text.substr(at, nl - at);
        at = nl + 1;
        if (l.compare(0, 10, "qemu-nbd: ") != 0 || l.compare(10, 8, "warning:") == 0) continue;
        line = l.substr(10);
        break;
    }
    const char kOpen[] = "Failed to blk_new_open '";
    size_t end;
    if (line.compare(0, sizeof kOpen - 1, kOpen) == 0 && (end = line.find("': ")) != std::string::npos)
        line = line.substr(end + 3);
    return line;
}

// libnbd's socket, in a folder of its own in /tmp, goes as soon as we are
// connected (qemu-nbd takes one client): a kill then leaves nothing behind.
void RemoveSocket(nbd_handle* nbd) {
    struct sockaddr_un peer = {};
    socklen_t length = sizeof peer;
    int fd = Nbd()->fd(nbd);
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &length) != 0 ||
        peer.sun_family != AF_UNIX || peer.sun_path[0] != '/')
        return;
    std::string sock(peer.sun_path, strnlen(peer.sun_path, sizeof peer.sun_path));
    size_t slash = sock.rfind('/'), dirSlash = slash == 0 ? std::string::npos : sock.rfind('/', slash - 1);
    if (sock.compare(slash, std::string::npos, "/sock") != 0 || dirSlash == std::string::npos ||
        sock.compare(dirSlash + 1, 6, "libnbd") != 0)
        return;
    ::unlink(sock.c_str());
    ::rmdir(sock.substr(0, slash).c_str());
}

}  // namespace

std::unique_ptr<NbdDevice> NbdDevice::Open(const std::string& path, const char* format, bool readOnly,
                                           std::string* error, bool* inUse) {
    *inUse = false;
    const Libnbd* lib = Nbd();
    if (!lib) {
        *error = Format("a %s image, which needs libnbd: it is not installed (Debian's package libnbd0)", format);
        return nullptr;
    }
    std::string server = FindQemuNbd();
    if (server.empty()) {
        *error = Format("a %s image, which needs qemu-nbd: it is not installed (Debian's package qemu-utils)", format);
        return nullptr;
    }
    // An absolute path: QEMU takes "name:" before any "/" for a protocol.
    std::string file = path;
    if (file.empty() || file[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        file = std::string(cwd ? cwd : ".") + "/" + file;
        std::free(cwd);
    }
    std::string formatOption = std::string("--format=") + format;
    std::vector<const char*> argv = {server.c_str(), formatOption.c_str(), "--cache=writeback", "--shared=1"};
    if (readOnly) argv.push_back("--read-only");
    argv.push_back("--");
    argv.push_back(file.c_str());
    argv.push_back(nullptr);

    std::unique_ptr<NbdDevice> device(new NbdDevice);
    device->nbd_ = lib->create();
    if (!device->nbd_) {
        *error = Format("cannot start qemu-nbd: %s", lib->error());
        return nullptr;
    }
    // qemu-nbd's standard error is a file in memory, for its reason; it
    // starts with the terminal's signals blocked (a mask outlives exec).
    int said = ::memfd_create("qemu-nbd", MFD_CLOEXEC);
    if (said >= 0 && said <= 2) {
        int moved = ::fcntl(said, F_DUPFD_CLOEXEC, 3);
        ::close(said);
        said = moved;
    }
    int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    sigset_t terminal, old;
    sigemptyset(&terminal);
    for (int s : {SIGINT, SIGQUIT, SIGHUP}) sigaddset(&terminal, s);
    ::sigprocmask(SIG_BLOCK, &terminal, &old);
    if (said >= 0) ::dup2(said, 2);
    int connected = lib->connect(device->nbd_, const_cast<char**>(argv.data()));
    std::string libnbdSays = connected < 0 ? lib->error() : "";
    if (saved >= 0) {
        ::dup2(saved, 2);
        ::close(saved);
    } else if (said >= 0) {
        ::close(2);  // it was closed before
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    std::string reason = said >= 0 ? QemuReason(said) : "";
    if (said >= 0) ::close(said);
    if (connected < 0) {
        if (reason.empty()) reason = "qemu-nbd: " + libnbdSays;
        if (reason.find("Failed to get ") != std::string::npos && reason.find(" lock") != std::string::npos) {
            *inUse = true;
            struct stat st;
            std::string who = ::stat(file.c_str(), &st) == 0 ? InUseBy(st.st_dev, st.st_ino, false) : "";
            *error = (who.empty() ? std::string("in use by another program") : who) + ": " + reason;
        } else if (reason == "Image is read-only") {
            *error = Format("a %s image that QEMU opens read-only: ", format) + ConvertHint(path);
        } else {
            *error = reason;
        }
        return nullptr;
    }
    RemoveSocket(device->nbd_);
    int64_t size = lib->size(device->nbd_);
    if (size < 0) {
        *error = Format("qemu-nbd: %s", lib->error());
        return nullptr;
    }
    if (!readOnly && lib->readOnly(device->nbd_) == 1) {
        *error = Format("a %s image that QEMU serves read-only: ", format) + ConvertHint(path);
        return nullptr;
    }
    // The server's smallest block: a power of two, at most its largest request.
    int64_t align = lib->blockSize(device->nbd_, LIBNBD_SIZE_MINIMUM);
    if (align > 1 && align <= int64_t(kMaxRequest) && (align & (align - 1)) == 0) device->align_ = size_t(align);
    device->size_ = uint64_t(size);
    device->readOnly_ = readOnly;
    return device;
}

// The disconnect first, so that qemu-nbd closes the image before libnbd
// waits for it to end.
NbdDevice::~NbdDevice() {
    if (!nbd_) return;
    Nbd()->shutdown(nbd_, 0);
    Nbd()->close(nbd_);
}

win::WORD NbdDevice::Read(uint64_t offset, void* buffer, size_t count) {
    if (SeamFails("image read")) return DOSERR_READ_FAULT;
    if (offset > size_ || count > size_ - offset) return DOSERR_READ_FAULT;
    const uint64_t start = offset / align_ * align_, end = (offset + count + align_ - 1) / align_ * align_;
    if (start == offset && end == offset + count) return Requests(false, offset, buffer, count);
    std::vector<char> blocks(size_t(end - start));
    if (Requests(false, start, blocks.data(), blocks.size()) != 0) return DOSERR_READ_FAULT;
    std::memcpy(buffer, blocks.data() + (offset - start), count);
    return 0;
}

// Unaligned, the first and last blocks are read first, and written whole.
win::WORD NbdDevice::Write(uint64_t offset, const void* buffer, size_t count) {
    if (readOnly_) return win::DOSERR_WRITE_PROTECT;
    if (SeamFails("image write")) return DOSERR_WRITE_FAULT;
    if (offset > size_ || count > size_ - offset) return DOSERR_WRITE_FAULT;
    const uint64_t start = offset / align_ * align_, end = (offset + count + align_ - 1) / align_ * align_;
    if (start == offset && end == offset + count) return Requests(true, offset, const_cast<void*>(buffer), count);
    std::vector<char> blocks(size_t(end - start));
    if (Requests(false, start, blocks.data(), align_) != 0 ||
        Requests(false, end - align_, blocks.data() + blocks.size() - align_, align_) != 0)
        return DOSERR_WRITE_FAULT;
    std::memcpy(blocks.data() + (offset - start), buffer, count);
    return Requests(true, start, blocks.data(), blocks.size());
}

// Aligned reads or writes, in requests qemu-nbd takes.
win::WORD NbdDevice::Requests(bool write, uint64_t offset, void* buffer, size_t count) {
    for (size_t done = 0; done < count;) {
        size_t n = std::min(count - done, kMaxRequest);
        char* p = static_cast<char*>(buffer) + done;
        if (!write && Nbd()->pread(nbd_, p, n, offset + done, 0) != 0) return DOSERR_READ_FAULT;
        if (write && Nbd()->pwrite(nbd_, p, n, offset + done, 0) != 0)
            return Nbd()->errnum() == EROFS || Nbd()->errnum() == EPERM ? win::DOSERR_WRITE_PROTECT : DOSERR_WRITE_FAULT;
        done += n;
    }
    return 0;
}

win::WORD NbdDevice::Flush() {
    if (readOnly_) return 0;
    if (SeamFails("image sync")) return DOSERR_WRITE_FAULT;
    return Nbd()->flush(nbd_, 0) == 0 ? 0 : DOSERR_WRITE_FAULT;
}

}  // namespace disk
}  // namespace host
