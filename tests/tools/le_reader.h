// A small reader of LE virtual device files written from the published
// format (MZ header, LE header, object table, object page map, entry table,
// resident names), independent of kestrel-vxd and of the updater's probe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace le_reader {

struct Object {
    uint32_t virtualSize, flags, pageIndex, pageCount;
};

struct Driver {
    std::string error;  // empty when the file reads as a driver
    uint32_t newHeader = 0, dataPages = 0, pageBytes = 0, lastPageBytes = 0, pages = 0;
    std::vector<Object> objects;
    std::vector<uint32_t> pageNumbers;  // per logical page, from the page map
    std::vector<std::string> residentNames;
    uint16_t headerDeviceId = 0;
    // Ordinal 1 as the entry table gives it.
    uint16_t entryObject = 0;
    uint32_t entryOffset = 0;
    // The DDB as a loader finds it: object, page, offset.
    uint32_t ddbFileOffset = 0;
    uint16_t ddbDeviceId = 0;
    uint8_t major = 0, minor = 0;
    std::string ddbName;
};

inline uint32_t U16(const std::vector<uint8_t>& f, size_t at) { return f[at] | f[at + 1] << 8; }
inline uint32_t U32(const std::vector<uint8_t>& f, size_t at) { return U16(f, at) | U16(f, at + 2) << 16; }

// The file offset of an object's byte, through the page map.
inline bool FileOffset(const Driver& d, const Object& o, uint32_t offset, uint32_t* at) {
    uint32_t page = offset / d.pageBytes;
    if (page >= o.pageCount) return false;
    uint32_t logical = o.pageIndex + page;  // from 1
    if (logical == 0 || logical > d.pageNumbers.size()) return false;
    *at = d.dataPages + (d.pageNumbers[logical - 1] - 1) * d.pageBytes + offset % d.pageBytes;
    return true;
}

inline Driver Read(const std::vector<uint8_t>& f) {
    Driver d;
    auto fail = [&](const char* why) {
        d.error = why;
        return d;
    };
    if (f.size() < 0x40 || f[0] != 'M' || f[1] != 'Z') return fail("no MZ header");
    d.newHeader = U32(f, 0x3C);
    if (d.newHeader + 0xC4 > f.size()) return fail("LE header past the end");
    size_t le = d.newHeader;
    if (f[le] != 'L' || f[le + 1] != 'E') return fail("no LE signature");
    if (f[le + 2] != 0 || f[le + 3] != 0) return fail("not little-endian");
    if (U16(f, le + 8) != 2 || U16(f, le + 0x0A) != 4) return fail("not a 386 virtual device");
    d.pages = U32(f, le + 0x14);
    d.pageBytes = U32(f, le + 0x28);
    d.lastPageBytes = U32(f, le + 0x2C);
    d.dataPages = U32(f, le + 0x80);
    d.headerDeviceId = uint16_t(U16(f, le + 0xC0));
    if (d.pageBytes != 4096) return fail("page size not 4096");
    if (size_t(d.dataPages) + (d.pages - 1) * d.pageBytes + d.lastPageBytes > f.size()) return fail("pages past the end");

    uint32_t objects = U32(f, le + 0x44);
    for (uint32_t i = 0; i < objects; ++i) {
        size_t o = le + U32(f, le + 0x40) + 24 * i;
        d.objects.push_back({U32(f, o), U32(f, o + 8), U32(f, o + 12), U32(f, o + 16)});
    }
    for (uint32_t p = 0; p < d.pages; ++p) {
        size_t e = le + U32(f, le + 0x48) + 4 * p;
        d.pageNumbers.push_back(U16(f, e) << 8 | f[e + 2]);
    }
    for (size_t r = le + U32(f, le + 0x58); f[r]; r += 1 + f[r] + 2)
        d.residentNames.push_back(std::string(f.begin() + long(r) + 1, f.begin() + long(r) + 1 + f[r]));

    size_t entry = le + U32(f, le + 0x5C);
    if (f[entry] == 0 || f[entry + 1] != 3) return fail("first bundle is not a 32-bit one");
    d.entryObject = uint16_t(U16(f, entry + 2));
    d.entryOffset = U32(f, entry + 5);
    if (d.entryObject == 0 || d.entryObject > d.objects.size()) return fail("entry in no object");
    if (!FileOffset(d, d.objects[d.entryObject - 1], d.entryOffset, &d.ddbFileOffset)) return fail("DDB outside its object");
    if (d.ddbFileOffset + 0x38 > f.size()) return fail("DDB past the end");
    d.ddbDeviceId = uint16_t(U16(f, d.ddbFileOffset + 0x06));
    d.major = f[d.ddbFileOffset + 0x08];
    d.minor = f[d.ddbFileOffset + 0x09];
    d.ddbName.assign(f.begin() + d.ddbFileOffset + 0x0C, f.begin() + d.ddbFileOffset + 0x14);
    return d;
}

}  // namespace le_reader
