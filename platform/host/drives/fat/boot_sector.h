// The BIOS parameter block of a FAT12 or FAT16 volume and the layout it gives.
#pragma once

#include <cstdint>
#include <string>

namespace host {
namespace fat {

struct Geometry {
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t reservedSectors = 0;
    uint32_t fatCount = 0;
    uint32_t rootEntries = 0;
    uint32_t totalSectors = 0;
    uint32_t fatSectors = 0;  // of one copy
    // Derived.
    uint32_t rootSector = 0;
    uint32_t rootSectors = 0;
    uint32_t firstDataSector = 0;
    uint32_t clusterCount = 0;  // data clusters, numbered 2 to clusterCount + 1
    int fatBits = 0;            // 12 or 16

    uint32_t ClusterBytes() const { return bytesPerSector * sectorsPerCluster; }
    uint64_t SectorOffset(uint32_t sector) const { return uint64_t(sector) * bytesPerSector; }
    uint64_t ClusterOffset(uint32_t cluster) const {
        return SectorOffset(firstDataSector + (cluster - 2) * sectorsPerCluster);
    }
    uint64_t ImageBytes() const { return SectorOffset(totalSectors); }
};

// Reads the BPB from the first 512 bytes of a volume. The FAT type follows
// from the count of clusters (below 4085 FAT12, below 65525 FAT16); FAT32
// and malformed blocks are refused with a one-line reason.
bool ReadBootSector(const uint8_t* sector, Geometry* geometry, std::string* error);

}  // namespace fat
}  // namespace host
