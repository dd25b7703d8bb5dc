// FAT directories: the fixed root region or a subdirectory's cluster chain,
// read whole into memory, with the image offset of each 32-byte entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/drives/fat/volume.h"

namespace host {
namespace fat {

const uint8_t ATTR_READ_ONLY = 0x01;
const uint8_t ATTR_VOLUME_ID = 0x08;
const uint8_t ATTR_DIRECTORY = 0x10;
const uint8_t ATTR_ARCHIVE = 0x20;
const uint8_t ATTR_LONG_NAME = 0x0F;

const uint8_t ENTRY_FREE = 0x00;  // this and every later entry unused
const uint8_t ENTRY_DELETED = 0xE5;

// Fields of a 32-byte entry.
inline uint8_t EntryAttr(const uint8_t* e) { return e[11]; }
inline bool IsLongName(const uint8_t* e) { return (e[11] & 0x3F) == ATTR_LONG_NAME; }
inline bool IsUnused(const uint8_t* e) { return e[0] == ENTRY_FREE || e[0] == ENTRY_DELETED; }
uint16_t EntryTime(const uint8_t* e);
uint16_t EntryDate(const uint8_t* e);
uint32_t EntryCluster(const uint8_t* e);
uint32_t EntrySize(const uint8_t* e);
void SetEntryStamp(uint8_t* e, uint16_t date, uint16_t time);
void SetEntryCluster(uint8_t* e, uint32_t cluster);
void SetEntrySize(uint8_t* e, uint32_t size);

// The 11-byte directory form of an 8.3 name ("SETUP.EXE" -> "SETUP   EXE");
// false when the name does not fit 8.3.
bool MakeShortName(const std::string& name, uint8_t key[11]);

struct Dir {
    uint32_t cluster = 0;  // first cluster; 0 for the root
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> where;  // image offset of each entry
    std::vector<uint32_t> chain;  // a subdirectory's clusters

    size_t Count() const { return where.size(); }
    uint8_t* At(size_t i) { return bytes.data() + i * 32; }
    const uint8_t* At(size_t i) const { return bytes.data() + i * 32; }
};

win::WORD ReadDir(Volume& volume, uint32_t cluster, Dir* dir);
// Writes entry i of dir, as it is in dir, to the image.
win::WORD WriteEntry(Volume& volume, const Dir& dir, size_t i);
// Writes entries first to last, in one write where they lie side by side in
// the image (a long name and its short entry change together).
win::WORD WriteEntries(Volume& volume, const Dir& dir, size_t first, size_t last);

// The entry with that short name, skipping deleted, long-name and label
// entries; -1 when there is none.
long FindEntry(const Dir& dir, const uint8_t key[11]);
// The first of the long-name entries that belong to entry i (i itself when
// it has none).
size_t LongNameStart(const Dir& dir, size_t i);
// An unused entry, extending a subdirectory by a zeroed cluster when it is
// full; DOSERR_ACCESS_DENIED when the root is full or the disk has no room.
// When it is the end mark's slot, the slot after it is made the end mark
// on the image first.
win::WORD FreeEntry(Volume& volume, Dir* dir, size_t* index);

}  // namespace fat
}  // namespace host
