// An image file, or a block device of the host (/dev/loop0, a USB floppy
// drive), as a block device: positioned I/O over pread, pwrite and fsync;
// host failures come back as the DOS errors a failing disk gives.
// Each read, write and sync asks the test seam first ("image read", "image
// write", "image sync": seam.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/drives/disk/block_device.h"

namespace host {
namespace disk {

class FileDevice final : public BlockDevice {
public:
    FileDevice() = default;
    FileDevice(const FileDevice&) = delete;
    FileDevice& operator=(const FileDevice&) = delete;
    ~FileDevice() override;

    // Opens the image for reading and writing, or for reading only when the
    // file has no write permission or cannot be opened for writing. An image
    // open for writing is locked against any other program: flock, and
    // QEMU's locks as QEMU takes them. One that another program holds, or
    // has open for writing, fails with "PATH: in use by HOLDER", and InUse;
    // so does a block device that is mounted ("PATH: mounted at DIR") or
    // that another has open exclusively. Without qemuLocks, QEMU's locks
    // are not taken (qemu-nbd takes them, serving the image): LockAsQemu
    // takes them later. With readOnly, it is opened for reading only
    // whatever its permissions.
    bool Open(const std::string& path, std::string* error, bool qemuLocks = true, bool readOnly = false);
    bool LockAsQemu(std::string* error);
    bool InUse() const { return inUse_; }
    // The file's identity, for telling two paths of one file apart.
    uint64_t Device() const { return dev_; }
    uint64_t Inode() const { return ino_; }

    uint64_t Size() const override { return size_; }
    bool ReadOnly() const override { return readOnly_; }
    // A read past the end of the file is a read fault; a write past it
    // makes the file longer.
    win::WORD Read(uint64_t offset, void* buffer, size_t count) override;
    win::WORD Write(uint64_t offset, const void* buffer, size_t count) override;
    win::WORD Flush() override;

private:
    std::string path_;
    int fd_ = -1;
    bool readOnly_ = false;
    bool inUse_ = false;
    uint64_t size_ = 0;
    uint64_t dev_ = 0, ino_ = 0;
};

}  // namespace disk
}  // namespace host
