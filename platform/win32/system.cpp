// KERNEL's system calls: version, directories, module name, error mode; and
// the updater's note of how an update ended, which Windows has no use for.
#include "platform/win32/api.h"

namespace win {

// Wine gives 0x80000A03 (3.10) to a program whose AppDefaults version is win31.
DWORD GetVersion() {
    return ::GetVersion();
}

UINT GetSystemDirectory(LPSTR buffer, UINT size) {
    return static_cast<UINT>(::GetSystemDirectoryA(buffer, size));
}

INT GetModuleFileName(HINSTANCE instance, LPSTR buffer, INT size) {
    if (size <= 0) return 0;
    DWORD length = ::GetModuleFileNameA(reinterpret_cast<HMODULE>(instance), buffer, static_cast<DWORD>(size));
    // Win32 cuts a long name without failing; Win16 code expects the whole path.
    if (length == 0 || length >= static_cast<DWORD>(size)) return 0;
    return static_cast<INT>(length);
}

UINT SetErrorMode(UINT mode) {
    return static_cast<UINT>(::SetErrorMode(mode));
}

void UpdateEnded(UINT, UINT, LPCSTR, LPCSTR) {}

}  // namespace win
