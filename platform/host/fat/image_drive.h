// A drive that is a FAT12 or FAT16 disk image: a diskette image of 160 KB to
// 2.88 MB, or a FAT16 volume without a partition table.
#pragma once

#include <memory>
#include <string>

#include "platform/host/drive.h"

namespace host {

// The image drive for letter; null with a one-line reason naming the file
// when it is not a FAT12 or FAT16 image. An image file without write
// permission is a write-protected diskette.
//
// With unformatted given, an image that opens but holds no volume DOS could
// read (blank, cut short, a BPB of nonsense) is still a drive: one whose
// every call fails as DOS fails on an unformatted diskette; the reason goes
// to *unformatted and error stays empty. Null then only when the file itself
// cannot be opened.
std::unique_ptr<Drive> MakeImageDrive(const std::string& path, char letter, std::string* error,
                                      std::string* unformatted = nullptr);

}  // namespace host
