// Which part of a disk a drive takes (partition_choice.h).
#include "platform/host/drives/disk/partition_choice.h"

#include <vector>

#include "platform/host/base/text.h"
#include "platform/host/drives/disk/partition_table.h"

namespace host {
namespace disk {

std::shared_ptr<BlockDevice> TakeVolume(Image& image, unsigned partition, const std::string& name,
                                        bool (*startsVolume)(const uint8_t* sector0), bool* inPartition,
                                        std::string* error) {
    BlockDevice& d = image.Disk();
    *inPartition = false;
    // A boot sector (a jump first) with no BPB we can use and no table of
    // FAT partitions is a volume of another kind (FAT32, say).
    bool bootSector = false;
    if (partition == 0 && d.Size() >= 512) {
        uint8_t boot[512] = {};
        if (d.Read(0, boot, sizeof boot) == 0 && startsVolume(boot))
            return image.Take(0, d.Size(), name, error);
        bootSector = boot[0] == 0xEB || boot[0] == 0xE9;
    }
    std::vector<Partition> table;
    std::string why;
    switch (ReadPartitionTable(d, &table, &why)) {
        case TableRead::None:
            if (partition == 0) return image.Take(0, d.Size(), name, error);  // an unformatted diskette's
            *error = image.Path() + ": no partition table";
            return nullptr;
        case TableRead::Malformed:
            if (bootSector) return image.Take(0, d.Size(), name, error);
            *error = image.Path() + ": a partition table DOS could not use: " + why;
            return nullptr;
        case TableRead::Read: break;
    }
    // The primaries come first: the first FAT partition is C:'s.
    const Partition* chosen = nullptr;
    for (const Partition& p : table) {
        if (partition ? p.number == partition : IsFatPartition(p.type)) {
            chosen = &p;
            break;
        }
    }
    if (!chosen && bootSector) return image.Take(0, d.Size(), name, error);
    if (!chosen) {
        *error = partition ? Format("%s: no partition %u", image.Path().c_str(), partition)
                           : image.Path() + ": no FAT12 or FAT16 partition";
        return nullptr;
    }
    if (!IsFatPartition(chosen->type)) {
        *error = Format("%s: partition %u is of type %02Xh, not FAT12 or FAT16", name.c_str(), chosen->number, chosen->type);
        return nullptr;
    }
    *inPartition = true;
    return image.Take(chosen->start * kSectorBytes, chosen->sectors * kSectorBytes, name, error);
}

}  // namespace disk
}  // namespace host
