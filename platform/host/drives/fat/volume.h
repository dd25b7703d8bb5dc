// A FAT12 or FAT16 volume on a block device (disk/: a diskette image, a
// partition, a VHD's disk): its geometry, its FAT and its data clusters.
// Offsets are the volume's own, from its boot sector.
//
// The FAT is held in memory as the image's first copy holds it (the one DOS
// reads). A change is made on a copy of those bytes and written to every FAT
// of the image at once by WriteFat, or by ExtendChain for a file's new
// chain; clusters that open files are filling are held back in memory until
// their file commits them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/drives/disk/block_device.h"
#include "platform/host/drives/fat/boot_sector.h"
#include "platform/win16.h"

namespace host {
namespace fat {

typedef std::vector<uint8_t> FatBytes;

using disk::DOSERR_GENERAL_FAILURE;
using disk::DOSERR_READ_FAULT;
using disk::DOSERR_WRITE_FAULT;

class Volume {
public:
    // The volume on device, called name in messages; null with a one-line
    // reason. noVolume is set when the device holds no volume that could be
    // read (blank, cut short); not when a partition's volume claims more
    // sectors than the partition has.
    static std::shared_ptr<Volume> Open(std::shared_ptr<disk::BlockDevice> device, const std::string& name,
                                        bool partition, std::string* error, bool* noVolume);

    const Geometry& geometry() const { return g_; }
    disk::BlockDevice& io() { return *device_; }
    bool ReadOnly() const { return device_->ReadOnly(); }

    // The committed FAT.
    const FatBytes& Fat() const { return fat_; }
    uint32_t Entry(const FatBytes& fat, uint32_t cluster) const;
    void SetEntry(FatBytes* fat, uint32_t cluster, uint32_t value) const;
    uint32_t EndOfChain() const { return g_.fatBits == 12 ? 0xFFF : 0xFFFF; }
    bool IsData(uint32_t cluster) const { return cluster >= 2 && cluster < g_.clusterCount + 2; }
    // The clusters of the chain from first (none for 0); a read fault when
    // the chain leaves the data area, meets a free or bad cluster, or loops.
    win::WORD Chain(uint32_t first, std::vector<uint32_t>* chain) const;

    // Clusters free in the FAT and not held by an open file.
    uint32_t FreeClusters() const;
    // Holds back one free cluster; false when the disk is full.
    bool Reserve(uint32_t* cluster);
    void Release(uint32_t cluster);

    // Writes the sectors in which next differs from the committed FAT to
    // every FAT copy, first copy first; then next is the committed FAT. On a
    // failure the changed sectors are written back as they were.
    win::WORD WriteFat(const FatBytes& next);
    // Links clusters (the first already an end of chain on the image, the
    // others free and held) into one chain. The first copy is written in
    // steps after each of which the chain from the first cluster is whole:
    // a cluster becomes an end of chain where it lies before its
    // predecessor links to it. Then the other copies. On a failure the FAT
    // is put back as it was.
    win::WORD ExtendChain(const std::vector<uint32_t>& clusters);
    // Makes every other copy of the FAT the first where they differ (an
    // interrupted write leaves them apart; DOS reads the first).
    win::WORD EqualizeCopies();
    // next with the clusters chained in order and the last one ending the
    // chain; with prev (a data cluster) linked to the first.
    void LinkChain(FatBytes* next, const std::vector<uint32_t>& clusters, uint32_t prev = 0) const;
    void FreeChain(FatBytes* next, const std::vector<uint32_t>& clusters) const;

private:
    Volume() = default;
    // The FAT sectors first to last of one copy, from bytes, in one write.
    win::WORD WriteSectors(uint32_t copy, uint32_t first, uint32_t last, const FatBytes& bytes);
    // The runs of marked sectors of every copy, from bytes.
    win::WORD WriteMarked(const std::vector<bool>& marked, const FatBytes& bytes, uint32_t fromCopy = 0);
    Geometry g_;
    std::shared_ptr<disk::BlockDevice> device_;
    FatBytes fat_;
    std::vector<bool> reserved_;
    uint32_t reservedCount_ = 0;
    uint32_t hint_ = 2;  // where the search for a free cluster starts
};

}  // namespace fat
}  // namespace host
