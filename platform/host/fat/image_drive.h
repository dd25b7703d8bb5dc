// A drive that is a FAT12 or FAT16 disk image: a diskette image of 160 KB to
// 2.88 MB, or a FAT16 volume without a partition table.
#pragma once

#include <memory>
#include <string>

#include "platform/host/drive.h"

namespace host {

// Null with a one-line reason naming the file when it is not a FAT12 or
// FAT16 image. An image file without write permission is a write-protected
// diskette.
std::unique_ptr<Drive> MakeImageDrive(const std::string& path, std::string* error);

}  // namespace host
