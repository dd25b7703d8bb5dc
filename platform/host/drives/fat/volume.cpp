// The FAT of a volume: entries, chains, allocation, and the writes of its copies.
#include "platform/host/drives/fat/volume.h"

#include <algorithm>
#include <utility>

#include "formats/bytes.h"
#include "platform/host/base/text.h"

namespace host {
namespace fat {

// noVolume starts true, so each early return reports no volume; it is cleared only for a partition
// too small for its volume and on success.
std::shared_ptr<Volume> Volume::Open(std::shared_ptr<disk::BlockDevice> device, const std::string& name,
                                     bool partition, std::string* error, bool* noVolume) {
    std::shared_ptr<Volume> v(new Volume);
    v->device_ = std::move(device);
    disk::BlockDevice& io = *v->device_;
    *noVolume = true;
    if (io.Size() < 512) {
        *error = Format("%s: too small for a FAT volume", name.c_str());
        return nullptr;
    }
    uint8_t boot[512];
    if (io.Read(0, boot, sizeof boot) != 0) {
        *error = Format("%s: cannot read the boot sector", name.c_str());
        return nullptr;
    }
    std::string why;
    if (!ReadBootSector(boot, &v->g_, &why)) {
        *error = Format("%s: not a FAT12 or FAT16 volume: %s", name.c_str(), why.c_str());
        return nullptr;
    }
    const Geometry& g = v->g_;
    if (io.Size() < g.ImageBytes()) {
        if (partition) {
            // DOS trusts the table, not a BPB that disagrees with it.
            *noVolume = false;
            *error = Format("%s: its volume of %llu bytes is larger than the partition (%llu bytes)", name.c_str(),
                            (unsigned long long)g.ImageBytes(), (unsigned long long)io.Size());
        } else {
            *error = Format("%s: image is %llu bytes, its volume %llu", name.c_str(), (unsigned long long)io.Size(),
                            (unsigned long long)g.ImageBytes());
        }
        return nullptr;
    }
    // Holds the first copy whole, in full sectors, so a FAT sector s starts at s * bytesPerSector
    // here as it does on the device.
    v->fat_.resize(size_t(g.fatSectors) * g.bytesPerSector);
    if (io.Read(g.SectorOffset(g.reservedSectors), v->fat_.data(), v->fat_.size()) != 0) {
        *error = Format("%s: cannot read the FAT", name.c_str());
        return nullptr;
    }
    // Indexed by cluster number: data clusters start at 2, so slots 0 and 1 go unused.
    v->reserved_.assign(g.clusterCount + 2, false);
    *noVolume = false;
    return v;
}

uint32_t Volume::Entry(const FatBytes& fat, uint32_t cluster) const {
    if (g_.fatBits == 16) return bytes::Get16(&fat[cluster * 2]);
    // FAT12 packs two entries in three bytes. Cluster 2 is the low 12 bits of the word at byte 3,
    // cluster 3 the high 12 bits of the word at byte 4.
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
    // Neighbours share a byte, so its other half must be kept. Setting cluster 3 to 0xABC puts C
    // in the high half of byte 4 and 0xAB in byte 5; byte 4's low half belongs to cluster 2.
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
        // A chain without a loop has at most clusterCount clusters, so reaching for one more
        // proves a loop. On a fault, chain keeps the clusters gathered so far.
        if (!IsData(c) || chain->size() >= g_.clusterCount) return DOSERR_READ_FAULT;
        chain->push_back(c);
        uint32_t next = Entry(fat_, c);
        if (next >= endMark) break;
        // Without this test a link to a free cluster would end the loop as if the chain were
        // whole.
        if (next == 0) return DOSERR_READ_FAULT;
        c = next;
    }
    return 0;
}

uint32_t Volume::FreeClusters() const {
    uint32_t free = 0;
    for (uint32_t c = 2; c < g_.clusterCount + 2; ++c)
        if (Entry(fat_, c) == 0) ++free;
    // A held cluster still reads 0 in the committed FAT and was counted above. One whose entry has
    // been committed must be released, or it is subtracted without having been counted.
    return free - reservedCount_;
}

bool Volume::Reserve(uint32_t* cluster) {
    uint32_t n = g_.clusterCount;
    for (uint32_t i = 0; i < n; ++i) {
        // Goes once round the data clusters from hint_. With n = 10 and hint_ = 9 it tries 9, 10,
        // 11, then 2 to 8.
        uint32_t c = 2 + (hint_ - 2 + i) % n;
        if (Entry(fat_, c) == 0 && !reserved_[c]) {
            reserved_[c] = true;
            ++reservedCount_;
            // Wraps to 2 after the last cluster, which keeps hint_ - 2 from underflowing in the
            // next search.
            hint_ = c + 1 < n + 2 ? c + 1 : 2;
            *cluster = c;
            return true;
        }
    }
    return false;
}

void Volume::Release(uint32_t cluster) {
    // Releasing a cluster twice, or one not held, changes nothing, so the count stays equal to the
    // set flags.
    if (IsData(cluster) && reserved_[cluster]) {
        reserved_[cluster] = false;
        --reservedCount_;
    }
}

win::WORD Volume::WriteSectors(uint32_t copy, uint32_t first, uint32_t last, const FatBytes& bytes) {
    const uint32_t bps = g_.bytesPerSector;
    return device_->Write(g_.SectorOffset(g_.reservedSectors + copy * g_.fatSectors + first),
                          bytes.data() + size_t(first) * bps, size_t(last - first + 1) * bps);
}

// Sectors side by side go in one write: a FAT12 entry across a sector's end
// is never half written.
win::WORD Volume::WriteMarked(const std::vector<bool>& marked, const FatBytes& bytes, uint32_t fromCopy) {
    for (uint32_t copy = fromCopy; copy < g_.fatCount; ++copy) {
        for (uint32_t s = 0; s < g_.fatSectors; ++s) {
            if (!marked[s]) continue;
            // Marked sectors 3, 4 and 5 go out as one write, and the outer loop goes on at 6.
            uint32_t end = s;
            while (end + 1 < g_.fatSectors && marked[end + 1]) ++end;
            win::WORD e = WriteSectors(copy, s, end, bytes);
            if (e) return e;
            s = end;
        }
    }
    return 0;
}

win::WORD Volume::WriteFat(const FatBytes& next) {
    uint32_t bps = g_.bytesPerSector;
    std::vector<bool> changed(g_.fatSectors, false);
    bool any = false;
    for (uint32_t s = 0; s < g_.fatSectors; ++s) {
        // Compares whole sectors, so next must be as long as fat_.
        changed[s] = !std::equal(next.begin() + s * bps, next.begin() + (s + 1) * bps, fat_.begin() + s * bps);
        any = any || changed[s];
    }
    if (!any) return 0;
    win::WORD e = WriteMarked(changed, next);
    if (e) {
        // fat_ still has the old bytes, since it is replaced only after all copies are written.
        // The caller gets the error of the first failed write.
        WriteMarked(changed, fat_);
        return e;
    }
    fat_ = next;
    return 0;
}

win::WORD Volume::ExtendChain(const std::vector<uint32_t>& clusters) {
    if (clusters.size() < 2) return 0;
    const uint32_t bps = g_.bytesPerSector;
    // The sectors that hold a cluster's entry (two for a FAT12 entry across
    // a sector's end).
    auto span = [&](uint32_t c) {
        // An entry takes in the byte after its first. With 512-byte sectors, FAT12 cluster 341
        // starts at byte 511 and so lies in sectors 0 and 1.
        size_t at = g_.fatBits == 16 ? size_t(c) * 2 : c + c / 2;
        return std::make_pair(uint32_t(at / bps), uint32_t((at + 1) / bps));
    };
    FatBytes next = fat_;
    std::vector<bool> written(g_.fatSectors, false);
    auto write = [&](std::pair<uint32_t, uint32_t> s) {
        // Marked before the write, so that a write that fails partway is also among the sectors
        // put back.
        for (uint32_t k = s.first; k <= s.second; ++k) written[k] = true;
        return WriteSectors(0, s.first, s.second, next);
    };
    // The sectors of the chain's end, changed in memory and written once
    // the chain leaves them.
    std::pair<uint32_t, uint32_t> open = span(clusters[0]);
    win::WORD e = 0;
    for (size_t p = 1; p < clusters.size() && !e; ++p) {
        std::pair<uint32_t, uint32_t> s = span(clusters[p]);
        SetEntry(&next, clusters[p], EndOfChain());
        // Links within the open sectors wait in memory. For FAT16 clusters 5, 6, 400 and 512-byte
        // sectors, 5 to 6 stays in sector 0; 400 lies in sector 1, so sector 1 is written first,
        // then sector 0 with both links.
        if (s.first < open.first || s.second > open.second) {
            e = write(s);  // an end of chain where it lies, that nothing reaches yet
            // Set only after the write of s: the two spans can share a sector, and that write must
            // still show the predecessor as the end of the chain.
            SetEntry(&next, clusters[p - 1], clusters[p]);
            if (!e) e = write(open);  // now the chain reaches it
            open = s;
        } else {
            SetEntry(&next, clusters[p - 1], clusters[p]);
        }
    }
    if (!e) e = write(open);
    // The other copies need no steps: they get the finished sectors, once the first copy is
    // complete.
    if (!e) e = WriteMarked(written, next, 1);
    if (e) {
        WriteMarked(written, fat_);
        return e;
    }
    fat_ = next;
    return 0;
}

win::WORD Volume::EqualizeCopies() {
    const uint32_t bps = g_.bytesPerSector;
    FatBytes copy(fat_.size());
    std::vector<bool> differ(g_.fatSectors, false);
    bool any = false;
    for (uint32_t k = 1; k < g_.fatCount; ++k) {
        win::WORD e = device_->Read(g_.SectorOffset(g_.reservedSectors + k * g_.fatSectors), copy.data(), copy.size());
        if (e) return e;
        for (uint32_t s = 0; s < g_.fatSectors; ++s) {
            bool same = std::equal(copy.begin() + s * bps, copy.begin() + (s + 1) * bps, fat_.begin() + s * bps);
            // Gathered over all copies: a sector that differs in one is rewritten in each copy
            // after the first.
            differ[s] = differ[s] || !same;
            any = any || !same;
        }
    }
    if (!any) return 0;
    win::WORD e = WriteMarked(differ, fat_, 1);
    return e ? e : device_->Flush();
}

void Volume::LinkChain(FatBytes* next, const std::vector<uint32_t>& clusters, uint32_t prev) const {
    if (clusters.empty()) return;
    // 0 can stand for no predecessor because data clusters start at 2. With prev 4 and clusters 7,
    // 9 the result is 4 to 7, 7 to 9, 9 ending the chain.
    if (prev) SetEntry(next, prev, clusters.front());
    for (size_t i = 0; i + 1 < clusters.size(); ++i) SetEntry(next, clusters[i], clusters[i + 1]);
    SetEntry(next, clusters.back(), EndOfChain());
}

void Volume::FreeChain(FatBytes* next, const std::vector<uint32_t>& clusters) const {
    // Works from a list gathered beforehand, since zeroing an entry loses its link. An entry
    // outside the list that points to the first cluster is left for the caller to change.
    for (uint32_t c : clusters) SetEntry(next, c, 0);
}

}  // namespace fat
}  // namespace host
