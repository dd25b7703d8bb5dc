// platform/host/drives/qemu/: the images in QEMU's formats, which QEMU's
// own block layer reads and writes: the format named from the file's
// signature (image_format), qemu-nbd started for the one image
// (qemu_nbd), and the block device that talks NBD to it (nbd_device). It
// may include drives/disk/block_device.h (the interface it serves),
// drives/holders.h, base/seam.h, base/text.h, platform/win16.h and
// formats/.
//
// An image file's format, from its signature alone (never probed): a raw
// disk or a VHD, which are ours; one of QEMU's, served by qemu-nbd under
// the name QEMU gives it; or one that nobody can write here (read-only in
// QEMU, encrypted), refused with the command that converts it.
#pragma once

#include <string>

#include "platform/host/drives/disk/block_device.h"

namespace host {
namespace qemu {

struct ImageFormat {
    const char* qemu = nullptr;  // QEMU's name ("qcow2", "vdi"); null for ours
    std::string refused;         // why the image cannot be a drive; empty when it can
};

ImageFormat SniffFormat(disk::BlockDevice& file, const std::string& path);

// "convert it: qemu-img convert -O raw PATH OUT", OUT beside it.
std::string ConvertHint(const std::string& path);

}  // namespace qemu
}  // namespace host
