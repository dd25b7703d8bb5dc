// The PE's own resources. IsBadHugeReadPtr over a locked resource tests the
// resource's own size: the PE pads data, and a read past its end is bad even
// where the padding could be read.
#include <cstring>
#include <vector>

#include "platform/win32/api.h"

namespace {

struct Extent {
    HGLOBAL loaded;
    const char* data;  // set by LockResource
    DWORD size;
};

std::vector<Extent> extents;

HMODULE ModuleOf(win::HINSTANCE instance) {
    return reinterpret_cast<HMODULE>(instance);
}

}  // namespace

namespace win {

HRSRC FindResource(HINSTANCE instance, LPCSTR name, LPCSTR type) {
    return reinterpret_cast<HRSRC>(::FindResourceA(ModuleOf(instance), name, type));
}

HGLOBAL LoadResource(HINSTANCE instance, HRSRC resource) {
    ::HRSRC real = reinterpret_cast<::HRSRC>(resource);
    if (!real) return nullptr;
    ::HGLOBAL loaded = ::LoadResource(ModuleOf(instance), real);
    if (!loaded) return nullptr;
    bool known = false;
    for (const Extent& extent : extents) known = known || extent.loaded == loaded;
    if (!known) extents.push_back({loaded, nullptr, ::SizeofResource(ModuleOf(instance), real)});
    return reinterpret_cast<HGLOBAL>(loaded);
}

void* LockResource(HGLOBAL loaded) {
    ::HGLOBAL real = reinterpret_cast<::HGLOBAL>(loaded);
    if (!real) return nullptr;
    void* data = ::LockResource(real);
    for (Extent& extent : extents)
        if (extent.loaded == real) extent.data = static_cast<const char*>(data);
    return data;
}

BOOL IsBadHugeReadPtr(const void* p, DWORD size) {
    const char* start = static_cast<const char*>(p);
    for (const Extent& extent : extents) {
        if (extent.data && start >= extent.data && start < extent.data + extent.size) {
            uint64_t offset = static_cast<uint64_t>(start - extent.data);
            return offset + size > extent.size ? TRUE : FALSE;
        }
    }
    return ::IsBadHugeReadPtr(p, size) ? TRUE : FALSE;
}

void hmemcpy(void* destination, const void* source, LONG count) {
    if (count > 0) std::memmove(destination, source, static_cast<size_t>(count));
}

INT LoadString(HINSTANCE instance, UINT id, LPSTR buffer, INT capacity) {
    return static_cast<INT>(::LoadStringA(ModuleOf(instance), id, buffer, capacity));
}

}  // namespace win
