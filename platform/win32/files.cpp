// OpenFile and the _l calls on Win32's own (kept for Win16 programs).
#include <cstring>

#include "platform/win32/handles.h"

namespace {

// Win32's OpenFile searches rather than opens, so a path through a directory
// that does not exist fails with 2; DOS gives 3 for it.
bool DirectoryMissing(LPCSTR path) {
    const char* cut = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') cut = p;
    if (!cut) return false;
    char directory[MAX_PATH];
    size_t length = static_cast<size_t>(cut - path);
    if (length == 0 || (length == 2 && path[1] == ':')) ++length;  // the root
    if (length >= sizeof directory) return true;
    std::memcpy(directory, path, length);
    directory[length] = '\0';
    DWORD attributes = ::GetFileAttributesA(directory);
    return attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

namespace win {

// HFILE_ERROR with nErrCode the DOS error; OF_EXIST gives 1 and keeps no handle.
HFILE OpenFile(LPCSTR path, OFSTRUCT* of, UINT style) {
    ::OFSTRUCT real = {};
    real.cBytes = sizeof real;
    ::HFILE file = ::OpenFile(path, &real, style);
    std::memset(of, 0, sizeof *of);
    of->cBytes = sizeof *of;
    of->fFixedDisk = real.fFixedDisk;
    std::memcpy(of->szPathName, real.szPathName, sizeof of->szPathName);
    of->szPathName[sizeof of->szPathName - 1] = '\0';
    if (file == win32::kNoFile) {
        WORD error = win32::DosError(real.nErrCode);
        if (error == DOSERR_FILE_NOT_FOUND && DirectoryMissing(path)) error = DOSERR_PATH_NOT_FOUND;
        of->nErrCode = error;
        return HFILE_ERROR;
    }
    if (style & OF_EXIST) return static_cast<HFILE>(file);
    HFILE number = win32::AddHandle(file);
    if (number == HFILE_ERROR) {
        ::_lclose(file);
        of->nErrCode = DOSERR_TOO_MANY_OPEN;
    }
    return number;
}

UINT _lread(HFILE file, void* buffer, UINT count) {
    ::HFILE real = win32::FindHandle(file);
    if (real == win32::kNoFile) return 0xFFFF;
    ::UINT n = ::_lread(real, buffer, count);
    return n == ::UINT(-1) ? 0xFFFF : static_cast<UINT>(n);
}

UINT _lwrite(HFILE file, const void* buffer, UINT count) {
    ::HFILE real = win32::FindHandle(file);
    if (real == win32::kNoFile) return 0xFFFF;
    ::UINT n = ::_lwrite(real, static_cast<LPCCH>(buffer), count);
    return n == ::UINT(-1) ? 0xFFFF : static_cast<UINT>(n);
}

// Win32's _llseek takes a start-relative offset as signed and fails past
// 2 GB; DOS takes it as the unsigned position. The new position comes back
// as its 32 bits (0xFFFFFFFF reads as -1), as DOS gives it.
LONG _llseek(HFILE file, LONG offset, INT origin) {
    ::HFILE real = win32::FindHandle(file);
    if (real == win32::kNoFile) return -1;
    if (origin != 0) return ::_llseek(real, offset, origin);
    LARGE_INTEGER to, at;
    to.QuadPart = static_cast<LONGLONG>(static_cast<DWORD>(offset));
    if (!::SetFilePointerEx(win32::FindFileHandle(file), to, &at, FILE_BEGIN)) return -1;
    return static_cast<LONG>(static_cast<DWORD>(at.QuadPart));
}

HFILE _lclose(HFILE file) {
    ::HFILE real = win32::FindHandle(file);
    if (real == win32::kNoFile) return HFILE_ERROR;
    win32::RemoveHandle(file);
    return ::_lclose(real) == 0 ? 0 : HFILE_ERROR;
}

}  // namespace win
