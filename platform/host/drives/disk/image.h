// An image file as every drive on it sees it: opened once (and locked once
// against other programs) however many drives take a part of it, holding a
// raw disk, a VHD's virtual disk, or the disk qemu-nbd serves of an image
// in one of QEMU's formats (drives/qemu/). Each drive takes a slice of the
// disk (a partition, or the whole); on a writable image no two slices share a
// sector.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/drives/disk/block_device.h"

namespace host {
namespace disk {

class Image : public std::enable_shared_from_this<Image> {
public:
    // The image at path (the one already open for another drive, if it is);
    // null with a one-line reason naming the file: it cannot be opened, it
    // is a VHD that must not be used, QEMU does not open it or nobody can
    // write it, or another program holds it (inUse then says so: "PATH: in
    // use by qemu-system-i386 (pid 4242)").
    static std::shared_ptr<Image> Open(const std::string& path, std::string* error, bool* inUse = nullptr);
    ~Image();

    const std::string& Path() const { return path_; }
    bool IsVhd() const { return vhd_; }
    // The raw disk, or the VHD's virtual disk.
    BlockDevice& Disk() { return *disk_; }

    // Bytes start to start + length of the disk, for the drive called name;
    // null with "NAME: in use by another drive" when a slice of a writable
    // image already holds one of them.
    std::shared_ptr<BlockDevice> Take(uint64_t start, uint64_t length, const std::string& name, std::string* error);

private:
    class Taken;
    Image() = default;
    std::string path_;
    uint64_t dev_ = 0, ino_ = 0;
    bool vhd_ = false;
    std::shared_ptr<BlockDevice> disk_;
    std::shared_ptr<BlockDevice> file_;  // under qemu-nbd's disk: the file, for its flock
    std::vector<std::pair<uint64_t, uint64_t>> taken_;  // slices held: start, end
};

}  // namespace disk
}  // namespace host
