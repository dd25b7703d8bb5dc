// VHD footers, dynamic headers and block tables, big-endian as the format
// stores them.
//
// Footer (512 bytes): cookie "conectix" at 0, the offset of the dynamic
// header at 16 (all ones for a fixed disk), the creator application at 28,
// the disk's current size at 48, its geometry at 56 (cylinders 2 bytes,
// heads, sectors per track), the type at 60 (2 fixed, 3 dynamic, 4
// differencing), the checksum at 64: the ones' complement of the sum of
// every other byte. Dynamic header (1,024 bytes): cookie "cxsparse" at 0,
// the BAT's offset at 16, its entries at 28, the block size at 32, the
// checksum at 36 (a differencing VHD's names its parent: vhd_parent.h). A
// BAT entry is a block's first sector; FFFFFFFFh one not allocated.
//
// The disk is the size QEMU gives it, so that both see one disk: Virtual PC
// and older QEMU ("vpc ", "qemu") size it by its geometry, every other
// creator by the current size, and so does a geometry of the largest CHS
// value; over 2,040 GB is refused, as QEMU refuses it. Only the table's
// allocated entries are kept in memory, read in pieces.
#include "platform/host/drives/disk/vhd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "platform/host/base/text.h"
#include "platform/host/drives/disk/slice.h"
#include "platform/host/drives/disk/vhd_parent.h"

namespace host {
namespace disk {
namespace {

using win::WORD;

const uint32_t kFree = 0xFFFFFFFF;
const uint32_t kFixed = 2, kDynamic = 3, kDifferencing = 4;
// QEMU's limits: the largest CHS geometry, and 2,040 GB.
const uint64_t kMaxGeometrySectors = 65535ull * 16 * 255;
const uint64_t kMaxDiskBytes = 0xFF000000ull * kSectorBytes;
// Blocks smaller than 4 KB have a bitmap of less than a byte, padded to a
// sector by the format and to none by QEMU: the two read different sectors.
const uint32_t kMinBlockBytes = 4096, kMaxBlockBytes = 256u << 20;
// Bitmaps kept read at once.
const size_t kBitmapCache = 256;

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
void PutBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// The ones' complement of the sum of the bytes, those of the checksum
// field at skip left out.
uint32_t Checksum(const uint8_t* p, size_t n, size_t skip) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        if (i < skip || i >= skip + 4) sum += p[i];
    return ~sum;
}

bool IsFooter(const uint8_t* f) { return std::memcmp(f, "conectix", 8) == 0; }
bool ChecksumHolds(const uint8_t* f) { return Checksum(f, 512, 64) == Be32(f + 64); }

uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

// The bytes of a block's sector bitmap: a bit a sector, padded to a sector.
uint32_t BitmapBytes(uint32_t blockBytes) { return uint32_t(RoundUp(blockBytes / kSectorBytes / 8, kSectorBytes)); }

// The allocated blocks, by block number: (block, first sector).
typedef std::vector<std::pair<uint32_t, uint32_t>> Blocks;

class DynamicVhd final : public BlockDevice {
public:
    DynamicVhd(std::shared_ptr<BlockDevice> file, std::shared_ptr<BlockDevice> parent, const uint8_t* footer,
               uint64_t size, uint32_t blockBytes, uint64_t batAt, Blocks blocks, uint64_t tail)
        : file_(std::move(file)), parent_(std::move(parent)), size_(size), blockBytes_(blockBytes),
          bitmapBytes_(BitmapBytes(blockBytes)), batAt_(batAt), blocks_(std::move(blocks)), tail_(tail) {
        std::memcpy(footer_, footer, sizeof footer_);
    }

    uint64_t Size() const override { return size_; }
    bool ReadOnly() const override { return file_->ReadOnly(); }

    WORD Read(uint64_t offset, void* buffer, size_t count) override {
        if (offset > size_ || count > size_ - offset) return DOSERR_READ_FAULT;
        uint8_t* p = static_cast<uint8_t*>(buffer);
        while (count > 0) {
            uint32_t block = uint32_t(offset / blockBytes_), within = uint32_t(offset % blockBytes_);
            size_t n = std::min<size_t>(count, blockBytes_ - within);
            WORD e = !Allocated(block) ? Beneath(offset, p, n) : ReadIn(block, within, p, n);
            if (e) return e;
            offset += n;
            p += n;
            count -= n;
        }
        return 0;
    }

    WORD Write(uint64_t offset, const void* buffer, size_t count) override {
        if (ReadOnly()) return win::DOSERR_WRITE_PROTECT;
        if (offset > size_ || count > size_ - offset) return DOSERR_WRITE_FAULT;
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        while (count > 0) {
            uint32_t block = uint32_t(offset / blockBytes_), within = uint32_t(offset % blockBytes_);
            size_t n = std::min<size_t>(count, blockBytes_ - within);
            WORD e = !Allocated(block) ? Allocate(block, within, p, n) : WriteIn(block, within, p, n);
            if (e) return e;
            offset += n;
            p += n;
            count -= n;
        }
        return 0;
    }

    WORD Flush() override { return file_->Flush(); }

private:
    // What the disk holds where the child holds nothing: its parent's
    // bytes, or zeros.
    WORD Beneath(uint64_t offset, uint8_t* p, size_t n) {
        if (!parent_) {
            std::memset(p, 0, n);
            return 0;
        }
        return parent_->Read(offset, p, n);
    }

    Blocks::const_iterator Find(uint32_t block) const {
        return std::lower_bound(blocks_.begin(), blocks_.end(), std::make_pair(block, uint32_t(0)));
    }
    bool Allocated(uint32_t block) const {
        auto it = Find(block);
        return it != blocks_.end() && it->first == block;
    }
    uint64_t BlockAt(uint32_t block) const { return uint64_t(Find(block)->second) * kSectorBytes; }
    uint64_t DataAt(uint32_t block) const { return BlockAt(block) + bitmapBytes_; }

    // The block's sector bitmap, read once.
    WORD Bitmap(uint32_t block, std::vector<uint8_t>** bitmap) {
        auto it = bitmaps_.find(block);
        if (it == bitmaps_.end()) {
            if (bitmaps_.size() >= kBitmapCache) bitmaps_.clear();
            std::vector<uint8_t> bits(bitmapBytes_);
            WORD e = file_->Read(BlockAt(block), bits.data(), bits.size());
            if (e) return e;
            it = bitmaps_.emplace(block, std::move(bits)).first;
        }
        *bitmap = &it->second;
        return 0;
    }
    static bool Marked(const std::vector<uint8_t>& bits, uint32_t sector) {
        return bits[sector / 8] & (0x80 >> (sector % 8));
    }

    // Sectors the bitmap marks come from the file, the others are zeros.
    WORD ReadIn(uint32_t block, uint32_t within, uint8_t* p, size_t n) {
        std::vector<uint8_t>* bits;
        WORD e = Bitmap(block, &bits);
        if (e) return e;
        while (n > 0) {
            // The run of sectors marked alike, from the one at within.
            uint32_t s = within / kSectorBytes;
            bool marked = Marked(*bits, s);
            while (uint64_t(s) * kSectorBytes < within + n && Marked(*bits, s) == marked) ++s;
            size_t run = size_t(std::min<uint64_t>(uint64_t(s) * kSectorBytes, within + n) - within);
            e = marked ? file_->Read(DataAt(block) + within, p, run)
                       : Beneath(uint64_t(block) * blockBytes_ + within, p, run);
            if (e) return e;
            within += uint32_t(run);
            p += run;
            n -= run;
        }
        return 0;
    }

    // Into an allocated block: the bytes, then the bitmap of sectors it did
    // not mark yet (such a sector, read from beneath until now, is written
    // whole).
    WORD WriteIn(uint32_t block, uint32_t within, const uint8_t* p, size_t n) {
        std::vector<uint8_t>* bits;
        WORD e = Bitmap(block, &bits);
        if (e) return e;
        uint32_t first = within / kSectorBytes, last = uint32_t((within + n - 1) / kSectorBytes);
        bool allMarked = true;
        for (uint32_t s = first; s <= last; ++s) allMarked = allMarked && Marked(*bits, s);
        if (allMarked) return file_->Write(DataAt(block) + within, p, n);
        for (uint32_t s = first; s <= last; ++s) {
            uint64_t from = std::max<uint64_t>(within, uint64_t(s) * kSectorBytes);
            uint64_t to = std::min<uint64_t>(within + n, uint64_t(s + 1) * kSectorBytes);
            const uint8_t* src = p + (from - within);
            if (Marked(*bits, s)) {
                e = file_->Write(DataAt(block) + from, src, size_t(to - from));
            } else {
                uint8_t sector[kSectorBytes] = {};
                e = Beneath(uint64_t(block) * blockBytes_ + uint64_t(s) * kSectorBytes, sector, sizeof sector);
                if (e) return e;
                std::memcpy(sector + (from - uint64_t(s) * kSectorBytes), src, size_t(to - from));
                e = file_->Write(DataAt(block) + uint64_t(s) * kSectorBytes, sector, sizeof sector);
            }
            if (e) return e;
        }
        std::vector<uint8_t> next = *bits;
        for (uint32_t s = first; s <= last; ++s) next[s / 8] = uint8_t(next[s / 8] | (0x80 >> (s % 8)));
        uint32_t from = first / 8 / kSectorBytes * kSectorBytes, to = uint32_t(RoundUp(last / 8 + 1, kSectorBytes));
        e = file_->Write(BlockAt(block) + from, next.data() + from, to - from);
        if (e) return e;
        *bits = next;
        return 0;
    }

    // A new block where the footer is: its bitmap (every sector marked), the
    // bytes, zeros to the block's end (over a parent, the parent's bytes
    // around them); then its BAT entry; then the footer after it.
    WORD Allocate(uint32_t block, uint32_t within, const uint8_t* p, size_t n) {
        const uint64_t at = tail_, data = at + bitmapBytes_, end = data + blockBytes_;
        if (at / kSectorBytes >= kFree) return DOSERR_WRITE_FAULT;
        std::vector<uint8_t> bits(bitmapBytes_, 0xFF);
        WORD e = file_->Write(at, bits.data(), bits.size());
        if (!e && parent_) {
            // The block whole: the parent's bytes (to the disk's end), the write's over them.
            const uint64_t first = uint64_t(block) * blockBytes_;
            std::vector<uint8_t> whole(blockBytes_, 0);
            e = parent_->Read(first, whole.data(), size_t(std::min<uint64_t>(blockBytes_, size_ - first)));
            std::memcpy(whole.data() + within, p, n);
            if (!e) e = file_->Write(data, whole.data(), whole.size());
        } else if (!e) {
            e = file_->Write(data + within, p, n);
        }
        if (!e && !parent_ && within + n < blockBytes_) {
            uint64_t from = std::max<uint64_t>(within + n, blockBytes_ - kSectorBytes);
            std::vector<uint8_t> zero(size_t(blockBytes_ - from), 0);
            e = file_->Write(data + from, zero.data(), zero.size());
        }
        if (!e) e = file_->Flush();
        if (e) return e;  // the BAT and the footer's copy still make the VHD it was
        uint8_t entry[4];
        PutBe32(entry, uint32_t(at / kSectorBytes));
        e = file_->Write(batAt_ + 4ull * block, entry, sizeof entry);
        if (e) {
            file_->Write(end, footer_, sizeof footer_);  // a VHD with one block more to spare
            return e;
        }
        // The table holds the block now, whatever fails after.
        blocks_.insert(blocks_.begin() + (Find(block) - blocks_.begin()), {block, uint32_t(at / kSectorBytes)});
        if (bitmaps_.size() >= kBitmapCache) bitmaps_.clear();
        bitmaps_[block] = std::move(bits);
        tail_ = end;
        e = file_->Flush();
        WORD f = file_->Write(end, footer_, sizeof footer_);
        return e ? e : f;
    }

    std::shared_ptr<BlockDevice> file_;
    std::shared_ptr<BlockDevice> parent_;  // a differencing VHD's
    uint8_t footer_[512];
    uint64_t size_;
    uint32_t blockBytes_, bitmapBytes_;
    uint64_t batAt_;
    Blocks blocks_;
    uint64_t tail_;  // where the next block goes: the footer's place
    std::map<uint32_t, std::vector<uint8_t>> bitmaps_;
};

VhdOpen Refuse(std::string* why, const std::string& text) {
    *why = text;
    return VhdOpen::Refused;
}

typedef unsigned long long ull;

// The disk's size as QEMU takes it (see the top of the file).
uint64_t DiskBytes(const uint8_t* footer) {
    const uint64_t current = Be64(footer + 48);
    const uint64_t chs = uint64_t(Be16(footer + 56)) * footer[58] * footer[59];
    const bool byGeometry = std::memcmp(footer + 28, "vpc ", 4) == 0 || std::memcmp(footer + 28, "qemu", 4) == 0;
    return byGeometry && chs != kMaxGeometrySectors ? chs * kSectorBytes : current;
}

}  // namespace

VhdOpen OpenVhd(std::shared_ptr<BlockDevice> file, std::shared_ptr<BlockDevice>* disk, std::string* why,
                const std::string& path, unsigned depth) {
    const uint64_t fileBytes = file->Size();
    if (fileBytes < 512) return VhdOpen::NotVhd;
    uint8_t footer[512];
    if (file->Read(fileBytes - 512, footer, sizeof footer) != 0) return Refuse(why, "cannot read the VHD footer");
    // A dynamic VHD cut short while a block was added has no footer at its
    // end yet; its copy at the start stands for it.
    bool atEnd = IsFooter(footer);
    if (!atEnd) {
        if (file->Read(0, footer, sizeof footer) != 0 || !IsFooter(footer)) return VhdOpen::NotVhd;
    }
    if (!ChecksumHolds(footer))
        return Refuse(why, Format("bad VHD footer checksum (at the %s)", atEnd ? "end" : "start"));
    const uint32_t type = Be32(footer + 60);
    const uint64_t size = DiskBytes(footer);
    if (type != kFixed && type != kDynamic && type != kDifferencing)
        return Refuse(why, Format("a VHD of unknown disk type %u", type));
    if (size % kSectorBytes) return Refuse(why, Format("a VHD disk of %llu bytes, not whole sectors", ull(size)));
    if (size > kMaxDiskBytes)
        return Refuse(why, Format("a VHD disk of %llu bytes, over the 2040 GiB QEMU opens", ull(size)));
    const uint64_t footerAt = atEnd ? fileBytes - 512 : fileBytes;
    if (type == kFixed) {
        if (!atEnd) return Refuse(why, "a fixed VHD without its footer at the end");
        if (size > footerAt)
            return Refuse(why, Format("a fixed VHD of %llu bytes in %llu", ull(size), ull(footerAt)));
        disk->reset(new Slice(file, 0, size));
        return VhdOpen::Opened;
    }

    const uint64_t headerAt = Be64(footer + 16);
    uint8_t header[1024];
    if (headerAt < 512 || headerAt > footerAt || footerAt - headerAt < sizeof header)
        return Refuse(why, Format("the VHD's dynamic header (at %llXh) lies outside the file", ull(headerAt)));
    if (file->Read(headerAt, header, sizeof header) != 0) return Refuse(why, "cannot read the VHD's dynamic header");
    if (std::memcmp(header, "cxsparse", 8) != 0) return Refuse(why, Format("no VHD dynamic header at %llXh", ull(headerAt)));
    if (Checksum(header, sizeof header, 36) != Be32(header + 36)) return Refuse(why, "bad VHD dynamic header checksum");
    const uint64_t batAt = Be64(header + 16);
    const uint32_t entries = Be32(header + 28), blockBytes = Be32(header + 32);
    if ((blockBytes & (blockBytes - 1)) || blockBytes < kSectorBytes || blockBytes > kMaxBlockBytes)
        return Refuse(why, Format("a VHD block size of %u bytes", blockBytes));
    if (blockBytes < kMinBlockBytes)
        return Refuse(why, Format("a VHD block size of %u bytes, under 4096 (QEMU reads such blocks elsewhere than the "
                                  "format puts them)",
                                  blockBytes));
    if (uint64_t(entries) * blockBytes < size)
        return Refuse(why, Format("the VHD's block table (%u blocks of %u bytes) does not cover its disk of %llu bytes",
                                  entries, blockBytes, ull(size)));
    // The table a disk needs, by the size it has or its footer gives (a
    // Virtual PC disk, sized by its geometry, has the footer's table).
    const uint64_t needed = (std::max(size, Be64(footer + 48)) + blockBytes - 1) / blockBytes;
    if (entries > needed)
        return Refuse(why, Format("the VHD's block table has %u entries, its disk needs %llu", entries, ull(needed)));
    const uint64_t batEnd = batAt + 4ull * entries;
    if (batAt < 512 || batAt > footerAt || footerAt - batAt < 4ull * entries)
        return Refuse(why, Format("the VHD's block table (at %llXh) runs past the file's end", ull(batAt)));
    if (batAt < headerAt + sizeof header && headerAt < batEnd)
        return Refuse(why, "the VHD's block table overlaps its dynamic header");
    const uint64_t blockSpan = BitmapBytes(blockBytes) + uint64_t(blockBytes);
    Blocks blocks;  // in block order, as the table is read
    std::vector<std::pair<uint64_t, uint32_t>> used;  // (first byte, block)
    uint8_t piece[16384];
    for (uint32_t b = 0; b < entries; ++b) {
        const size_t k = b % (sizeof piece / 4);
        if (k == 0) {
            size_t n = size_t(std::min<uint64_t>(sizeof piece, 4ull * (entries - b)));
            if (file->Read(batAt + 4ull * b, piece, n) != 0) return Refuse(why, "cannot read the VHD's block table");
        }
        const uint32_t sector = Be32(piece + 4 * k);
        if (sector == kFree) continue;
        uint64_t at = uint64_t(sector) * kSectorBytes;
        if (at > footerAt || footerAt - at < blockSpan)
            return Refuse(why, Format("the VHD's block %u (at sector %u) runs past the file's end", b, sector));
        if ((at < headerAt + sizeof header && headerAt < at + blockSpan) || (at < batEnd && batAt < at + blockSpan) ||
            at < 512)
            return Refuse(why, Format("the VHD's block %u overlaps its header or block table", b));
        blocks.push_back({b, sector});
        used.push_back({at, b});
        // More blocks than the file holds: two of those read overlap.
        if (used.size() > footerAt / blockSpan) break;
    }
    std::sort(used.begin(), used.end());
    for (size_t i = 1; i < used.size(); ++i)
        if (used[i].first < used[i - 1].first + blockSpan)
            return Refuse(why, Format("the VHD's blocks %u and %u overlap", std::min(used[i - 1].second, used[i].second),
                                      std::max(used[i - 1].second, used[i].second)));
    // A block starts on a sector, where the footer was (or after it, in a
    // file not of whole sectors).
    const uint64_t tail = RoundUp(atEnd ? footerAt : fileBytes, kSectorBytes);
    std::shared_ptr<BlockDevice> parent;
    if (type == kDifferencing && OpenVhdParent(*file, header, size, path, depth, &parent, why) != VhdOpen::Opened)
        return VhdOpen::Refused;
    disk->reset(new DynamicVhd(file, parent, footer, size, blockBytes, batAt, std::move(blocks), tail));
    return VhdOpen::Opened;
}

}  // namespace disk
}  // namespace host
