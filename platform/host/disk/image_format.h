// An image file's format, from its signature alone (never probed): a raw
// disk or a VHD, which are ours; one of QEMU's, served by qemu-nbd under
// the name QEMU gives it; or one that nobody can write here (read-only in
// QEMU, encrypted), refused with the command that converts it.
#pragma once

#include <string>

#include "platform/host/disk/block_device.h"

namespace host {
namespace disk {

struct ImageFormat {
    const char* qemu = nullptr;  // QEMU's name ("qcow2", "vdi"); null for ours
    std::string refused;         // why the image cannot be a drive; empty when it can
};

ImageFormat SniffFormat(BlockDevice& file, const std::string& path);

// "convert it: qemu-img convert -O raw PATH OUT", OUT beside it.
std::string ConvertHint(const std::string& path);

}  // namespace disk
}  // namespace host
