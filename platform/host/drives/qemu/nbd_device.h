// An image in one of QEMU's formats (qcow2, VDI, VMDK, VHDX, QED, ...) as a
// block device: qemu-nbd serves the one image to us alone (qemu_nbd.h),
// libnbd the client, and QEMU's block layer does the format's allocation,
// ordering and locks. Our reads, writes and syncs are NBD reads, writes and
// flushes, in the server's blocks (a write of part of one reads it first);
// each asks the test seam first ("image read", "image write", "image sync":
// base/seam.h), as a file's do. qemu-nbd closes the image and ends when the
// connection ends: when the device goes, or when this process dies however
// it dies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/drives/disk/block_device.h"

struct nbd_handle;

namespace host {
namespace qemu {

class NbdDevice final : public disk::BlockDevice {
public:
    ~NbdDevice() override;

    // The image at path served by qemu-nbd as format (QEMU's name, "qcow2"),
    // read-only when readOnly; null with a one-line reason: qemu-nbd is not
    // installed, or QEMU's reason for not opening it. *inUse says whether
    // that reason is that another program holds the image (QEMU's locks).
    static std::unique_ptr<NbdDevice> Open(const std::string& path, const char* format, bool readOnly,
                                           std::string* error, bool* inUse);

    uint64_t Size() const override { return size_; }
    bool ReadOnly() const override { return readOnly_; }
    win::WORD Read(uint64_t offset, void* buffer, size_t count) override;
    win::WORD Write(uint64_t offset, const void* buffer, size_t count) override;
    win::WORD Flush() override;

private:
    NbdDevice() = default;
    win::WORD Requests(bool write, uint64_t offset, void* buffer, size_t count);
    nbd_handle* nbd_ = nullptr;
    int server_ = -1;         // qemu-nbd's pid
    bool connected_ = false;  // it has served us
    size_t align_ = 1;  // the server's smallest block (512 for VHDX and QED)
    uint64_t size_ = 0;
    bool readOnly_ = false;
};

}  // namespace qemu
}  // namespace host
