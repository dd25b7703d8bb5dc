// KERNEL's resource calls and USER's LoadString over the program's .res.
#include "platform/host/kernel/resources.h"

#include <cctype>
#include <cstring>
#include <deque>

#include "formats/bytes.h"
#include "platform/host/base/text.h"
#include "platform/host/kernel/calls.h"

namespace host {
namespace {

// Every image stays alive until the process ends: locked resources point into it.
std::deque<std::vector<uint8_t>> images;
// The handles FindResource gives out are addresses of these elements, so they hold only until the
// next successful UseResources.
std::vector<res::Entry> entries;

}  // namespace

bool UseResources(const std::vector<uint8_t>& res, std::string* error) {
    // The copy is stored before parsing so that the entries point into bytes that last; a deque's
    // push_back leaves earlier images where they are. When parsing fails, the former entries stay
    // in use.
    images.push_back(res);
    std::vector<res::Entry> parsed;
    if (!res::Parse(images.back().data(), images.back().size(), &parsed, error)) return false;
    entries = parsed;
    return true;
}

win::HINSTANCE ProgramInstance() { return reinterpret_cast<win::HINSTANCE>(uintptr_t(0x1F07)); }

// The first match wins. A name given as text is upper-cased before comparing, so it finds only
// entries whose stored name is upper case.
const res::Entry* FindResEntry(uint16_t typeId, const char* name) {
    for (const res::Entry& e : entries) {
        if (!e.typeIsId || e.typeId != typeId) continue;
        if (win::IS_INTRESOURCE(name)) {
            if (e.nameIsId && e.nameId == uint16_t(reinterpret_cast<uintptr_t>(name))) return &e;
        } else if (!e.nameIsId && e.name == Upper(name)) {
            return &e;
        }
    }
    return nullptr;
}

std::vector<const res::Entry*> ResEntries(uint16_t typeId) {
    std::vector<const res::Entry*> found;
    for (const res::Entry& e : entries)
        if (e.typeIsId && e.typeId == typeId) found.push_back(&e);
    return found;
}

}  // namespace host

namespace win {

HRSRC FindResource(HINSTANCE, LPCSTR name, LPCSTR type) {
    if (!host::BeginCall("FindResource")) return nullptr;
    if (!IS_INTRESOURCE(type)) return nullptr;  // the program uses only numbered types
    const res::Entry* e = host::FindResEntry(uint16_t(reinterpret_cast<uintptr_t>(type)), name);
    // The handle is the entry's own address. LoadResource passes it through and LockResource reads
    // the data pointer from it, so nothing is allocated along the way.
    return reinterpret_cast<HRSRC>(const_cast<res::Entry*>(e));
}

HGLOBAL LoadResource(HINSTANCE, HRSRC resource) {
    if (!host::BeginCall("LoadResource")) return nullptr;
    return reinterpret_cast<HGLOBAL>(resource);
}

void* LockResource(HGLOBAL loaded) {
    if (!loaded) return nullptr;
    return const_cast<uint8_t*>(reinterpret_cast<res::Entry*>(loaded)->data);
}

// Readable means inside one resource's bytes.
BOOL IsBadHugeReadPtr(const void* p, DWORD size) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    // Comparing size with the bytes left avoids an overflow from adding it to p. In a resource of
    // 100 bytes, p at offset 90 allows 10 bytes but not 11.
    for (const res::Entry& e : host::entries)
        if (b >= e.data && b <= e.data + e.size && size <= uint32_t(e.data + e.size - b)) return FALSE;
    return TRUE;
}

void hmemcpy(void* destination, const void* source, LONG count) {
    // memmove, so the two ranges may overlap; a zero or negative count copies nothing.
    if (count > 0) std::memmove(destination, source, size_t(count));
}

// Strings live in blocks of 16: block id/16 + 1, each a count and UTF-16.
INT LoadString(HINSTANCE, UINT id, LPSTR buffer, INT capacity) {
    if (capacity <= 0) return 0;
    // From here on each failure returns 0 with an empty string in the buffer.
    buffer[0] = 0;
    // For id 35 this is block 3, and the loop below steps over three strings to reach the one at
    // index 3.
    const res::Entry* e = host::FindResEntry(res::kTypeString, MAKEINTRESOURCE(UINT(id / 16 + 1)));
    if (!e) return 0;
    const uint8_t* p = e->data;
    const uint8_t* end = e->data + e->size;
    for (unsigned i = 0; i < id % 16; ++i) {
        if (end - p < 2) return 0;
        // The count is in UTF-16 units: a string of 3 takes 2 + 6 bytes, an empty one just its 2.
        p += 2 + 2 * size_t(bytes::Get16(p));
        if (p > end) return 0;
    }
    if (end - p < 2) return 0;
    unsigned n = bytes::Get16(p);
    p += 2;
    // A string that runs past the block is refused whole, not cut.
    if (size_t(end - p) < 2 * size_t(n)) return 0;
    // One byte is kept for the closing zero: capacity 10 takes at most 9 characters.
    unsigned copy = n < unsigned(capacity - 1) ? n : unsigned(capacity - 1);
    for (unsigned i = 0; i < copy; ++i) {
        uint16_t c = bytes::Get16(p + 2 * i);
        // Units below 0x100 keep their value as one byte; 0x2019, say, becomes '?'.
        buffer[i] = char(c < 0x100 ? c : '?');
    }
    buffer[copy] = 0;
    return INT(copy);
}

}  // namespace win
