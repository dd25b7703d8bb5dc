// KERNEL's resource calls and USER's LoadString over the program's .res.
#include <cctype>
#include <cstring>
#include <deque>

#include "base/bytes.h"
#include "platform/host/faults.h"
#include "platform/host/machine.h"
#include "platform/host/res.h"

namespace host {
namespace {

// Every image stays alive until the process ends: locked resources point into it.
std::deque<std::vector<uint8_t>> images;
std::vector<ResEntry> entries;

using bytes::Get16;
using bytes::Get32;

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// An ordinal (FFFF nnnn) or a NUL-terminated UTF-16 name at p; false past end.
bool ReadId(const uint8_t* p, const uint8_t* end, const uint8_t** next, bool* isId, uint16_t* id, std::string* name) {
    if (end - p < 2) return false;
    if (Get16(p) == 0xFFFF) {
        if (end - p < 4) return false;
        *isId = true;
        *id = Get16(p + 2);
        *next = p + 4;
        return true;
    }
    *isId = false;
    name->clear();
    while (true) {
        if (end - p < 2) return false;
        uint16_t c = Get16(p);
        p += 2;
        if (c == 0) break;
        name->push_back(c < 0x100 ? char(c) : '?');
    }
    *name = Upper(*name);
    *next = p;
    return true;
}

}  // namespace

bool ParseRes(const uint8_t* image, size_t size, std::vector<ResEntry>* out, std::string* error) {
    out->clear();
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < 8) {
            *error = "resource header cut short at offset " + std::to_string(pos);
            return false;
        }
        uint32_t dataSize = Get32(image + pos), headerSize = Get32(image + pos + 4);
        if (headerSize < 16 || headerSize > size - pos || dataSize > size - pos - headerSize) {
            *error = "resource entry runs past the end at offset " + std::to_string(pos);
            return false;
        }
        const uint8_t* p = image + pos + 8;
        const uint8_t* hend = image + pos + headerSize;
        ResEntry e;
        if (!ReadId(p, hend, &p, &e.typeIsId, &e.typeId, &e.typeName) ||
            !ReadId(p, hend, &p, &e.nameIsId, &e.nameId, &e.name)) {
            *error = "bad resource type or name at offset " + std::to_string(pos);
            return false;
        }
        e.data = image + pos + headerSize;
        e.size = dataSize;
        // The first entry of a .res is empty (type 0, name 0).
        if (!(e.typeIsId && e.typeId == 0 && dataSize == 0)) out->push_back(e);
        size_t next = pos + headerSize + dataSize;
        next = (next + 3) & ~size_t(3);
        pos = next;
    }
    return true;
}

bool UseResources(const std::vector<uint8_t>& res, std::string* error) {
    images.push_back(res);
    std::vector<ResEntry> parsed;
    if (!ParseRes(images.back().data(), images.back().size(), &parsed, error)) return false;
    entries = parsed;
    return true;
}

bool UseResourceFile(const std::string& path, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot open resource file: " + path;
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return UseResources(bytes, error);
}

win::HINSTANCE ProgramInstance() { return reinterpret_cast<win::HINSTANCE>(uintptr_t(0x1F07)); }

const ResEntry* FindResEntry(uint16_t typeId, const char* name) {
    for (const ResEntry& e : entries) {
        if (!e.typeIsId || e.typeId != typeId) continue;
        if (win::IS_INTRESOURCE(name)) {
            if (e.nameIsId && e.nameId == uint16_t(reinterpret_cast<uintptr_t>(name))) return &e;
        } else if (!e.nameIsId && e.name == Upper(name)) {
            return &e;
        }
    }
    return nullptr;
}

}  // namespace host

namespace win {

HRSRC FindResource(HINSTANCE, LPCSTR name, LPCSTR type) {
    if (host::ShouldFail("FindResource")) return nullptr;
    if (!IS_INTRESOURCE(type)) return nullptr;  // the program uses only numbered types
    const host::ResEntry* e = host::FindResEntry(uint16_t(reinterpret_cast<uintptr_t>(type)), name);
    return reinterpret_cast<HRSRC>(const_cast<host::ResEntry*>(e));
}

HGLOBAL LoadResource(HINSTANCE, HRSRC resource) {
    if (host::ShouldFail("LoadResource")) return nullptr;
    return reinterpret_cast<HGLOBAL>(resource);
}

void* LockResource(HGLOBAL loaded) {
    if (!loaded) return nullptr;
    return const_cast<uint8_t*>(reinterpret_cast<host::ResEntry*>(loaded)->data);
}

// Readable means inside one resource's bytes.
BOOL IsBadHugeReadPtr(const void* p, DWORD size) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (const host::ResEntry& e : host::entries)
        if (b >= e.data && b <= e.data + e.size && size <= uint32_t(e.data + e.size - b)) return FALSE;
    return TRUE;
}

void hmemcpy(void* destination, const void* source, LONG count) {
    if (count > 0) std::memmove(destination, source, size_t(count));
}

// Strings live in blocks of 16: block id/16 + 1, each a count and UTF-16.
INT LoadString(HINSTANCE, UINT id, LPSTR buffer, INT capacity) {
    if (capacity <= 0) return 0;
    buffer[0] = 0;
    const host::ResEntry* e = host::FindResEntry(host::kResString, MAKEINTRESOURCE(UINT(id / 16 + 1)));
    if (!e) return 0;
    const uint8_t* p = e->data;
    const uint8_t* end = e->data + e->size;
    for (unsigned i = 0; i < id % 16; ++i) {
        if (end - p < 2) return 0;
        p += 2 + 2 * size_t(bytes::Get16(p));
        if (p > end) return 0;
    }
    if (end - p < 2) return 0;
    unsigned n = bytes::Get16(p);
    p += 2;
    if (size_t(end - p) < 2 * size_t(n)) return 0;
    unsigned copy = n < unsigned(capacity - 1) ? n : unsigned(capacity - 1);
    for (unsigned i = 0; i < copy; ++i) {
        uint16_t c = bytes::Get16(p + 2 * i);
        buffer[i] = char(c < 0x100 ? c : '?');
    }
    buffer[copy] = 0;
    return INT(copy);
}

}  // namespace win
