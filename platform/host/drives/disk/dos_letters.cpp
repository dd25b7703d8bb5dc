// DOS's order of hard-disk drive letters.
#include "platform/host/drives/disk/dos_letters.h"

#include <cstdint>

namespace host {
namespace disk {

// Letters the partitions in passes over the disks that share a bitmap of those already taken:
// first one FAT primary a disk, then what is left, logical drives before primaries.
std::vector<Lettered> DosLetters(const std::vector<HardDiskTable>& disks) {
    std::vector<Lettered> out;
    std::vector<uint64_t> taken(disks.size(), 0);  // a bit a partition (at most 4 + kMaxLogicalDrives)
    auto give = [&](size_t d, size_t i) {
        if (out.size() < size_t('Z' - 'C' + 1)) out.push_back({char('C' + out.size()), d, disks[d].partitions[i].number});
        taken[d] |= 1ull << i;
    };
    for (size_t d = 0; d < disks.size(); ++d) {
        const std::vector<Partition>& ps = disks[d].partitions;
        size_t first = ps.size();
        // Stopping at 64 keeps the shift by i within the disk's 64-bit mask.
        for (size_t i = 0; i < ps.size() && i < 64; ++i) {
            if (ps[i].logical || !IsFatPartition(ps[i].type)) continue;
            if (first == ps.size()) first = i;
            // An active partition that is not FAT was skipped above, so the first FAT primary
            // stands.
            if (ps[i].number == disks[d].active) {
                first = i;
                break;
            }
        }
        if (first < ps.size()) give(d, first);
    }
    // Two disks, each with two FAT primaries and one logical drive, none active: C: and D: went to
    // the first primaries, E: and F: go to the logical drives, G: and H: to the second primaries.
    for (bool logical : {true, false})
        for (size_t d = 0; d < disks.size(); ++d)
            for (size_t i = 0; i < disks[d].partitions.size() && i < 64; ++i) {
                const Partition& p = disks[d].partitions[i];
                if (p.logical == logical && IsFatPartition(p.type) && !(taken[d] >> i & 1)) give(d, i);
            }
    return out;
}

}  // namespace disk
}  // namespace host
