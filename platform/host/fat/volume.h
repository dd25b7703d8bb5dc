// A FAT12 or FAT16 volume in an image file: its geometry, its FAT and its
// data clusters.
//
// The FAT is held in memory as the image holds it (one copy's bytes). A
// change is made on a copy of those bytes and written to every FAT of the
// image at once by WriteFat; clusters that open files are filling are held
// back in memory until their file commits them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/fat/boot_sector.h"
#include "platform/host/fat/image_io.h"
#include "platform/win16.h"

namespace host {
namespace fat {

typedef std::vector<uint8_t> FatBytes;

class Volume {
public:
    // Null with a one-line reason naming the file; noVolume set when the
    // file opened but holds no volume that could be read.
    static std::shared_ptr<Volume> Open(const std::string& path, std::string* error, bool* noVolume = nullptr);

    const Geometry& geometry() const { return g_; }
    ImageIo& io() { return io_; }
    bool ReadOnly() const { return io_.ReadOnly(); }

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
    // next with the clusters chained in order and the last one ending the
    // chain; with prev (a data cluster) linked to the first.
    void LinkChain(FatBytes* next, const std::vector<uint32_t>& clusters, uint32_t prev = 0) const;
    void FreeChain(FatBytes* next, const std::vector<uint32_t>& clusters) const;

private:
    Volume() = default;
    Geometry g_;
    ImageIo io_;
    FatBytes fat_;
    std::vector<bool> reserved_;
    uint32_t reservedCount_ = 0;
    uint32_t hint_ = 2;  // where the search for a free cluster starts
};

}  // namespace fat
}  // namespace host
