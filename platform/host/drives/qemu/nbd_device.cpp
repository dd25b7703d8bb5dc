// NBD requests to qemu-nbd through libnbd, loaded when first needed.
#include "platform/host/drives/qemu/nbd_device.h"

#include <dlfcn.h>
#include <libnbd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/host/base/seam.h"
#include "platform/host/base/text.h"
#include "platform/host/drives/holders.h"
#include "platform/host/drives/qemu/image_format.h"
#include "platform/host/drives/qemu/qemu_nbd.h"

namespace host {
namespace qemu {
namespace {

using disk::DOSERR_READ_FAULT;
using disk::DOSERR_WRITE_FAULT;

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

}  // namespace

std::unique_ptr<NbdDevice> NbdDevice::Open(const std::string& path, const char* format, bool readOnly,
                                           std::string* error, bool* inUse) {
    *inUse = false;
    const Libnbd* lib = Nbd();
    if (!lib) {
        *error = Format("a %s image, which needs libnbd: it is not installed (Debian's package libnbd0)", format);
        return nullptr;
    }
    std::unique_ptr<NbdDevice> device(new NbdDevice);
    device->nbd_ = lib->create();
    if (!device->nbd_) {
        *error = Format("cannot start qemu-nbd: %s", lib->error());
        return nullptr;
    }
    QemuNbd server;
    if (!StartQemuNbd(path, format, readOnly, &server, error)) return nullptr;
    device->server_ = server.pid;
    int connected = lib->connect(device->nbd_, server.client);  // libnbd owns the socket now
    device->connected_ = connected == 0;
    std::string libnbdSays = connected < 0 ? lib->error() : "";
    if (connected < 0) device.reset();  // qemu-nbd has ended: its reason is all written
    std::string reason = QemuReason(server.said);
    ::close(server.said);
    if (connected < 0) {
        if (reason.empty()) reason = "qemu-nbd: " + libnbdSays;
        if (reason.find("Failed to get ") != std::string::npos && reason.find(" lock") != std::string::npos) {
            *inUse = true;
            struct stat st;
            std::string who = ::stat(path.c_str(), &st) == 0 ? InUseBy(st.st_dev, st.st_ino, false) : "";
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

}  // namespace qemu
}  // namespace host
