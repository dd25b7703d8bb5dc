// platform/host/drives/fat/: drives that are FAT12 or FAT16 volumes of disk
// images: the boot sector, the FAT (volume), directories, files, the check
// as a writable drive opens and the drive over them (image_drive), on the
// block devices of disk/. A damaged volume tells its caller through the
// drive (Drive::TakeDamage). It may include drives/'s own files, disk/,
// base/text.h, platform/win16.h and formats/.
//
// BPB fields at their offsets in the boot sector.
#include "platform/host/drives/fat/boot_sector.h"

#include "formats/bytes.h"
#include "platform/host/base/text.h"

namespace host {
namespace fat {
namespace {

using bytes::Get16;
using bytes::Get32;
bool PowerOfTwo(uint32_t v) { return v && (v & (v - 1)) == 0; }

}  // namespace

bool ReadBootSector(const uint8_t* s, Geometry* g, std::string* error) {
    Geometry r;
    r.bytesPerSector = Get16(s + 11);
    r.sectorsPerCluster = s[13];
    r.reservedSectors = Get16(s + 14);
    r.fatCount = s[16];
    r.rootEntries = Get16(s + 17);
    r.totalSectors = Get16(s + 19) ? Get16(s + 19) : Get32(s + 32);
    r.fatSectors = Get16(s + 22);
    if (r.bytesPerSector < 512 || r.bytesPerSector > 4096 || !PowerOfTwo(r.bytesPerSector)) {
        *error = Format("bad bytes per sector %u", r.bytesPerSector);
        return false;
    }
    if (!PowerOfTwo(r.sectorsPerCluster) || r.sectorsPerCluster > 128) {
        *error = Format("bad sectors per cluster %u", r.sectorsPerCluster);
        return false;
    }
    if (r.reservedSectors == 0 || r.fatCount == 0) {
        *error = "no reserved sectors or no FAT";
        return false;
    }
    if (r.fatSectors == 0) {
        *error = "FAT32 or no FAT size";
        return false;
    }
    if (r.rootEntries == 0) {
        *error = "no root directory entries";
        return false;
    }
    r.rootSector = r.reservedSectors + r.fatCount * r.fatSectors;
    r.rootSectors = (r.rootEntries * 32 + r.bytesPerSector - 1) / r.bytesPerSector;
    r.firstDataSector = r.rootSector + r.rootSectors;
    if (r.totalSectors <= r.firstDataSector) {
        *error = Format("no data area (%u sectors)", r.totalSectors);
        return false;
    }
    r.clusterCount = (r.totalSectors - r.firstDataSector) / r.sectorsPerCluster;
    if (r.clusterCount == 0) {
        *error = "no data clusters";
        return false;
    }
    if (r.clusterCount < 4085) {
        r.fatBits = 12;
    } else if (r.clusterCount < 65525) {
        r.fatBits = 16;
    } else {
        *error = Format("FAT32 volume (%u clusters)", r.clusterCount);
        return false;
    }
    uint64_t entries = uint64_t(r.fatSectors) * r.bytesPerSector * 8 / uint32_t(r.fatBits);
    if (entries < r.clusterCount + 2) {
        *error = Format("FAT too small for %u clusters", r.clusterCount);
        return false;
    }
    *g = r;
    return true;
}

}  // namespace fat
}  // namespace host
