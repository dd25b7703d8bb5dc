// Block devices of the host: a loop device over an image, a USB floppy
// drive, a card reader.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace host {
namespace disk {

// The bytes of the block device open as fd (BLKGETSIZE64); false with errno.
bool DeviceBytes(int fd, uint64_t* bytes);
// Where the block device rdev is mounted, as /proc/self/mounts says; empty
// when it is not.
std::string MountedAt(dev_t rdev);

}  // namespace disk
}  // namespace host
