// The MBR partition table of a hard disk: the four primary entries of
// sector 0 and the chain of extended boot records of an extended partition
// (types 05h and 0Fh), each holding one logical drive and the link to the
// next. Numbered as DOS letters them and Linux names them: 1 to 4 the
// primary slots, 5 on the logical drives in the order of the chain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/drives/disk/block_device.h"

namespace host {
namespace disk {

struct Partition {
    unsigned number;
    uint8_t type;
    uint64_t start;    // first sector, from the start of the disk
    uint64_t sectors;
    bool logical;
};

// The types of DOS's FAT12 and FAT16 partitions: 01h, 04h, 06h and 0Eh.
bool IsFatPartition(uint8_t type);
bool IsExtendedPartition(uint8_t type);

enum class TableRead {
    None,       // sector 0 holds no partition table
    Read,       // the partitions, in their numbers' order
    Malformed,  // entries that overlap, run past the disk, a chain that loops, ...: why says which
};

// At most this many logical drives (D: to Z: and some).
const unsigned kMaxLogicalDrives = 32;

TableRead ReadPartitionTable(BlockDevice& disk, std::vector<Partition>* partitions, std::string* why);

}  // namespace disk
}  // namespace host
