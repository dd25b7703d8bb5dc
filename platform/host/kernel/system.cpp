// KERNEL's system calls: version, directories, module file, error mode.
#include <cstring>

#include "platform/host/drives/critical_error.h"
#include "platform/host/kernel/calls.h"
#include "platform/host/machine/simulated.h"

namespace win {

// Low byte major, next byte minor, as --windows-version gives them.
DWORD GetVersion() {
    host::SimulatedMachine& m = host::Simulated();
    return DWORD(m.major) | (DWORD(m.minor) << 8);
}

// Copies the system directory; its length, or the size needed when the
// buffer is too small (nothing is copied then).
UINT GetSystemDirectory(LPSTR buffer, UINT size) {
    const std::string& dir = host::Simulated().systemDir;
    if (dir.size() + 1 > size) return UINT(dir.size() + 1);
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return UINT(dir.size());
}

// The full path of the running executable; 0 when it does not fit.
INT GetModuleFileName(HINSTANCE, LPSTR buffer, INT size) {
    if (!host::BeginCall("GetModuleFileName")) return 0;
    const std::string& path = host::Simulated().modulePath;
    if (path.empty() || size <= 0 || path.size() + 1 > size_t(size)) return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return INT(path.size());
}

UINT SetErrorMode(UINT mode) { return host::SwapErrorMode(mode); }

}  // namespace win
