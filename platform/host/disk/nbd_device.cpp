// qemu-nbd started by socket activation, and NBD requests to it through
// libnbd.
#include "platform/host/disk/nbd_device.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libnbd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/disk/image_format.h"
#include "platform/host/holders.h"
#include "platform/host/seam.h"
#include "platform/host/text.h"

extern char** environ;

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
    decltype(&nbd_connect_socket) connect;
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
                 Load(so, "nbd_connect_socket", &lib.connect) && Load(so, "nbd_get_size", &lib.size) &&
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

// In the child forked for qemu-nbd: its listening socket as descriptor 3
// (systemd's first), LISTEN_PID and LISTEN_FDS for it, standard error the
// file said, the terminal's signals blocked (a mask outlives exec), and
// SIGTERM when the parent dies, which qemu-nbd takes for a clean end.
[[noreturn]] void ExecQemuNbd(pid_t parent, int listener, int said, const std::vector<const char*>& argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);  // it died before the prctl
    sigset_t terminal;
    sigemptyset(&terminal);
    for (int s : {SIGINT, SIGQUIT, SIGHUP}) sigaddset(&terminal, s);
    ::sigprocmask(SIG_BLOCK, &terminal, nullptr);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(said, 2) < 0 || ::dup2(listener, 3) < 0)
        ::_exit(127);
    char pid[32];
    std::snprintf(pid, sizeof pid, "LISTEN_PID=%d", int(::getpid()));
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LISTEN_", 7) != 0) env.push_back(*e);
    env.push_back(pid);
    env.push_back(const_cast<char*>("LISTEN_FDS=1"));
    env.push_back(nullptr);
    ::execve(argv[0], const_cast<char* const*>(argv.data()), env.data());
    ::_exit(127);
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
    // Systemd's socket activation, our connection made before qemu-nbd is
    // forked: a socket of an abstract name (no file to leave behind), the
    // kernel's choice, listening, and our end already connected to it.
    // However this process ends, qemu-nbd then has had its client, and
    // closes the image once the connection ends (or on the SIGTERM it is
    // sent while it starts). Its standard error is a file in memory, kept
    // for its reason.
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    socklen_t length = sizeof(sa_family_t);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), client = -1;
    if (listener >= 0 && listener <= 3) {
        int moved = ::fcntl(listener, F_DUPFD_CLOEXEC, 4);
        ::close(listener);
        listener = moved;
    }
    int said = ::memfd_create("qemu-nbd", MFD_CLOEXEC);
    bool ready = listener >= 0 && said >= 0 &&
                 ::bind(listener, reinterpret_cast<struct sockaddr*>(&address), length) == 0 &&
                 ::listen(listener, 1) == 0 &&
                 (length = sizeof address, ::getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &length)) == 0 &&
                 (client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) >= 0 &&
                 ::connect(client, reinterpret_cast<struct sockaddr*>(&address), length) == 0;
    const pid_t parent = ::getpid();
    pid_t pid = ready ? ::fork() : -1;
    if (pid == 0) ExecQemuNbd(parent, listener, said, argv);
    std::string why = std::strerror(errno);
    if (listener >= 0) ::close(listener);
    if (pid < 0) {
        if (client >= 0) ::close(client);
        if (said >= 0) ::close(said);
        *error = "cannot start qemu-nbd: " + why;
        return nullptr;
    }
    device->server_ = pid;
    int connected = lib->connect(device->nbd_, client);  // libnbd owns the socket now
    device->connected_ = connected == 0;
    std::string libnbdSays = connected < 0 ? lib->error() : "";
    if (connected < 0) device.reset();  // qemu-nbd has ended: its reason is all written
    std::string reason = QemuReason(said);
    ::close(said);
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

// The disconnect, then qemu-nbd's end: once its client has gone it closes
// the image and ends; one that never had us for a client is told to.
NbdDevice::~NbdDevice() {
    if (nbd_) {
        if (connected_) Nbd()->shutdown(nbd_, 0);
        Nbd()->close(nbd_);
    }
    if (server_ > 0) {
        if (!connected_) ::kill(server_, SIGTERM);
        while (::waitpid(server_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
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
