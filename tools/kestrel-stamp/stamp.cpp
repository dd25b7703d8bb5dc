#include "tools/kestrel-stamp/stamp.h"

#include <cstring>

#include "formats/bytes.h"
#include "formats/checksum.h"
#include "formats/payload_format.h"
#include "formats/res_format.h"

namespace stamp {
namespace {

using bytes::Get16;
using bytes::Get32;
using bytes::Get64;

bool InFile(const std::vector<uint8_t>& f, uint64_t offset, uint64_t size) {
    return offset <= f.size() && size <= f.size() - offset;
}

// The record inside a .res image that starts at base in the file.
bool RecordInRes(const std::vector<uint8_t>& f, size_t base, size_t size, size_t* record, std::string* error) {
    std::vector<res::Entry> entries;
    if (!res::Parse(f.data() + base, size, &entries, error)) return false;
    for (const res::Entry& e : entries) {
        if (e.typeIsId && e.typeId == res::kTypeRcdata && e.nameIsId && e.nameId == RC_INTEGRITY_STAMP) {
            if (e.size < 2 + payload_format::kStampRecordBytes || Get16(e.data) != payload_format::kStampRecordBytes) {
                *error = "RCDATA 99 is not a counted block of 6 bytes";
                return false;
            }
            *record = size_t(e.data - f.data()) + payload_format::kCountBytes;
            return true;
        }
    }
    *error = "no RCDATA 99 resource";
    return false;
}

bool FindInElf(const std::vector<uint8_t>& f, size_t* record, std::string* error) {
    if (!InFile(f, 0, 64) || f[4] != 2 || f[5] != 1) {
        *error = "not a 64-bit little-endian ELF file";
        return false;
    }
    uint64_t shoff = Get64(&f[0x28]);
    unsigned shentsize = Get16(&f[0x3A]), shnum = Get16(&f[0x3C]), shstrndx = Get16(&f[0x3E]);
    if (shentsize < 64 || !InFile(f, shoff, uint64_t(shentsize) * shnum) || shstrndx >= shnum) {
        *error = "ELF section table out of bounds";
        return false;
    }
    const uint8_t* strhdr = &f[shoff + uint64_t(shstrndx) * shentsize];
    uint64_t stroff = Get64(strhdr + 0x18), strsize = Get64(strhdr + 0x20);
    if (!InFile(f, stroff, strsize)) {
        *error = "ELF section names out of bounds";
        return false;
    }
    for (unsigned i = 0; i < shnum; ++i) {
        const uint8_t* h = &f[shoff + uint64_t(i) * shentsize];
        uint32_t name = Get32(h);
        if (name >= strsize) continue;
        const char* n = reinterpret_cast<const char*>(&f[stroff + name]);
        if (std::strncmp(n, ".kestrel_res", size_t(strsize - name)) != 0) continue;
        uint64_t off = Get64(h + 0x18), size = Get64(h + 0x20);
        if (!InFile(f, off, size)) {
            *error = "the resource section lies outside the file";
            return false;
        }
        return RecordInRes(f, size_t(off), size_t(size), record, error);
    }
    *error = "no .kestrel_res section (not an updater built by this project)";
    return false;
}

struct PeSection {
    uint32_t va, vsize, raw, rawsize;
};

bool RvaToOffset(const std::vector<PeSection>& sections, uint32_t rva, uint32_t size, size_t* off) {
    for (const PeSection& s : sections) {
        uint32_t span = s.rawsize < s.vsize || s.vsize == 0 ? s.rawsize : s.vsize;
        if (rva >= s.va && rva - s.va <= span && size <= span - (rva - s.va)) {
            *off = size_t(s.raw) + (rva - s.va);
            return true;
        }
    }
    return false;
}

// The directory entry with that id in the resource directory at dir, or 0.
uint32_t PeEntry(const std::vector<uint8_t>& f, size_t rsrc, size_t rsrcSize, uint32_t dir, uint32_t id) {
    if (!InFile(f, rsrc + dir, 16) || dir + 16 > rsrcSize) return 0;
    const uint8_t* d = &f[rsrc + dir];
    unsigned named = Get16(d + 12), ids = Get16(d + 14);
    for (unsigned i = 0; i < named + ids; ++i) {
        uint64_t e = rsrc + dir + 16 + uint64_t(i) * 8;
        if (!InFile(f, e, 8)) return 0;
        uint32_t name = Get32(&f[e]), target = Get32(&f[e + 4]);
        if (!(name & 0x80000000u) && name == id) return target;
    }
    return 0;
}

bool FindInPe(const std::vector<uint8_t>& f, size_t* record, std::string* error) {
    uint32_t pe = Get32(&f[0x3C]);
    if (!InFile(f, pe, 24) || std::memcmp(&f[pe], "PE\0\0", 4) != 0) {
        *error = "not a PE file";
        return false;
    }
    unsigned nsec = Get16(&f[pe + 6]), optsize = Get16(&f[pe + 20]);
    uint64_t opt = uint64_t(pe) + 24;
    if (!InFile(f, opt, optsize) || optsize < 2) {
        *error = "PE optional header out of bounds";
        return false;
    }
    unsigned magic = Get16(&f[opt]);
    uint64_t dirs = opt + (magic == 0x20B ? 112 : 96);
    if (dirs + 3 * 8 > opt + optsize) {
        *error = "PE has no resource directory";
        return false;
    }
    uint32_t rsrcRva = Get32(&f[dirs + 2 * 8]), rsrcSize = Get32(&f[dirs + 2 * 8 + 4]);
    std::vector<PeSection> sections;
    uint64_t sec = opt + optsize;
    if (!InFile(f, sec, uint64_t(nsec) * 40)) {
        *error = "PE section table out of bounds";
        return false;
    }
    for (unsigned i = 0; i < nsec; ++i) {
        const uint8_t* s = &f[sec + uint64_t(i) * 40];
        sections.push_back({Get32(s + 12), Get32(s + 8), Get32(s + 20), Get32(s + 16)});
    }
    size_t rsrc;
    if (rsrcRva == 0 || !RvaToOffset(sections, rsrcRva, rsrcSize, &rsrc)) {
        *error = "PE has no resource section";
        return false;
    }
    uint32_t type = PeEntry(f, rsrc, rsrcSize, 0, res::kTypeRcdata);
    uint32_t name = (type & 0x80000000u) ? PeEntry(f, rsrc, rsrcSize, type & 0x7FFFFFFF, RC_INTEGRITY_STAMP) : 0;
    if (!(name & 0x80000000u)) {
        *error = "no RCDATA 99 resource";
        return false;
    }
    // The first language of RCDATA 99.
    uint32_t ldir = name & 0x7FFFFFFF;
    if (!InFile(f, rsrc + ldir, 24) || Get16(&f[rsrc + ldir + 12]) + Get16(&f[rsrc + ldir + 14]) == 0) {
        *error = "RCDATA 99 has no data";
        return false;
    }
    uint32_t data = Get32(&f[rsrc + ldir + 16 + 4]);
    if ((data & 0x80000000u) || !InFile(f, rsrc + data, 16)) {
        *error = "RCDATA 99 has no data";
        return false;
    }
    uint32_t rva = Get32(&f[rsrc + data]), size = Get32(&f[rsrc + data + 4]);
    size_t off;
    if (!RvaToOffset(sections, rva, size, &off) || !InFile(f, off, size) || size < 8 ||
        Get16(&f[off]) != payload_format::kStampRecordBytes) {
        *error = "RCDATA 99 is not a counted block of 6 bytes";
        return false;
    }
    *record = off + payload_format::kCountBytes;
    return true;
}

}  // namespace

bool FindStampRecord(const std::vector<uint8_t>& file, size_t* recordOffset, std::string* error) {
    if (file.size() >= 4 && std::memcmp(file.data(), "\x7F" "ELF", 4) == 0) return FindInElf(file, recordOffset, error);
    if (file.size() >= 0x40 && file[0] == 'M' && file[1] == 'Z') return FindInPe(file, recordOffset, error);
    *error = "neither an ELF nor a PE file";
    return false;
}

uint32_t FileChecksum(const std::vector<uint8_t>& file) { return ChecksumBytes(file.data(), file.size()); }

bool StampImage(std::vector<uint8_t>* file, std::string* error) {
    size_t record;
    if (!FindStampRecord(*file, &record, error)) return false;
    size_t at = record + payload_format::kStampOffsetInRecord;
    if (at % 4 != 0) {
        *error = "the stamp would lie at offset " + std::to_string(at) + ", not on a 4-byte boundary";
        return false;
    }
    // The stamp is word j of a piece of W whole words: it enters the sum
    // rotated left by (W - 1 - j) mod 32.
    size_t pieceStart = at / CHECKSUM_PIECE_SIZE * CHECKSUM_PIECE_SIZE;
    size_t pieceLen = file->size() - pieceStart < CHECKSUM_PIECE_SIZE ? file->size() - pieceStart : CHECKSUM_PIECE_SIZE;
    unsigned words = unsigned(pieceLen / 4), j = unsigned((at - pieceStart) / 4);
    unsigned rot = (words - 1 - j) % 32;
    for (unsigned attempt = 0; attempt < 65536; ++attempt) {
        bytes::Put16(&(*file)[record], uint16_t(attempt));
        bytes::Put32(&(*file)[at], 0);
        uint32_t sum = FileChecksum(*file);
        uint32_t s = rot ? (sum >> rot) | (sum << (32 - rot)) : sum;
        if (s <= 1) continue;  // 0 and 1 are the warning values
        bytes::Put32(&(*file)[at], s);
        if (FileChecksum(*file) != 0) {
            *error = "the stamped file does not check out";
            return false;
        }
        return true;
    }
    *error = "no stamp above 1 makes the checksum 0";
    return false;
}

}  // namespace stamp
