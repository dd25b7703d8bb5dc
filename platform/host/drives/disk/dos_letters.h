// The drive letters DOS gives the FAT partitions of the hard disks it boots
// with (MS-DOS 5 and 6, and Windows 95's DOS, as Microsoft's article Q51978
// tells): from C:, first one primary partition of each disk in BIOS order
// (the active one, else the first), then the logical drives of each disk in
// turn, then each disk's other primary partitions.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/host/drives/disk/partition_table.h"

namespace host {
namespace disk {

struct HardDiskTable {
    std::vector<Partition> partitions;  // as ReadPartitionTable reads them
    unsigned active = 0;                // the primary slot (1 to 4) marked active, 0 none
};

struct Lettered {
    char letter;
    size_t disk;         // its index in the disks given
    unsigned partition;  // its number in that disk's table
};

// The lettered partitions, C: first, up to Z:.
std::vector<Lettered> DosLetters(const std::vector<HardDiskTable>& disks);

}  // namespace disk
}  // namespace host
