#include "tools/kestrel-vxd/le_image.h"

#include <cstring>

#include "formats/bytes.h"
#include "formats/payload_format.h"
#include "tools/demo/filler.h"
#include "tools/refroutine/routine.h"

namespace vxd {
namespace {

using bytes::Put16;
using bytes::Put32;

const uint8_t kSignature[5] = {0x60, 0xFC, 0x83, 0xF9, 0x04};
const char kDescription[] = "Kestrel Memory Compression Virtual Device";

struct Layout {
    uint32_t pages, objectTable, pageMap, residentNames, entryTable, fixupPages, fixupRecords;
    uint32_t importModules, importProcs, loaderEnd, dataPages, lastPage, nonResident;
};

std::vector<uint8_t> ResidentNames() {
    std::vector<uint8_t> t;
    auto add = [&](const std::string& name, uint16_t ordinal) {
        t.push_back(uint8_t(name.size()));
        t.insert(t.end(), name.begin(), name.end());
        t.push_back(uint8_t(ordinal));
        t.push_back(uint8_t(ordinal >> 8));
    };
    add(kName, 0);
    add(std::string(kName) + "_DDB", 1);
    t.push_back(0);
    return t;
}

std::vector<uint8_t> NonResidentNames(unsigned major, unsigned minor) {
    std::string text = std::string(kDescription) + " " + std::to_string(major) + "." +
                       (minor < 10 ? "0" : "") + std::to_string(minor);
    std::vector<uint8_t> t;
    t.push_back(uint8_t(text.size()));
    t.insert(t.end(), text.begin(), text.end());
    t.push_back(0);
    t.push_back(0);
    t.push_back(0);
    return t;
}

const uint32_t kObjects = 2;
const uint32_t kFixupRecordBytes = 9;  // one: the DDB's control procedure

Layout Plan(uint32_t pages, size_t residentBytes) {
    Layout l{};
    l.pages = pages;
    l.objectTable = 0xC4;
    l.pageMap = l.objectTable + 24 * kObjects;
    l.residentNames = l.pageMap + 4 * pages;
    l.entryTable = l.residentNames + uint32_t(residentBytes);
    l.loaderEnd = l.entryTable + 10;  // one bundle of one entry, then the end
    l.fixupPages = l.loaderEnd;
    l.fixupRecords = l.fixupPages + 4 * (pages + 1);
    l.importModules = l.fixupRecords + kFixupRecordBytes;
    l.importProcs = l.importModules;
    uint32_t end = kNewHeaderOffset + l.importProcs + 1;
    l.dataPages = (end + 0x1FF) & ~0x1FFu;
    return l;
}

bool Fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

}  // namespace

bool BuildImage(const Options& o, std::vector<uint8_t>* image, std::string* error) {
    if (o.major > 255 || o.minor > 255) return Fail(error, "version out of range (0.0 to 255.255)");
    const std::vector<uint8_t> routine =
        !o.routine ? std::vector<uint8_t>()
        : o.routineBytes.empty() ? std::vector<uint8_t>(refroutine::kImage, refroutine::kImage + refroutine::kImageBytes)
                                 : o.routineBytes;
    const std::vector<uint8_t> resident = ResidentNames();
    const std::vector<uint8_t> nonResident = NonResidentNames(o.major, o.minor);

    // Pages from the size: the header area depends on the page count.
    Layout l = Plan(2, resident.size());
    long size = o.size >= 0 ? o.size : long(l.dataPages + 2 * kPageBytes + nonResident.size());
    for (int round = 0; round < 4; ++round) {
        long pageBytes = size - long(l.dataPages) - long(nonResident.size());
        uint32_t pages = pageBytes <= long(kPageBytes) ? 2 : uint32_t((pageBytes + kPageBytes - 1) / kPageBytes);
        l = Plan(pages, resident.size());
    }
    long pageBytes = size - long(l.dataPages) - long(nonResident.size());
    if (pageBytes <= long(kPageBytes) || pageBytes > long(l.pages) * kPageBytes)
        return Fail(error, "size " + std::to_string(size) + " too small for a driver (at least " +
                               std::to_string(l.dataPages + kPageBytes + 1 + nonResident.size()) + " bytes)");
    l.lastPage = uint32_t(pageBytes - long(l.pages - 1) * kPageBytes);
    l.nonResident = uint32_t(l.dataPages + pageBytes);
    const uint32_t codeStart = l.dataPages + kPageBytes;
    const uint32_t codeEnd = l.nonResident;

    long routineAt = o.routineAt >= 0 ? o.routineAt : long(codeStart + kRoutineInCode);
    if (o.routine) {
        if (routineAt % 16) return Fail(error, "routine offset " + std::to_string(routineAt) + " not a multiple of 16");
        if (routineAt < long(codeStart) || routineAt + long(routine.size()) > long(codeEnd))
            return Fail(error, "routine at " + std::to_string(routineAt) + " does not fit in the code pages (" +
                                   std::to_string(codeStart) + " to " + std::to_string(codeEnd) + ")");
    }

    std::vector<uint8_t>& f = *image;
    f.assign(size_t(size), 0);
    filler::Rng rng(o.major * 1000 + o.minor + 7);

    // MZ header and a stub that says what the file is.
    static const uint8_t kStub[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
    static const char kStubText[] = "Kestrel requires Windows 386 enhanced mode.\r\n$";
    f[0] = 'M';
    f[1] = 'Z';
    Put16(&f[0x02], uint16_t(kNewHeaderOffset % 512));
    Put16(&f[0x04], uint16_t((kNewHeaderOffset + 511) / 512));
    Put16(&f[0x08], 4);        // header paragraphs
    Put16(&f[0x0C], 0xFFFF);   // maximum allocation
    Put16(&f[0x10], 0xB8);     // SP
    Put16(&f[0x18], 0x40);     // relocation table: none, after the header
    Put32(&f[0x3C], kNewHeaderOffset);
    std::memcpy(&f[0x40], kStub, sizeof kStub);
    std::memcpy(&f[0x40 + sizeof kStub], kStubText, sizeof kStubText - 1);

    // LE header.
    uint8_t* le = &f[kNewHeaderOffset];
    le[0] = 'L';
    le[1] = 'E';
    Put16(le + 0x08, 2);                   // 386
    Put16(le + 0x0A, 4);                   // Windows 386 (virtual device)
    Put32(le + 0x0C, o.major << 8 | o.minor);
    Put32(le + 0x10, 0x00038000);          // virtual device driver
    Put32(le + 0x14, l.pages);
    Put32(le + 0x28, kPageBytes);
    Put32(le + 0x2C, l.lastPage);
    Put32(le + 0x30, l.importProcs + 1 - l.fixupPages);
    Put32(le + 0x38, l.loaderEnd - l.objectTable);
    Put32(le + 0x40, l.objectTable);
    Put32(le + 0x44, kObjects);
    Put32(le + 0x48, l.pageMap);
    Put32(le + 0x50, l.residentNames);     // no resources: the table is empty
    Put32(le + 0x58, l.residentNames);
    Put32(le + 0x5C, l.entryTable);
    Put32(le + 0x68, l.fixupPages);
    Put32(le + 0x6C, l.fixupRecords);
    Put32(le + 0x70, l.importModules);
    Put32(le + 0x78, l.importProcs);
    Put32(le + 0x80, l.dataPages);
    Put32(le + 0x84, l.pages);             // every page preloaded
    Put32(le + 0x88, l.nonResident);
    Put32(le + 0x8C, uint32_t(nonResident.size()));
    Put32(le + 0x94, 0);
    Put16(le + 0xC0, o.deviceId);
    Put16(le + 0xC2, 0x030A);              // DDK 3.10

    // Objects: 1 data (page 1), 2 code (pages 2 to the last).
    uint8_t* obj = le + l.objectTable;
    Put32(obj + 0x00, kPageBytes);
    Put32(obj + 0x08, 0x2043);             // readable, writable, preload, 32-bit
    Put32(obj + 0x0C, 1);
    Put32(obj + 0x10, 1);
    Put32(obj + 0x18, (l.pages - 1) * kPageBytes - (kPageBytes - l.lastPage));
    Put32(obj + 0x20, 0x2045);             // readable, executable, preload, 32-bit
    Put32(obj + 0x24, 2);
    Put32(obj + 0x28, l.pages - 1);
    for (uint32_t p = 0; p < l.pages; ++p) {
        uint8_t* e = le + l.pageMap + 4 * p;
        Put16(e, uint16_t((p + 1) >> 8));
        e[2] = uint8_t(p + 1);
        e[3] = 0;                          // legal physical page
    }
    std::memcpy(le + l.residentNames, resident.data(), resident.size());

    // Entry table: ordinal 1, exported, the DDB in object 1.
    uint8_t* entry = le + l.entryTable;
    entry[0] = 1;
    entry[1] = 3;
    Put16(entry + 2, 1);
    entry[4] = 0x03;
    Put32(entry + 5, kDdbOffset);
    entry[9] = 0;

    // Fixups: page 1 holds one, the DDB's control procedure in object 2.
    const uint32_t controlProc = 0x10;
    uint8_t* fixPages = le + l.fixupPages;
    for (uint32_t p = 0; p <= l.pages; ++p) Put32(fixPages + 4 * p, p == 0 ? 0 : kFixupRecordBytes);
    uint8_t* rec = le + l.fixupRecords;
    rec[0] = 0x07;                          // 32-bit offset
    rec[1] = 0x10;                          // internal reference, 32-bit target
    Put16(rec + 2, uint16_t(kDdbOffset + 0x18));
    rec[4] = 2;
    Put32(rec + 5, controlProc);

    // Data pages: object 1 with the DDB, object 2 code around the routine.
    uint8_t* data = &f[l.dataPages];
    filler::Fill(data, kDdbOffset, filler::Code::Bits32, rng);
    uint8_t* ddb = data + kDdbOffset;
    std::memset(ddb, 0, 0x38);
    Put16(ddb + 0x04, 0x030A);
    Put16(ddb + 0x06, o.ddbDeviceId >= 0 ? uint16_t(o.ddbDeviceId) : o.deviceId);
    ddb[0x08] = uint8_t(o.major);
    ddb[0x09] = uint8_t(o.minor);
    std::memcpy(ddb + 0x0C, kName, 8);
    Put32(ddb + 0x14, 0x80000000);         // undefined init order
    filler::Fill(ddb + 0x38, kPageBytes - kDdbOffset - 0x38, filler::Code::Bits32, rng);
    filler::Fill(&f[codeStart], codeEnd - codeStart, filler::Code::Bits32, rng);
    std::memcpy(&f[l.nonResident], nonResident.data(), nonResident.size());

    if (filler::HasAlignedSignature(f.data(), f.size(), 0))
        return Fail(error, "generated contents hold the routine's signature; try another size");
    if (o.routine) std::memcpy(&f[size_t(routineAt)], routine.data(), routine.size());
    for (long at : o.decoys) {
        if (at < 0 || at + 5 > size) return Fail(error, "decoy at " + std::to_string(at) + " outside the file");
        if (o.routine && at + 5 > routineAt && at < routineAt + long(routine.size()))
            return Fail(error, "decoy at " + std::to_string(at) + " overlaps the routine");
        std::memcpy(&f[size_t(at)], kSignature, 5);
    }
    return true;
}

}  // namespace vxd
