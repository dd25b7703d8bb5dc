#include "formats/res_format.h"

#include <cctype>

#include "formats/bytes.h"

namespace res {
namespace {

using bytes::Get16;
using bytes::Get32;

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
    for (char& ch : *name) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    *next = p;
    return true;
}

}  // namespace

bool Parse(const uint8_t* image, size_t size, std::vector<Entry>* out, std::string* error) {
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
        Entry e;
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

}  // namespace res
