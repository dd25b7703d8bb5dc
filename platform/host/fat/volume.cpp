// The FAT of a volume: entries, chains, allocation, and the writes of its copies.
#include "platform/host/fat/volume.h"

#include "base/bytes.h"

namespace host {
namespace fat {

std::shared_ptr<Volume> Volume::Open(const std::string& path, std::string* error, bool* noVolume) {
    std::shared_ptr<Volume> v(new Volume);
    if (!v->io_.Open(path, error)) return nullptr;
    if (noVolume) *noVolume = true;  // from here on the file is there, its volume is not
    if (v->io_.Size() < 512) {
        *error = path + ": too small for a FAT volume";
        return nullptr;
    }
    uint8_t boot[512];
    if (v->io_.Read(0, boot, sizeof boot) != 0) {
        *error = path + ": cannot read the boot sector";
        return nullptr;
    }
    std::string why;
    if (!ReadBootSector(boot, &v->g_, &why)) {
        *error = path + ": not a FAT12 or FAT16 volume: " + why;
        return nullptr;
    }
    const Geometry& g = v->g_;
    if (v->io_.Size() < g.ImageBytes()) {
        *error = path + ": image is " + std::to_string(v->io_.Size()) + " bytes, its volume " +
                 std::to_string(g.ImageBytes());
        return nullptr;
    }
    v->fat_.resize(size_t(g.fatSectors) * g.bytesPerSector);
    if (v->io_.Read(g.SectorOffset(g.reservedSectors), v->fat_.data(), v->fat_.size()) != 0) {
        *error = path + ": cannot read the FAT";
        return nullptr;
    }
    v->reserved_.assign(g.clusterCount + 2, false);
    if (noVolume) *noVolume = false;
    return v;
}

uint32_t Volume::Entry(const FatBytes& fat, uint32_t cluster) const {
    if (g_.fatBits == 16) return bytes::Get16(&fat[cluster * 2]);
    size_t at = cluster + cluster / 2;
    uint32_t v = bytes::Get16(&fat[at]);
    return (cluster & 1) ? v >> 4 : v & 0xFFF;
}

void Volume::SetEntry(FatBytes* fat, uint32_t cluster, uint32_t value) const {
    FatBytes& f = *fat;
    if (g_.fatBits == 16) {
        bytes::Put16(&f[cluster * 2], uint16_t(value));
        return;
    }
    size_t at = cluster + cluster / 2;
    if (cluster & 1) {
        f[at] = uint8_t((f[at] & 0x0F) | ((value << 4) & 0xF0));
        f[at + 1] = uint8_t(value >> 4);
    } else {
        f[at] = uint8_t(value);
        f[at + 1] = uint8_t((f[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
    }
}

win::WORD Volume::Chain(uint32_t first, std::vector<uint32_t>* chain) const {
    chain->clear();
    uint32_t endMark = g_.fatBits == 12 ? 0xFF8 : 0xFFF8;
    uint32_t c = first;
    while (c != 0) {
        if (!IsData(c) || chain->size() >= g_.clusterCount) return DOSERR_READ_FAULT;
        chain->push_back(c);
        uint32_t next = Entry(fat_, c);
        if (next >= endMark) break;
        if (next == 0) return DOSERR_READ_FAULT;
        c = next;
    }
    return 0;
}

uint32_t Volume::FreeClusters() const {
    uint32_t free = 0;
    for (uint32_t c = 2; c < g_.clusterCount + 2; ++c)
        if (Entry(fat_, c) == 0) ++free;
    return free - reservedCount_;
}

bool Volume::Reserve(uint32_t* cluster) {
    uint32_t n = g_.clusterCount;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t c = 2 + (hint_ - 2 + i) % n;
        if (Entry(fat_, c) == 0 && !reserved_[c]) {
            reserved_[c] = true;
            ++reservedCount_;
            hint_ = c + 1 < n + 2 ? c + 1 : 2;
            *cluster = c;
            return true;
        }
    }
    return false;
}

void Volume::Release(uint32_t cluster) {
    if (IsData(cluster) && reserved_[cluster]) {
        reserved_[cluster] = false;
        --reservedCount_;
    }
}

win::WORD Volume::WriteFat(const FatBytes& next) {
    uint32_t bps = g_.bytesPerSector;
    std::vector<uint32_t> changed;
    for (uint32_t s = 0; s < g_.fatSectors; ++s)
        if (!std::equal(next.begin() + s * bps, next.begin() + (s + 1) * bps, fat_.begin() + s * bps))
            changed.push_back(s);
    if (changed.empty()) return 0;
    auto writeAll = [&](const FatBytes& from) -> win::WORD {
        for (uint32_t copy = 0; copy < g_.fatCount; ++copy) {
            uint32_t base = g_.reservedSectors + copy * g_.fatSectors;
            for (uint32_t s : changed) {
                win::WORD e = io_.Write(g_.SectorOffset(base + s), from.data() + size_t(s) * bps, bps);
                if (e) return e;
            }
        }
        return 0;
    };
    win::WORD e = writeAll(next);
    if (e) {
        writeAll(fat_);
        return e;
    }
    fat_ = next;
    return 0;
}

void Volume::LinkChain(FatBytes* next, const std::vector<uint32_t>& clusters, uint32_t prev) const {
    if (clusters.empty()) return;
    if (prev) SetEntry(next, prev, clusters.front());
    for (size_t i = 0; i + 1 < clusters.size(); ++i) SetEntry(next, clusters[i], clusters[i + 1]);
    SetEntry(next, clusters.back(), EndOfChain());
}

void Volume::FreeChain(FatBytes* next, const std::vector<uint32_t>& clusters) const {
    for (uint32_t c : clusters) SetEntry(next, c, 0);
}

}  // namespace fat
}  // namespace host
