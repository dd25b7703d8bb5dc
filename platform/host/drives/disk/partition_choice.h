// Which part of a disk an image drive takes: partition 0 the image's
// volume, the one that starts the disk, or else the first primary FAT12 or
// FAT16 partition of its partition table (the first logical one when there
// is none), as DOS makes it drive C:; partition N the partition numbered N
// (partition_table.h: 1 to 4 the primary slots, 5 on the logical drives).
// A table that DOS could not trust refuses the drive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/drives/disk/image.h"

namespace host {
namespace disk {

// The slice of image, for the drive called name, that holds its volume;
// startsVolume tells whether a sector 0 is a volume's boot sector of the
// file system that asks. inPartition: whether the slice is a partition of
// the table. Null with a reason.
std::shared_ptr<BlockDevice> TakeVolume(Image& image, unsigned partition, const std::string& name,
                                        bool (*startsVolume)(const uint8_t* sector0), bool* inPartition,
                                        std::string* error);

}  // namespace disk
}  // namespace host
