// The partition table: sector 0's four entries at 1BEh (status, CHS start,
// type, CHS end, the first sector and the count, both 32-bit), the 55h AAh
// signature at 1FEh; in each extended boot record, entry 0 the logical
// drive (its start from that record) and entry 1 the next record (its start
// from the extended partition's). The CHS fields play no part.
#include "platform/host/drives/disk/partition_table.h"

#include <algorithm>
#include <set>

#include "formats/bytes.h"
#include "platform/host/base/text.h"

namespace host {
namespace disk {
namespace {

// Turns the partition entries on a disk into a checked list, or into a reason to refuse them.
// ReadPartitionTable takes the primary slots, then walks the extended partition's chain, decoding
// entries with EntryAt and testing each sector with Signed. On the way it gathers the ranges given
// out, boot records included, and sorts them at the end so that an overlap shows between
// neighbours. Logical drives wait in a list of their own and join the caller's only when all
// checks have passed.
struct Entry {
    uint8_t status, type;
    // Held in 64 bits though the disk stores 32, so start + sectors cannot wrap.
    uint64_t start, sectors;
};

// The start comes back as stored; what it counts from depends on the sector, and the caller adds
// that base. Slot must be 0 to 3: slot 3 ends at 1FEh, where the signature begins.
Entry EntryAt(const uint8_t* sector, int slot) {
    const uint8_t* e = sector + 0x1BE + 16 * slot;
    return Entry{e[0], e[4], bytes::Get32(e + 8), bytes::Get32(e + 12)};
}

bool Signed(const uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// A range of sectors the table gives out: a partition, or a sector that
// holds an extended boot record.
struct Range {
    uint64_t start, end;  // end excluded
    std::string name;
};

// Takes an excluded end and prints the last sector: 63 and 163 give "sectors 63 to 162".
std::string Span(uint64_t start, uint64_t end) {
    return Format("sectors %llu to %llu", (unsigned long long)start, (unsigned long long)(end - 1));
}

}  // namespace

bool IsFatPartition(uint8_t type) { return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E; }
bool IsExtendedPartition(uint8_t type) { return type == 0x05 || type == 0x0F; }

TableRead ReadPartitionTable(BlockDevice& disk, std::vector<Partition>* partitions, std::string* why) {
    partitions->clear();
    const uint64_t total = disk.Size() / kSectorBytes;
    uint8_t mbr[kSectorBytes];
    // A sector 0 that cannot be read counts as no table, not as a malformed one.
    if (total == 0 || disk.Read(0, mbr, sizeof mbr) != 0 || !Signed(mbr)) return TableRead::None;
    // All four status bytes, those of empty slots too, are tested before any entry is judged: a
    // signed sector with other bytes there is taken to hold no table, rather than a bad one.
    for (int slot = 0; slot < 4; ++slot) {
        uint8_t status = EntryAt(mbr, slot).status;
        if (status != 0x00 && status != 0x80) return TableRead::None;
    }

    // Empties the list, so a refused table leaves the caller no partitions.
    auto fail = [&](const std::string& text) {
        partitions->clear();
        *why = text;
        return TableRead::Malformed;
    };
    std::vector<Range> ranges;  // every sector given out, to find overlaps
    // It indexes ranges as well, since the primary loop pushes to both together; the erase below
    // relies on that.
    int extended = -1;  // its index in partitions
    for (int slot = 0; slot < 4; ++slot) {
        Entry e = EntryAt(mbr, slot);
        if (e.type == 0) continue;
        // The number follows the slot, not the count: with slots 0 and 2 in use, the partitions
        // are 1 and 3.
        unsigned n = unsigned(slot + 1);
        std::string name = Format("partition %u", n);
        if (e.sectors == 0) return fail(Format("%s has no sectors", name.c_str()));
        if (e.start == 0) return fail(Format("%s starts at sector 0, over the partition table", name.c_str()));
        if (e.start + e.sectors > total)
            return fail(Format("%s (%s) runs past the end of the disk (%llu sectors)", name.c_str(),
                               Span(e.start, e.start + e.sectors).c_str(), (unsigned long long)total));
        partitions->push_back(Partition{n, e.type, e.start, e.sectors, false});
        ranges.push_back(Range{e.start, e.start + e.sectors, name});
        if (IsExtendedPartition(e.type)) {
            if (extended >= 0)
                return fail(Format("partitions %u and %u are both extended partitions",
                                   (*partitions)[size_t(extended)].number, n));
            extended = int(partitions->size() - 1);
        }
    }
    // Logical drives lie inside the extended partition, so it is no range of its own.
    std::vector<Partition> logical;
    if (extended >= 0) {
        const Partition ext = (*partitions)[size_t(extended)];
        const uint64_t base = ext.start, end = base + ext.sectors;
        // Tested here because the extended partition's range is dropped next; a primary lying over
        // a part of it that no logical drive uses would otherwise pass.
        for (const Partition& p : *partitions)
            if (p.number != ext.number && p.start < end && base < p.start + p.sectors)
                return fail(Format("partitions %u and %u overlap", std::min(p.number, ext.number),
                                   std::max(p.number, ext.number)));
        ranges.erase(ranges.begin() + extended);
        // Links may point backwards, so only the sectors already visited show a loop; a link of 0
        // leads back to base and is caught here.
        std::set<uint64_t> seen;
        uint64_t at = base;
        while (true) {
            const unsigned long long sector = at;
            if (!seen.insert(at).second) return fail(Format("the extended partition's chain loops at sector %llu", sector));
            uint8_t ebr[kSectorBytes];
            if (disk.Read(at * kSectorBytes, ebr, sizeof ebr) != 0)
                return fail(Format("cannot read the extended boot record at sector %llu", sector));
            if (!Signed(ebr))
                return fail(Format("sector %llu of the extended partition's chain holds no partition table", sector));
            ranges.push_back(Range{at, at + 1, Format("the extended boot record at sector %llu", sector)});
            Entry drive = EntryAt(ebr, 0), next = EntryAt(ebr, 1);
            // A record without a drive takes no number, and the chain goes on through it.
            if (drive.type != 0) {
                if (logical.size() == kMaxLogicalDrives)
                    return fail(Format("more than %u logical drives", kMaxLogicalDrives));
                unsigned n = unsigned(5 + logical.size());
                std::string name = Format("partition %u", n);
                // Counted from this record, while the link below counts from base: with base 1000
                // and a record at 1500, a drive start of 63 is sector 1563, a link of 900 sector
                // 1900.
                uint64_t start = at + drive.start;
                if (drive.sectors == 0) return fail(Format("%s has no sectors", name.c_str()));
                if (drive.start == 0)
                    return fail(Format("%s starts over its extended boot record at sector %llu", name.c_str(), sector));
                if (start + drive.sectors > end)
                    return fail(Format("%s (%s) runs past the end of the extended partition (%s)", name.c_str(),
                                       Span(start, start + drive.sectors).c_str(), Span(base, end).c_str()));
                logical.push_back(Partition{n, drive.type, start, drive.sectors, true});
                ranges.push_back(Range{start, start + drive.sectors, name});
            }
            if (next.type == 0) break;
            if (!IsExtendedPartition(next.type))
                return fail(Format("the extended boot record at sector %llu links to a partition of type %02Xh", sector,
                                   next.type));
            if (base + next.start >= end)
                return fail(Format("the extended boot record at sector %llu links outside the extended partition (sector "
                                   "%llu)",
                                   sector, (unsigned long long)(base + next.start)));
            at = base + next.start;
        }
    }
    // Once sorted by start, if two ranges overlap then some neighbours do, so one pass finds it.
    // Ends are excluded, so ranges that merely touch pass.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].start < ranges[i - 1].end) {
            const std::string &a = ranges[i - 1].name, &b = ranges[i].name, p = "partition ";
            bool both = a.compare(0, p.size(), p) == 0 && b.compare(0, p.size(), p) == 0;
            return fail(both ? Format("partitions %s and %s overlap", a.c_str() + p.size(), b.c_str() + p.size())
                             : Format("%s and %s overlap", a.c_str(), b.c_str()));
        }
    partitions->insert(partitions->end(), logical.begin(), logical.end());
    return TableRead::Read;
}

}  // namespace disk
}  // namespace host
