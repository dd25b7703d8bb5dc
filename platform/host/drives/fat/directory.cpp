// Directory entries: reading, lookup by short name, long-name runs, free entries.
#include "platform/host/drives/fat/directory.h"

#include <cctype>
#include <cstring>

#include "formats/bytes.h"

namespace host {
namespace fat {
namespace {

// The checksum of a short name that its long-name entries carry.
uint8_t ShortNameSum(const uint8_t* name) {
    // The sum is rotated right by one bit before each byte of the name is added, and the cast to a
    // byte drops the carry: a sum of 03h turns into 81h, then the next byte is added.
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

}  // namespace

uint16_t EntryTime(const uint8_t* e) { return bytes::Get16(e + 22); }
uint16_t EntryDate(const uint8_t* e) { return bytes::Get16(e + 24); }
uint32_t EntryCluster(const uint8_t* e) { return bytes::Get16(e + 26); }
uint32_t EntrySize(const uint8_t* e) { return bytes::Get32(e + 28); }

// The time lies before the date in the entry, the reverse of the argument order.
void SetEntryStamp(uint8_t* e, uint16_t date, uint16_t time) {
    bytes::Put16(e + 22, time);
    bytes::Put16(e + 24, date);
}

// FAT12 and FAT16 keep the first cluster in the low word at 26; the high
// word at 20 (FAT32's) stays 0.
void SetEntryCluster(uint8_t* e, uint32_t cluster) {
    bytes::Put16(e + 20, 0);
    bytes::Put16(e + 26, uint16_t(cluster));
}

void SetEntrySize(uint8_t* e, uint32_t size) { bytes::Put32(e + 28, size); }

// The tests all come before the first letter is stored, so a refused name leaves key as eleven
// spaces. "README." passes with an empty extension; "A.B.C" fails, because its extension "B.C"
// still holds a dot. A leading dot fails too, so "." and ".." are never looked up.
bool MakeShortName(const std::string& name, uint8_t key[11]) {
    std::memset(key, ' ', 11);
    if (name.empty() || name[0] == '.') return false;
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
    // The cast keeps bytes from 80h up out of the control-character test, which they would fail as
    // negative chars.
    for (char c : base + ext)
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("\"*+,/:;<=>?[\\]| ", c)) return false;
    for (size_t i = 0; i < base.size(); ++i) key[i] = uint8_t(std::toupper(static_cast<unsigned char>(base[i])));
    for (size_t i = 0; i < ext.size(); ++i) key[8 + i] = uint8_t(std::toupper(static_cast<unsigned char>(ext[i])));
    // A first byte of E5h would make the entry read as deleted.
    if (key[0] == ENTRY_DELETED) key[0] = 0x05;  // DOS's stand-in for a leading E5h
    return true;
}

// Entry i has its bytes at i * 32 and its image offset in where[i], whatever the layout on the
// image; the write functions rely on the two staying in step. After an error dir may be half
// filled and must not be used.
win::WORD ReadDir(Volume& volume, uint32_t cluster, Dir* dir) {
    const Geometry& g = volume.geometry();
    dir->cluster = cluster;
    dir->bytes.clear();
    dir->where.clear();
    dir->chain.clear();
    // The root has a fixed size and no chain, so dir->chain stays empty.
    if (cluster == 0) {
        dir->bytes.resize(size_t(g.rootEntries) * 32);
        win::WORD e = volume.io().Read(g.SectorOffset(g.rootSector), dir->bytes.data(), dir->bytes.size());
        if (e) return e;
        for (uint32_t i = 0; i < g.rootEntries; ++i) dir->where.push_back(g.SectorOffset(g.rootSector) + i * 32);
        return 0;
    }
    win::WORD e = volume.Chain(cluster, &dir->chain);
    if (e) return e;
    uint32_t cb = g.ClusterBytes();
    dir->bytes.resize(dir->chain.size() * size_t(cb));
    // Neighbours in the chain may lie far apart on the image, so each cluster is read by itself
    // and its entries get their own offsets. With 2048-byte clusters (64 entries), entry 70 lies
    // 192 bytes into chain[1].
    for (size_t k = 0; k < dir->chain.size(); ++k) {
        uint64_t at = g.ClusterOffset(dir->chain[k]);
        e = volume.io().Read(at, dir->bytes.data() + k * cb, cb);
        if (e) return e;
        for (uint32_t i = 0; i < cb / 32; ++i) dir->where.push_back(at + i * 32);
    }
    return 0;
}

win::WORD WriteEntry(Volume& volume, const Dir& dir, size_t i) {
    return volume.io().Write(dir.where[i], dir.At(i), 32);
}

win::WORD WriteEntries(Volume& volume, const Dir& dir, size_t first, size_t last) {
    // Each pass writes one unbroken run. Where entries 62 to 65 cross from one 64-entry cluster
    // into another that is not next to it, 62-63 and 64-65 go out as two writes, and an error in
    // the second leaves the first on the image.
    while (first <= last) {
        size_t end = first;
        while (end < last && dir.where[end + 1] == dir.where[end] + 32) ++end;
        win::WORD e = volume.io().Write(dir.where[first], dir.At(first), (end - first + 1) * 32);
        if (e) return e;
        first = end + 1;
    }
    return 0;
}

long FindEntry(const Dir& dir, const uint8_t key[11]) {
    for (size_t i = 0; i < dir.Count(); ++i) {
        const uint8_t* e = dir.At(i);
        if (e[0] == ENTRY_FREE) break;
        if (e[0] == ENTRY_DELETED || IsLongName(e) || (EntryAttr(e) & ATTR_VOLUME_ID)) continue;
        bool same = true;
        // The stored bytes are raised to upper case here; key must already be, as MakeShortName
        // leaves it.
        for (int k = 0; k < 11 && same; ++k)
            same = std::toupper(e[k]) == key[k];
        if (same) return long(i);
    }
    return -1;
}

size_t LongNameStart(const Dir& dir, size_t i) {
    // The sum is taken from the short name as it stands in dir, so call this before changing that
    // name or marking the entry deleted. With 42h at entry 5, 01h at entry 6 and the short entry
    // at 7, the result is 5.
    uint8_t sum = ShortNameSum(dir.At(i));
    size_t start = i;
    // Long-name entries stand in reverse order before their short entry:
    // sequence 1 next to it, the last one flagged 40h.
    for (uint8_t seq = 1; start > 0 && seq <= 20; ++seq) {
        const uint8_t* e = dir.At(start - 1);
        if (!IsLongName(e) || e[0] == ENTRY_DELETED || (e[0] & 0x1F) != seq || e[13] != sum) break;
        --start;
        if (e[0] & 0x40) break;
    }
    return start;
}

// This picks the slot but does not fill it: the caller writes the entry. *index is set only on
// success.
win::WORD FreeEntry(Volume& volume, Dir* dir, size_t* index) {
    for (size_t i = 0; i < dir->Count(); ++i) {
        if (!IsUnused(dir->At(i))) continue;
        // Taking the end mark's slot: the slot after it becomes the mark,
        // on the image before the entry, so what lies past stays unread.
        if (dir->At(i)[0] == ENTRY_FREE && i + 1 < dir->Count() && dir->At(i + 1)[0] != ENTRY_FREE) {
            dir->At(i + 1)[0] = ENTRY_FREE;
            win::WORD e = WriteEntry(volume, *dir, i + 1);
            if (e) return e;
        }
        *index = i;
        return 0;
    }
    if (dir->cluster == 0) return win::DOSERR_ACCESS_DENIED;
    // A full subdirectory grows by one zeroed cluster, linked to its end.
    const Geometry& g = volume.geometry();
    uint32_t c;
    if (!volume.Reserve(&c)) return win::DOSERR_ACCESS_DENIED;
    // The zeros reach the image before the link does, so old data in the cluster can never be read
    // as entries; a first byte of 0 is the end mark.
    std::vector<uint8_t> zero(g.ClusterBytes(), 0);
    win::WORD e = volume.io().Write(g.ClusterOffset(c), zero.data(), zero.size());
    if (!e) {
        FatBytes next = volume.Fat();
        volume.LinkChain(&next, {c}, dir->chain.back());
        e = volume.WriteFat(next);
    }
    // The hold ends either way: on success the FAT itself now marks the cluster used, on failure
    // it is free again.
    volume.Release(c);
    if (e) return e;
    *index = dir->Count();
    dir->chain.push_back(c);
    // This may move the buffer, so pointers taken from At before the call are no longer valid.
    dir->bytes.insert(dir->bytes.end(), zero.begin(), zero.end());
    for (uint32_t i = 0; i < g.ClusterBytes() / 32; ++i) dir->where.push_back(g.ClusterOffset(c) + i * 32);
    return 0;
}

}  // namespace fat
}  // namespace host
